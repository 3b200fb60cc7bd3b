#include "platform/mysql/pool.h"

#include <utility>

#include "platform/base/host_port.h"
#include "platform/mysql/caching_sha2_auth.h"
#include "platform/mysql/canceller.h"
#include "platform/mysql/connection.h"

namespace platform::mysql {

const Error kErrNoRows = Error::Sentinel("sql: no rows in result set");

namespace internal {
Error ScanError(std::size_t index, std::string_view column, const Error& cause) {
  return Wrap(fmt::format("sql: Scan error on column index {}, name \"{}\"", index, column), cause);
}
Error ColumnCountError(std::size_t want, std::size_t have) {
  return Error(fmt::format("sql: expected {} destination arguments in Scan, not {}", have, want));
}
}  // namespace internal

// ---- Pool ----

Pool::Pool(Config config) : config_(std::move(config)), canceller_(std::make_unique<Canceller>(config_)) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::Open(Config config) {
  if (auto port = ParsePort(config.port); !port || *port == 0) {
    return Fail(fmt::format("invalid port \"{}\": want a number from 1 to 65535", config.port));
  }
  if (config.max_open < 1 || config.max_idle < 0 || config.max_idle > config.max_open) {
    return Fail("invalid pool bounds: want 1 <= max_open and 0 <= max_idle <= max_open");
  }
  if (!config.server_public_key.empty()) {
    if (auto key = CheckServerPublicKey(config.server_public_key); !key) return Fail(key.error());
  }
  return std::shared_ptr<Pool>(new Pool(std::move(config)));
}

Pool::Stats Pool::stats() const {
  std::lock_guard lock(mu_);
  return Stats{.open = open_, .idle = static_cast<int>(idle_.size()), .waits = waits_, .wait_time = wait_time_};
}

Result<Pool::Lease> Pool::Acquire(const Context& ctx, bool& reused) {
  // A caller waiting for a free connection wakes when its context ends. The registration is made before
  // the lock is taken and withdrawn after it is released, since its callback takes the lock itself.
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    freed_.notify_all();
  });
  std::unique_lock lock(mu_);
  bool waited = false;
  for (;;) {
    if (auto err = ctx.Err()) return Fail(*err);
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      const bool expired = now - conn->idle_since > config_.idle_timeout;
      // A connection the server closed while it sat idle is found out here, before a kept statement is
      // executed on it: an execution that fails cannot tell whether it ran. Asking its socket is a system
      // call, made outside the lock so that it never holds up the other callers.
      lock.unlock();
      if (!expired && conn->StillOpen()) {
        reused = true;
        return Lease(shared_from_this(), std::move(conn));
      }
      conn.reset();  // closing talks to the server: not under the lock
      lock.lock();
      --open_;
    }
    if (open_ < config_.max_open) {
      ++open_;
      lock.unlock();
      auto conn = Connection::Open(config_, canceller_.get());
      if (!conn) {
        lock.lock();
        --open_;
        freed_.notify_one();
        return Fail(conn.error());
      }
      reused = false;
      return Lease(shared_from_this(), std::move(*conn));
    }
    // Every connection is busy: wait for one, but no longer than the caller's context allows. A caller
    // that waits more than once counts as one wait, with all of its time.
    if (!std::exchange(waited, true)) ++waits_;
    const auto began = std::chrono::steady_clock::now();
    freed_.wait(lock);
    wait_time_ += std::chrono::steady_clock::now() - began;
  }
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  std::unique_lock lock(mu_);
  if (conn->broken() || static_cast<int>(idle_.size()) >= config_.max_idle) {
    --open_;
    lock.unlock();
    freed_.notify_one();
    conn.reset();
    return;
  }
  conn->idle_since = std::chrono::steady_clock::now();
  idle_.push_back(std::move(conn));
  lock.unlock();
  freed_.notify_one();
}

template <class Fn>
auto Pool::WithConnection(const Context& ctx, Fn&& fn) -> decltype(fn(std::declval<Lease&>())) {
  // Idle connections may have been dropped by the server; each such one costs a retry, and a brand-new
  // connection settles it.
  for (;;) {
    bool reused = false;
    auto lease = Acquire(ctx, reused);
    if (!lease) return Fail(lease.error());
    auto result = fn(*lease);
    if (result || !reused || !(*lease)->LostBeforeStart()) return result;
  }
}

Status Pool::Ping(const Context& ctx) {
  return WithConnection(ctx, [](Lease& lease) { return lease->Ping(); });
}

