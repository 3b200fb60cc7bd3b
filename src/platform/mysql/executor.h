// Executor: what runs SQL — the connection pool, or one open transaction.
//
// Statements with parameters are prepared on the server and executed with the values bound apart from the
// text, so no value is ever spliced into SQL. Every call takes a Context: when it ends, the statement on
// the server is killed, the call returns the context's error promptly, and the connection is discarded.
//
//   auto rows = pool->QueryContext(ctx, "SELECT id, name FROM customers WHERE id > ?", Args(10));
//   if (!rows) return Fail(rows.error());
//   while (rows->Next()) {
//     std::int32_t id; std::string name;
//     if (auto s = rows->Scan(id, name); !s) return s;
//   }
//   if (auto s = rows->Close(); !s) return s;
//   return rows->Err();
#pragma once

#include <fmt/format.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/mysql/scan.h"
#include "platform/mysql/value.h"

namespace platform::mysql {

// kErrNoRows is the error of a single-row read that found no row.
extern const Error kErrNoRows;

// Args packs parameters for a call: Args(7, "text", NullString{}).
template <class... T>
std::vector<Value> Args(const T&... values) {
  return std::vector<Value>{ToParam(values)...};
}

// Cursor is the live side of Rows; the pool and transactions provide it.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual bool Next() = 0;
  // Current is the row that Next moved to, valid until the next call; empty once the cursor has ended.
  virtual std::span<const Cell> Current() const = 0;
  virtual const std::vector<std::string>& ColumnNames() const = 0;
  virtual Status Close() = 0;
  virtual Status Err() const = 0;
};

namespace internal {
Error ScanError(std::size_t index, std::string_view column, const Error& cause);
Error ColumnCountError(std::size_t want, std::size_t have);
}  // namespace internal

// ScanRow reads the columns of one row (Values, or a cursor's Cells) into targets, one per column, in
// column order.
template <class Column, class... T>
Status ScanRow(std::span<const Column> row, const std::vector<std::string>& names, T&... targets) {
  if (row.size() != sizeof...(T)) return Fail(internal::ColumnCountError(sizeof...(T), row.size()));
  Status status;
  std::size_t i = 0;
  auto one = [&](auto& target) {
    if (status) {
      if (auto s = ScanValue(row[i], target); !s) status = Fail(internal::ScanError(i, names[i], s.error()));
    }
    ++i;
  };
  (one(targets), ...);
  return status;
}

// Rows is a cursor over a result, read one row at a time as it arrives. It holds its connection until
// it is closed or destroyed.
class Rows {
 public:
  explicit Rows(std::unique_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  ~Rows() {
    if (cursor_) (void)cursor_->Close();  // a destructor has nobody to report to; Close() is for those who ask
  }

  // Next moves to the next row; false at the end or on an error (see Err).
  bool Next() { return cursor_->Next(); }
  template <class... T>
  Status Scan(T&... targets) const {
    return ScanRow(cursor_->Current(), cursor_->ColumnNames(), targets...);
  }
  std::span<const Cell> Current() const { return cursor_->Current(); }
  const std::vector<std::string>& ColumnNames() const { return cursor_->ColumnNames(); }
  // Close releases the connection; a second call is harmless.
  Status Close() { return cursor_->Close(); }
  // Err is the error that ended the iteration early, if any.
  Status Err() const { return cursor_->Err(); }

 private:
  std::unique_ptr<Cursor> cursor_;
};

// Row is the first row of a result (the rest is discarded), or the error that the statement gave.
class Row {
 public:
  explicit Row(Error err) : err_(std::move(err)) {}
  Row(std::vector<Value> values, std::vector<std::string> names, bool found)
      : values_(std::move(values)), names_(std::move(names)), found_(found) {}

  // Scan reads the row into targets; kErrNoRows when the statement gave no row.
  template <class... T>
  Status Scan(T&... targets) const {
    if (err_) return Fail(*err_);
    if (!found_) return Fail(kErrNoRows);
    return ScanRow(std::span<const Value>(values_), names_, targets...);
  }

 private:
  std::optional<Error> err_;
  std::vector<Value> values_;
  std::vector<std::string> names_;
  bool found_ = false;
};

class PreparedStatement;

class Executor {
 public:
  virtual ~Executor() = default;
  // ExecContext runs a statement that gives no rows.
  virtual Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Value> args) = 0;
  // PrepareContext checks a statement on the server and keeps its text for later calls.
  virtual Result<PreparedStatement> PrepareContext(const Context& ctx, std::string_view query) = 0;
  // QueryContext runs a statement and gives a cursor over its rows.
  virtual Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Value> args) = 0;
  // QueryRowContext runs a statement and keeps its first row.
  virtual Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Value> args) = 0;
};

// PreparedStatement is a statement checked by the server, run on its executor with new values each time.
class PreparedStatement {
 public:
  PreparedStatement(Executor& executor, std::string query) : executor_(&executor), query_(std::move(query)) {}
  Result<ExecResult> ExecContext(const Context& ctx, std::span<const Value> args) const {
    return executor_->ExecContext(ctx, query_, args);
  }
  Result<Rows> QueryContext(const Context& ctx, std::span<const Value> args) const {
    return executor_->QueryContext(ctx, query_, args);
  }
  Row QueryRowContext(const Context& ctx, std::span<const Value> args) const {
    return executor_->QueryRowContext(ctx, query_, args);
  }
  const std::string& query() const { return query_; }

 private:
  Executor* executor_;
  std::string query_;
};

}  // namespace platform::mysql
