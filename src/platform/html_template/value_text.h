// DefaultText: the plain text form of a Value, the one printing uses before any escaping.
//
//   integers   decimal                      text       as is
//   bool       true / false                 null       <no value>
//   double     shortest digits; exponent form when the exponent is below -4 or 6 and above
//              (1.5, 100, 123456, 1e+06, 1.234567e+06, 1e-05)
//   timestamp  2006-01-02 15:04:05 +0000 UTC, fraction of a second only when there is one; other offsets
//              as 2006-01-02 15:04:05 +1100 +1100
//   list       [a b]                        map        map[k:v k2:v2] (key order)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/html_template/value.h"

namespace platform::html_template {

// DefaultText gives the value's default text form.
std::string DefaultText(const Value& v);
// AppendDefaultText appends the default text form to `out`.
void AppendDefaultText(const Value& v, std::string& out);
// AppendInt appends an integer in decimal.
void AppendInt(std::int64_t i, std::string& out);
// AppendDouble appends a double in the default text form.
void AppendDouble(double d, std::string& out);
// KindName names the kind a value holds, for error texts: nil, bool, int32, int64, float64, string,
// timestamp, list, map.
std::string_view KindName(const Value& v);

}  // namespace platform::html_template
