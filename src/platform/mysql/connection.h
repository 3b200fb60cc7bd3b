// Connection and Statement: one MariaDB connection and one statement run on it, over Connector/C.
//
// Internal to platform::mysql; the pool and transactions build their cursors from these.
#pragma once

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/context.h"
#include "platform/mysql/executor.h"
#include "platform/mysql/pool.h"

namespace platform::mysql {

// IsConnectionLoss reports whether a client error code means the connection itself is gone.
bool IsConnectionLoss(unsigned code);

// StatementCache keeps the statements prepared on one connection, keyed by their text, so that a statement
// run again costs one round trip instead of three. It is bounded: beyond `capacity` the least recently used
// idle statement is closed. A statement handed out is marked busy until it is given back, so that a cursor
// still reading it is never re-executed or closed under it; a second user of the same text meanwhile gets a
// statement of its own. Dropped with its connection, so a new connection starts empty.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Take gives the idle statement kept for `sql`, marked busy, or nullptr.
  MYSQL_STMT* Take(std::string_view sql);
  // Keep adds `stmt`, prepared from `sql` and busy, unless the cache is off or already holds `sql`; false
  // when the caller still owns the statement.
  bool Keep(std::string_view sql, MYSQL_STMT* stmt);
  // Give marks a kept statement idle again.
  void Give(MYSQL_STMT* stmt);
  // Forget closes a kept statement (the server asked for it to be prepared again, or it broke).
  void Forget(MYSQL_STMT* stmt);
  // Disable closes every idle statement and keeps none from now on: the server has no room for more.
  void Disable();
  // Clear closes every statement.
  void Clear();
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string sql;
    MYSQL_STMT* stmt;
    bool busy;
  };
  using Entries = std::list<Entry>;  // most recently used first
  Entries::iterator Locate(MYSQL_STMT* stmt);

  std::size_t capacity_;
  Entries entries_;
  std::unordered_map<std::string_view, Entries::iterator> by_sql_;  // views into the entries' own text
};

class Canceller;
class CancelTicket;

class Connection {
 public:
  // Open connects with `config`. Statements on the connection whose context ends go to `canceller`.
  // A non-zero `io_timeout` bounds every read and write of the connection, which suits only connections
  // whose statements are all quick.
  static Result<std::unique_ptr<Connection>> Open(const Config& config, Canceller* canceller,
                                                  std::chrono::seconds io_timeout = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return mysql_; }
  const Config& config() const { return *config_; }
  Canceller* canceller() const { return canceller_; }
  // LastError is the client's error for the last call, as "Error <code> (<state>): <text>".
  Error LastError() const;

  // Broken connections are closed instead of going back to the pool: the server or the network failed, or
  // a statement on it was killed.
  bool broken() const { return broken_.load(); }
  void MarkBroken() { broken_.store(true); }
  // LostBeforeStart reports that the last statement failed because the connection was already gone when
  // it was sent, so nothing of it ran and it may be retried elsewhere.
  bool LostBeforeStart() const { return lost_before_start_; }
  void SetLostBeforeStart(bool lost) { lost_before_start_ = lost; }

  // StillOpen reports, without a round trip, whether the server has not closed the connection (or sent
  // something unasked, as it does when it kills it) while it sat idle.
  bool StillOpen() const;
  Status Ping();
  // Run sends a statement without parameters over the text protocol and discards any result.
  Status RunText(std::string_view sql);

  StatementCache& statements() { return statements_; }

  std::chrono::steady_clock::time_point idle_since;

 private:
  Connection(MYSQL* mysql, const Config* config, Canceller* canceller)
      : mysql_(mysql), config_(config), canceller_(canceller), statements_(config->statement_cache_size) {}
  void RecordFailure();

  MYSQL* mysql_;
  const Config* config_;  // the pool's, which outlives its connections
  Canceller* canceller_;  // the pool's too; null for the canceller's own connection
  StatementCache statements_;
  std::atomic<bool> broken_{false};
  bool lost_before_start_ = false;
};

// Statement is one execution of a statement on a connection, prepared there once and kept in the
// connection's cache; when destroyed it drains what is left of its result and goes back to the cache (or is
// closed, when the cache could not keep it). While it lives, the end of its Context hands it to the pool's
// Canceller, which kills it on the server if it still runs after a grace; the blocked call then returns,
// and the connection is kept once a ping shows it idle.
class Statement {
 public:
  static Result<std::unique_ptr<Statement>> Run(Connection& conn, const Context& ctx, std::string_view sql,
                                                std::span<const Value> args);
  // Check prepares a statement without running it, keeping it prepared for later runs.
  static Status Check(Connection& conn, const Context& ctx, std::string_view sql);
  ~Statement();

  ExecResult exec_result() const;
  const std::vector<std::string>& column_names() const { return names_; }
  // Advance moves to the next row, whose columns cells() then gives; false at the end.
  Result<bool> Advance();
  std::span<const Cell> cells() const { return cells_; }

 private:
  Statement(Connection& conn, const Context& ctx);
  Status Prepare(std::string_view sql);
  Status Execute(std::string_view sql, std::span<const Value> args);
  // Release drains the result, then gives the statement back to the cache or closes it.
  void Release();
  Error StatementError() const;
  Status BindResult();
  void DropResult();
  // Fails with the context's error when the context has ended, else with the client's.
  Error Failure(const Error& client_error) const;

  struct Column;
  Connection& conn_;
  Context ctx_;
  MYSQL_STMT* stmt_ = nullptr;
  bool cached_ = false;  // stmt_ belongs to the connection's cache
  MYSQL_RES* meta_ = nullptr;
  std::vector<Column> columns_;
  std::vector<Cell> cells_;  // the current row, one per column
  std::vector<MYSQL_BIND> result_binds_;
  std::vector<std::string> names_;
  std::shared_ptr<CancelTicket> ticket_;  // null when the connection has no canceller
  Context::Registration kill_guard_;
};

// StatementCursor walks the rows of a Statement. When it came from the pool it also holds the lease, so
// the connection goes back only after the last row was read.
class StatementCursor final : public Cursor {
 public:
  StatementCursor(std::optional<Pool::Lease> lease, std::unique_ptr<Statement> stmt)
      : lease_(std::move(lease)), stmt_(std::move(stmt)) {}
  bool Next() override;
  std::span<const Cell> Current() const override { return stmt_ ? stmt_->cells() : std::span<const Cell>(); }
  const std::vector<std::string>& ColumnNames() const override { return names_; }
  Status Close() override;
  Status Err() const override { return err_ ? Status(Fail(*err_)) : Status(); }

 private:
  std::optional<Pool::Lease> lease_;
  std::unique_ptr<Statement> stmt_;
  std::vector<std::string> names_ = stmt_->column_names();
  std::optional<Error> err_;
};

// FirstRow runs a statement and keeps its first row, discarding the rest.
Row FirstRow(Result<std::unique_ptr<Statement>> stmt);

}  // namespace platform::mysql
