// Conversions from a column's Value into the kinds that records hold.
//
// Each ScanValue overload accepts what the column can sensibly give and fails with a clear text otherwise:
// NULL into a plain kind, an integer that does not fit, a text that is no number. Types with a member
// `platform::Status Scan(const Value&)` (the text enumerations) read themselves.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "platform/base/error.h"
#include "platform/mysql/value.h"

namespace platform::mysql {

namespace internal {
// The conversions of any column kind behind the inline ScanValue overloads below.
Status ScanConverted(const Value& v, std::int32_t& out);
Status ScanConverted(const Value& v, std::int64_t& out);
Status ScanConverted(const Value& v, std::string& out);
Status ScanConverted(const Value& v, Timestamp& out);
}  // namespace internal

Status ScanValue(const Value& v, bool& out);
Status ScanValue(const Value& v, std::int8_t& out);
Status ScanValue(const Value& v, double& out);

// A fetched row holds int64 for an integer column, text for a text and a Timestamp for a date, so these
// targets nearly always meet their own kind: that case is read inline, as every column of every row of a
// page passes here, and anything else is converted out of line.
inline Status ScanValue(const Value& v, std::int32_t& out) {
  if (const auto* n = std::get_if<std::int64_t>(&v); n != nullptr && std::in_range<std::int32_t>(*n)) {
    out = static_cast<std::int32_t>(*n);
    return {};
  }
  return internal::ScanConverted(v, out);
}
inline Status ScanValue(const Value& v, std::int64_t& out) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    out = *n;
    return {};
  }
  return internal::ScanConverted(v, out);
}
inline Status ScanValue(const Value& v, std::string& out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out = *s;
    return {};
  }
  return internal::ScanConverted(v, out);
}
inline Status ScanValue(const Value& v, Timestamp& out) {
  if (const auto* t = std::get_if<Timestamp>(&v)) {
    out = *t;
    return {};
  }
  return internal::ScanConverted(v, out);
}
Status ScanValue(const Value& v, NullString& out);
Status ScanValue(const Value& v, NullInt32& out);
Status ScanValue(const Value& v, NullBool& out);
Status ScanValue(const Value& v, NullTime& out);
// An untyped target takes the value exactly as the client delivered it.
Status ScanValue(const Value& v, Value& out);

template <class T>
requires requires(T& t, const Value& v) {
  { t.Scan(v) } -> std::same_as<Status>;
}
Status ScanValue(const Value& v, T& out) { return out.Scan(v); }

// A cursor's cell of the target's own kind is read in place, and anything else as the Value it stands for,
// so that a cell converts exactly as that Value would.
inline Status ScanValue(const Cell& c, std::int32_t& out) {
  if (c.kind == Cell::Kind::kSigned && std::in_range<std::int32_t>(c.integer)) {
    out = static_cast<std::int32_t>(c.integer);
    return {};
  }
  return internal::ScanConverted(c.ToValue(), out);
}
inline Status ScanValue(const Cell& c, std::int64_t& out) {
  if (c.kind == Cell::Kind::kSigned) {
    out = c.integer;
    return {};
  }
  return internal::ScanConverted(c.ToValue(), out);
}
inline Status ScanValue(const Cell& c, std::string& out) {
  if (c.kind == Cell::Kind::kBytes) {
    out.assign(c.bytes);
    return {};
  }
  return internal::ScanConverted(c.ToValue(), out);
}
inline Status ScanValue(const Cell& c, Timestamp& out) {
  if (c.kind == Cell::Kind::kTime) {
    out = c.time;
    return {};
  }
  return internal::ScanConverted(c.ToValue(), out);
}
template <class T>
Status ScanValue(const Cell& c, T& out) {
  return ScanValue(c.ToValue(), out);
}

}  // namespace platform::mysql
