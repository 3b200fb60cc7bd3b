// Pool: a bounded pool of MariaDB connections, and the sessions and transactions taken from it.
//
// Opening a pool checks its settings but connects to nothing; the first statement (or Ping) makes the
// first connection. Connections are made as needed up to `max_open`; at most `max_idle` are kept between
// calls, and one idle for longer than `idle_timeout` is closed rather than reused. A kept connection that
// the server dropped while it was idle (a restart, `wait_timeout`) is found out on its next use and replaced
// without the caller seeing an error; that retry is safe because nothing of the statement has run yet.
//
//   auto pool = platform::mysql::Pool::Open(config);
//   if (auto s = (*pool)->Ping(ctx); !s) log::Fatal(...);
//   auto tx = (*pool)->Begin(ctx);           // a transaction holds one connection until Commit/Rollback
//   auto session = (*pool)->Hold(ctx);       // one connection for a few statements, no transaction
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mysql/executor.h"

namespace platform::mysql {

struct Config {
  std::string host = "localhost";
  std::string port = "3306";  // text, as configured; checked by Open
  std::string user;
  std::string password;  // never logged and never part of an error text
  std::string database;
  // With `tls` the connection is encrypted and the server's certificate verified against the system's
  // trusted roots (SSL_CERT_FILE overrides them) and `host`; a server that offers no TLS, or a certificate
  // that does not verify, fails the login before any credential is sent. Without it nothing is encrypted:
  // fit only for a server on this machine or a network that is trusted.
  bool tls = false;
  // A PEM file with the server's RSA public key, for the full caching_sha2_password login (MySQL 8's default
  // method, when the server has not cached the account yet): the password then goes encrypted with this
  // key. Without TLS or this key that login fails with ErrFullLoginUnprotected; the key is never taken
  // from the server, which could be whoever answers in its place.
  std::string server_public_key;

  // Pool bounds. Up to `max_open` connections at once (callers beyond that wait, within their Context);
  // up to `max_idle` kept between calls, each for at most `idle_timeout`.
  int max_open = 64;
  int max_idle = 16;
  std::chrono::seconds idle_timeout{300};
  // Time limit for making a connection (TCP connect and login).
  std::chrono::seconds connect_timeout{10};
  // A statement whose context ends is killed on the server if it still runs this long afterwards; a
  // statement that ends within it keeps its connection in the pool.
  std::chrono::milliseconds cancel_grace{250};
  // Statements kept prepared on each connection (the server's max_prepared_stmt_count bounds them all).
  std::size_t statement_cache_size = 64;
};

// ErrFullLoginUnprotected is the login's error when the server asks for the password itself and neither
// TLS nor a pinned server key protects it on the way.
const Error& ErrFullLoginUnprotected();

class Canceller;
class Connection;
class Session;
class Tx;

class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  // Open checks `config` and gives a pool that has not connected yet.
  static Result<std::shared_ptr<Pool>> Open(Config config);
  ~Pool() override;

  // Ping makes (or reuses) a connection and checks that the server answers.
  Status Ping(const Context& ctx);
  // Begin starts a transaction on a connection of its own.
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx);
  // Hold takes one connection for the caller's statements until the Session is destroyed. What a
  // statement leaves on the connection (a named lock, a session variable) is there for the next one;
  // each statement commits on its own.
  Result<std::unique_ptr<Session>> Hold(const Context& ctx);

  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;
  Result<PreparedStatement> PrepareContext(const Context& ctx, std::string_view query) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;
  Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;

  struct Stats {
    int open = 0;             // connections made and not yet closed
    int idle = 0;             // of those, kept idle in the pool
    std::uint64_t waits = 0;  // callers that found every connection busy and waited, since the pool opened
    std::chrono::steady_clock::duration wait_time{};  // the time they waited, all together
  };
  Stats stats() const;
  const Config& config() const { return config_; }

  // Lease is a connection taken from the pool; it goes back (or is closed, when broken) on destruction.
  class Lease;

 private:
  explicit Pool(Config config);
  // Acquire gives an idle connection when there is one (`reused` true), else a new one.
  Result<Lease> Acquire(const Context& ctx, bool& reused);
  void Release(std::unique_ptr<Connection> conn);
  // WithConnection runs `fn` on a pooled connection, replacing connections that went bad while idle.
  template <class Fn>
  auto WithConnection(const Context& ctx, Fn&& fn) -> decltype(fn(std::declval<Lease&>()));

  const Config config_;
  const std::unique_ptr<Canceller> canceller_;  // kills the statements of this pool's connections
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
  std::uint64_t waits_ = 0;
  std::chrono::steady_clock::duration wait_time_{};
};

class Pool::Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// Session is one pooled connection held by one thread; destroying it gives the connection back, with
// whatever its statements left on it: release a named lock before letting go.
class Session : public Executor {
 public:
  explicit Session(Pool::Lease lease) : lease_(std::move(lease)) {}

  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;
  Result<PreparedStatement> PrepareContext(const Context& ctx, std::string_view query) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;
  Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Value> args) override;

 protected:
  // The connection, until a transaction ends and gives it back.
  std::optional<Pool::Lease> lease_;
};

// Tx is an open transaction. It belongs to one thread; when destroyed while still open it rolls back.
class Tx final : public Session {
 public:
  explicit Tx(Pool::Lease lease) : Session(std::move(lease)) {}
  ~Tx() override;
  Status Commit();
  Status Rollback();

 private:
  Status Finish(bool commit);
};

}  // namespace platform::mysql
