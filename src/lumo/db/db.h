// The query layer's frame: the executor, the value kinds of records, and the four result kinds.
//
// Every operation of Queries is a few declarative lines: a constant statement text whose first line is
// "-- name: <Name> :<kind>", and a record that declares its fields once. That one declaration serves
// binding (parameters in field order), scanning (columns in field order) and the JSON keys:
//
//   struct Customer {
//     std::int32_t ID = 0;
//     std::string Name;
//     static constexpr auto kFields = std::tuple{Field{"id", &Customer::ID}, Field{"name", &Customer::Name}};
//   };
//   constexpr std::string_view kGetCustomer = "-- name: GetCustomer :one\nSELECT id, name FROM customers\nWHERE id =
//   ?\n"; Result<Customer> GetCustomer(const Context& ctx, std::int32_t id) const { return QueryOne<Customer>(db(),
//   ctx, kGetCustomer, id); }
//
// Errors from the client pass through unchanged; a `:one` that finds nothing gives ErrNoRows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lumo/db/statement_counts.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/mysql/executor.h"
#include "platform/mysql/value.h"

namespace lumo::db {

// `Status` is not brought in here: it is also the record of the `statuses` table (models.h).
using platform::Context;
using platform::Result;
using platform::Timestamp;

// DBTX is what the layer runs on: the pool, or an open transaction.
using DBTX = platform::mysql::Executor;
using ExecResult = platform::mysql::ExecResult;
using NullString = platform::mysql::NullString;
using NullInt32 = platform::mysql::NullInt32;
using NullBool = platform::mysql::NullBool;
using NullTime = platform::mysql::NullTime;
// Untyped is a value handed on exactly as the caller or the client gave it.
using Untyped = platform::mysql::Value;

// ErrNoRows is the error of a `:one` operation that found no row.
inline const platform::Error& ErrNoRows() { return platform::mysql::kErrNoRows; }

// Field names one member of a record and its JSON key.
template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
};
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;
template <class Record, class T>
Field(const char*, T Record::*) -> Field<Record, T>;

// A record declares `static constexpr auto kFields = std::tuple{Field{...}, ...};`.
template <class R>
concept Record = requires {
  std::tuple_size<std::remove_cvref_t<decltype(R::kFields)>>::value;
};

// JsonKeys lists a record's JSON keys in field order.
template <Record R>
std::vector<std::string_view> JsonKeys() {
  return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.key...}; }, R::kFields);
}

namespace internal {

// Types that know their own parameter form (the text enumerations) provide `Untyped ToParam() const`.
template <class P>
concept SelfBinding = requires(const P& p) {
  { p.ToParam() } -> std::convertible_to<Untyped>;
};

template <class P>
void AppendParam(std::vector<Untyped>& out, const P& p) {
  if constexpr (SelfBinding<P>) {
    out.push_back(p.ToParam());
  } else if constexpr (Record<P>) {
    std::apply([&](const auto&... f) { (AppendParam(out, p.*(f.member)), ...); }, P::kFields);
  } else {
    out.push_back(platform::mysql::ToParam(p));
  }
}

template <class... P>
std::vector<Untyped> Bind(const P&... params) {
  std::vector<Untyped> out;
  (AppendParam(out, params), ...);
  return out;
}

// ScanInto reads a row into a record (one column per field) or into a single value.
template <class Source, class R>
platform::Status ScanInto(const Source& source, R& out) {
  if constexpr (Record<R>) {
    return std::apply([&](const auto&... f) { return source.Scan((out.*(f.member))...); }, R::kFields);
  } else {
    return source.Scan(out);
  }
}

}  // namespace internal

// JoinedText is the concatenation of constant texts, made at compile time: a statement assembled from
// shared pieces is then as constant as a literal, usable from the first instant of the program.
//
//   constexpr std::string_view kHead = "-- name: X :many\n", kBody = "SELECT 1\n";
//   constexpr std::string_view kX = JoinedText<kHead, kBody>::value;
template <const std::string_view&... Parts>
struct JoinedText {
 private:
  static constexpr auto Join() {
    std::array<char, (Parts.size() + ... + 0)> out{};
    std::size_t at = 0;
    ((std::copy(Parts.begin(), Parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += Parts.size()), ...);
    return out;
  }
  static constexpr auto kChars = Join();

 public:
  static constexpr std::string_view value{kChars.data(), kChars.size()};
};

namespace internal {

// Counted counts one run of `statement` by whether `result` holds an error, and gives the result on.
template <class T>
T Counted(std::string_view statement, T result) {
  CountStatement(statement, static_cast<bool>(result));
  return result;
}

template <class R>
Result<std::vector<R>> ReadMany(DBTX& db, const Context& ctx, std::string_view statement,
                                const std::vector<Untyped>& args) {
  auto rows = db.QueryContext(ctx, statement, args);
  if (!rows) return platform::Fail(rows.error());
  std::vector<R> out;
  while (rows->Next()) {
    R& item = out.emplace_back();
    RETURN_IF_ERROR(internal::ScanInto(*rows, item));
  }
  RETURN_IF_ERROR(rows->Close());
  RETURN_IF_ERROR(rows->Err());
  return out;
}

}  // namespace internal

// Every run of a statement is counted (StatementCounts) as ok or error. A `:one` that finds nothing ran
// as it should: that is the caller's answer, not a failure of the database.

// QueryOne runs a `:one` statement: the first row read into a zero R, and the read's error unchanged.
template <class R, class... P>
Result<R> QueryOne(DBTX& db, const Context& ctx, std::string_view statement, const P&... params) {
  const std::vector<Untyped> args = internal::Bind(params...);
  platform::mysql::Row row = db.QueryRowContext(ctx, statement, args);
  R out{};
  const platform::Status scanned = internal::ScanInto(row, out);
  CountStatement(statement, scanned || platform::Is(scanned.error(), ErrNoRows()));
  RETURN_IF_ERROR(scanned);
  return out;
}

// QueryMany runs a `:many` statement: every row, in the statement's order, or no list at all on error.
template <class R, class... P>
Result<std::vector<R>> QueryMany(DBTX& db, const Context& ctx, std::string_view statement, const P&... params) {
  return internal::Counted(statement, internal::ReadMany<R>(db, ctx, statement, internal::Bind(params...)));
}

// Exec runs an `:exec` statement; a statement that changes no row succeeds.
template <class... P>
platform::Status Exec(DBTX& db, const Context& ctx, std::string_view statement, const P&... params) {
  const std::vector<Untyped> args = internal::Bind(params...);
  auto result = internal::Counted(statement, db.ExecContext(ctx, statement, args));
  if (!result) return platform::Fail(result.error());
  return {};
}

// ExecWithResult runs an `:execresult` statement and gives the client's result unchanged.
template <class... P>
Result<ExecResult> ExecWithResult(DBTX& db, const Context& ctx, std::string_view statement, const P&... params) {
  const std::vector<Untyped> args = internal::Bind(params...);
  return internal::Counted(statement, db.ExecContext(ctx, statement, args));
}

// Each group of operations is a class of its own (CustomerStatements, QuoteStatements, ...) that reaches
// the executor through a protected `virtual DBTX& db() const = 0;`. Queries derives from every group and
// supplies `db()` once, so it holds one executor and nothing else.

}  // namespace lumo::db
