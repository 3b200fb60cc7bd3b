// Connection and Statement: one MariaDB connection and one statement run on it, over Connector/C.
//
// Internal to platform::mysql; the pool and transactions build their cursors from these.
#pragma once

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/mysql/executor.h"
#include "platform/mysql/pool.h"

namespace platform::mysql {

// IsConnectionLoss reports whether a client error code means the connection itself is gone.
bool IsConnectionLoss(unsigned code);

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(const Config& config);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return mysql_; }
  const Config& config() const { return *config_; }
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

  Status Ping();
  // Run sends a statement without parameters over the text protocol and discards any result.
  Status RunText(std::string_view sql);

  std::chrono::steady_clock::time_point idle_since;

 private:
  Connection(MYSQL* mysql, const Config* config) : mysql_(mysql), config_(config) {}
  void RecordFailure();

  MYSQL* mysql_;
  const Config* config_;  // the pool's, which outlives its connections
  std::atomic<bool> broken_{false};
  bool lost_before_start_ = false;
};

// Statement is one statement prepared and executed on a connection; it is closed when destroyed. While it
// lives, the end of its Context kills it on the server and cuts the connection, so a blocked call returns.
class Statement {
 public:
  static Result<std::unique_ptr<Statement>> Run(Connection& conn, const Context& ctx, std::string_view sql,
                                                std::span<const Value> args);
  ~Statement();

  ExecResult exec_result() const;
  const std::vector<std::string>& column_names() const { return names_; }
  // Fetch reads the next row into `row`; false at the end.
  Result<bool> Fetch(std::vector<Value>& row);

 private:
  Statement(Connection& conn, const Context& ctx);
  Status Prepare(std::string_view sql, std::span<const Value> args);
  Status BindResult();
  // Fails with the context's error when the context has ended, else with the client's.
  Error Failure(const Error& client_error) const;

  struct Column;
  Connection& conn_;
  Context ctx_;
  MYSQL_STMT* stmt_ = nullptr;
  MYSQL_RES* meta_ = nullptr;
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> result_binds_;
  std::vector<std::string> names_;
  Context::Registration kill_guard_;
};

// StatementCursor walks the rows of a Statement. When it came from the pool it also holds the lease, so
// the connection goes back only after the last row was read.
class StatementCursor final : public Cursor {
 public:
  StatementCursor(std::optional<Pool::Lease> lease, std::unique_ptr<Statement> stmt)
      : lease_(std::move(lease)), stmt_(std::move(stmt)) {}
  bool Next() override;
  const std::vector<Value>& Current() const override { return row_; }
  const std::vector<std::string>& ColumnNames() const override { return names_; }
  Status Close() override;
  Status Err() const override { return err_ ? Status(Fail(*err_)) : Status(); }

 private:
  std::optional<Pool::Lease> lease_;
  std::unique_ptr<Statement> stmt_;
  std::vector<std::string> names_ = stmt_->column_names();
  std::vector<Value> row_;
  std::optional<Error> err_;
};

// FirstRow runs a statement and keeps its first row, discarding the rest.
Row FirstRow(Result<std::unique_ptr<Statement>> stmt);

}  // namespace platform::mysql
