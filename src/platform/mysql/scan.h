// Conversions from a column's Value into the kinds that records hold.
//
// Each ScanValue overload accepts what the column can sensibly give and fails with a clear text otherwise:
// NULL into a plain kind, an integer that does not fit, a text that is no number. Types with a member
// `platform::Status Scan(const Value&)` (the text enumerations) read themselves.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/mysql/value.h"

namespace platform::mysql {

Status ScanValue(const Value& v, bool& out);
Status ScanValue(const Value& v, std::int8_t& out);
Status ScanValue(const Value& v, std::int32_t& out);
Status ScanValue(const Value& v, std::int64_t& out);
Status ScanValue(const Value& v, double& out);
Status ScanValue(const Value& v, std::string& out);
Status ScanValue(const Value& v, Timestamp& out);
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

}  // namespace platform::mysql