Result<ExecResult> Pool::ExecContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  return WithConnection(ctx, [&](Lease& lease) -> Result<ExecResult> {
    auto stmt = Statement::Run(*lease, ctx, query, args);
    if (!stmt) return Fail(stmt.error());
    return (*stmt)->exec_result();
  });
}

Result<PreparedStatement> Pool::PrepareContext(const Context& ctx, std::string_view query) {
  // Checked on the server, and kept prepared on the connection that checked it.
  return WithConnection(ctx, [&](Lease& lease) -> Result<PreparedStatement> {
    if (auto s = Statement::Check(*lease, ctx, query); !s) return Fail(s.error());
    return PreparedStatement(*this, std::string(query));
  });
}

Result<Rows> Pool::QueryContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  return WithConnection(ctx, [&](Lease& lease) -> Result<Rows> {
    auto stmt = Statement::Run(*lease, ctx, query, args);
    if (!stmt) return Fail(stmt.error());
    return Rows(std::make_unique<StatementCursor>(std::move(lease), std::move(*stmt)));
  });
}

Row Pool::QueryRowContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  auto row = WithConnection(ctx, [&](Lease& lease) -> Result<Row> {
    auto stmt = Statement::Run(*lease, ctx, query, args);
    if (!stmt) return Fail(stmt.error());
    return FirstRow(std::move(stmt));
  });
  return row ? std::move(*row) : Row(row.error());
}

Result<std::unique_ptr<Tx>> Pool::Begin(const Context& ctx) {
  return WithConnection(ctx, [&](Lease& lease) -> Result<std::unique_ptr<Tx>> {
    if (auto s = lease->RunText("START TRANSACTION"); !s) {
      lease->SetLostBeforeStart(lease->broken());
      return Fail(s.error());
    }
    return std::make_unique<Tx>(std::move(lease));
  });
}

Result<std::unique_ptr<Session>> Pool::Hold(const Context& ctx) {
  // The caller's statements go straight to this connection and cannot be retried elsewhere, so a kept
  // connection is checked before it is handed out.
  return WithConnection(ctx, [&](Lease& lease) -> Result<std::unique_ptr<Session>> {
    if (auto s = lease->Ping(); !s) return Fail(s.error());
    return std::make_unique<Session>(std::move(lease));
  });
}

// ---- Lease ----

Pool::Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Pool::Lease::Lease(Lease&& other) noexcept : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

Pool::Lease::~Lease() {
  if (conn_) pool_->Release(std::move(conn_));
}

// ---- Tx ----

// A transaction left open is rolled back; a failure there has nobody to report to, and the server rolls
// the transaction back anyway when the connection goes.
Tx::~Tx() { (void)Rollback(); }

Status Tx::Finish(bool commit) {
  if (!lease_) return Fail("sql: transaction has already been committed or rolled back");
  Connection& conn = **lease_;
  const bool ok = (commit ? mysql_commit(conn.handle()) : mysql_rollback(conn.handle())) == 0;
  std::optional<Error> err;
  if (!ok) {
    err = conn.LastError();
    conn.MarkBroken();  // the transaction's state is unknown: never reuse the connection
  }
  lease_.reset();
  if (err) return Fail(*err);
  return {};
}

Status Tx::Commit() { return Finish(true); }
Status Tx::Rollback() { return Finish(false); }

// ---- Session ----

namespace {
// Only a transaction gives its connection back early; its statements then have nowhere to run.
Error TxDone() { return Error("sql: transaction has already been committed or rolled back"); }
}  // namespace

Result<ExecResult> Session::ExecContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  if (!lease_) return Fail(TxDone());
  auto stmt = Statement::Run(**lease_, ctx, query, args);
  if (!stmt) return Fail(stmt.error());
  return (*stmt)->exec_result();
}

Result<PreparedStatement> Session::PrepareContext(const Context& ctx, std::string_view query) {
  if (!lease_) return Fail(TxDone());
  if (auto s = Statement::Check(**lease_, ctx, query); !s) return Fail(s.error());
  return PreparedStatement(*this, std::string(query));
}

Result<Rows> Session::QueryContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  if (!lease_) return Fail(TxDone());
  auto stmt = Statement::Run(**lease_, ctx, query, args);
  if (!stmt) return Fail(stmt.error());
  return Rows(std::make_unique<StatementCursor>(std::nullopt, std::move(*stmt)));
}

Row Session::QueryRowContext(const Context& ctx, std::string_view query, std::span<const Value> args) {
  if (!lease_) return Row(TxDone());
  return FirstRow(Statement::Run(**lease_, ctx, query, args));
}

}  // namespace platform::mysql
