/*
 * Converts column values into the plain and nullable kinds that records hold, and cells into
 * values. The integer targets share ScanInteger, which bool and double also fall back on, so
 * integer range checks live in one place. A nullable target handles NULL itself and hands anything
 * else to the overload of its field. Failures come back as a Status whose text names the target
 * kind, and for a kind mismatch the source kind too.
 */
#include "platform/mysql/value.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <type_traits>

#include "platform/mysql/scan.h"

namespace platform::mysql {
namespace {

// Gives the kind names used in error texts. The last branch covers Null, and would also name any
// kind added to Value without a branch of its own.
template <class T>
constexpr std::string_view KindName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, Timestamp>)
    return "timestamp";
  else
    return "<nil>";
}

Error NullUnsupported(std::string_view kind) {
  return Error(fmt::format("converting NULL to {} is unsupported", kind));
}

Error Unsupported(const Value& v, std::string_view kind) {
  return Error(fmt::format("unsupported conversion, storing {} into {}", TypeName(v), kind));
}

// ScanInteger reads any integer column, or a text holding a decimal integer (a DECIMAL or a number
// computed by the server), into the integer kind T, refusing values that do not fit.
template <class T>
Status ScanInteger(const Value& v, T& out) {
  constexpr std::string_view kind = KindName<T>();
  // Compares by mathematical value whatever the signedness: uint64 18446744073709551615 counts as
  // too large for int64 rather than as -1, and 300 is refused for int8 because it exceeds 127. The
  // target is written only when the value fits.
  auto fits = [&](auto n) -> Status {
    if (std::cmp_less(n, std::numeric_limits<T>::min()) || std::cmp_greater(n, std::numeric_limits<T>::max())) {
      return Fail(fmt::format("converting {} to {}: value out of range", n, kind));
    }
    out = static_cast<T>(n);
    return {};
  };
  if (std::holds_alternative<Null>(v)) return Fail(NullUnsupported(kind));
  // std::cmp_less and std::cmp_greater do not accept bool, so it goes in as the int 0 or 1.
  if (auto* b = std::get_if<bool>(&v)) return fits(static_cast<int>(*b));
  if (auto* i = std::get_if<std::int8_t>(&v)) return fits(*i);
  if (auto* i = std::get_if<std::int32_t>(&v)) return fits(*i);
  if (auto* i = std::get_if<std::int64_t>(&v)) return fits(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return fits(*u);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    // The whole text must be consumed: "12.50" stops at the point and is refused, as are an empty
    // text and one with a leading space or plus sign.
    if (ec != std::errc() || end != s->data() + s->size()) {
      return Fail(fmt::format("converting \"{}\" to {}: invalid syntax", *s, kind));
    }
    return fits(n);
  }
  return Fail(Unsupported(v, kind));
}

}  // namespace

Value Cell::ToValue() const {
  switch (kind) {
    case Kind::kNull:
      return Null{};
    case Kind::kSigned:
      return integer;
    case Kind::kUnsigned:
      // Signed and unsigned cells share one field, so the cast brings back the upper half of the
      // range: a stored -1 stands for 18446744073709551615.
      return static_cast<std::uint64_t>(integer);
    case Kind::kDouble:
      return real;
    case Kind::kTime:
      return time;
    case Kind::kBytes:
      return std::string(bytes);
  }
  return Null{};
}

std::string_view TypeName(const Value& v) {
  return std::visit([](const auto& x) { return KindName<std::decay_t<decltype(x)>>(); }, v);
}

Status ScanValue(const Value& v, std::int8_t& out) { return ScanInteger(v, out); }
Status internal::ScanConverted(const Value& v, std::int32_t& out) { return ScanInteger(v, out); }
Status internal::ScanConverted(const Value& v, std::int64_t& out) { return ScanInteger(v, out); }

Status ScanValue(const Value& v, bool& out) {
  if (auto* b = std::get_if<bool>(&v)) {
    out = *b;
    return {};
  }
  std::int64_t n = 0;
  // ScanInteger's own text would name int64, the helper kind, so the failure is reworded for bool.
  if (auto s = ScanInteger(v, n); !s) {
    if (std::holds_alternative<Null>(v)) return Fail(NullUnsupported("bool"));
    return Fail(Unsupported(v, "bool"));
  }
  if (n != 0 && n != 1) return Fail(fmt::format("converting {} to bool: value out of range", n));
  out = n == 1;
  return {};
}

Status ScanValue(const Value& v, double& out) {
  if (auto* d = std::get_if<double>(&v)) {
    out = *d;
    return {};
  }
  if (std::holds_alternative<Null>(v)) return Fail(NullUnsupported("float64"));
  if (auto* s = std::get_if<std::string>(&v)) {
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && end == s->data() + s->size()) return {};
    return Fail(fmt::format("converting \"{}\" to float64: invalid syntax", *s));
  }
  // Integers pass through int64, so a uint64 above 9223372036854775807 is refused, and beyond 2^53
  // the cast may round to a neighbouring double.
  std::int64_t n = 0;
  if (auto s = ScanInteger(v, n); !s) return Fail(Unsupported(v, "float64"));
  out = static_cast<double>(n);
  return {};
}

Status internal::ScanConverted(const Value& v, std::string& out) {
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return Fail(NullUnsupported("string"));
        } else if constexpr (std::is_same_v<T, std::string>) {
          out = x;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          out = FormatRfc3339Utc(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out = x ? "true" : "false";
        } else {
          out = fmt::format("{}", x);
        }
        return {};
      },
      v);
}

// Text is not parsed as a date: only a Timestamp converts.
Status internal::ScanConverted(const Value& v, Timestamp& out) {
  if (auto* t = std::get_if<Timestamp>(&v)) {
    out = *t;
    return {};
  }
  if (std::holds_alternative<Null>(v)) return Fail(NullUnsupported("timestamp"));
  return Fail(Unsupported(v, "timestamp"));
}

namespace {
// NULL resets the whole wrapper, so nothing of an earlier row stays behind. Otherwise the type of
// the field picks the ScanValue overload, and Valid is set only after that conversion succeeded.
template <class Wrapper, class T>
Status ScanNullable(const Value& v, Wrapper& out, T Wrapper::*field) {
  if (std::holds_alternative<Null>(v)) {
    out = Wrapper{};
    return {};
  }
  if (auto s = ScanValue(v, out.*field); !s) return s;
  out.Valid = true;
  return {};
}
}  // namespace

Status ScanValue(const Value& v, NullString& out) { return ScanNullable(v, out, &NullString::String); }
Status ScanValue(const Value& v, NullInt32& out) { return ScanNullable(v, out, &NullInt32::Int32); }
Status ScanValue(const Value& v, NullBool& out) { return ScanNullable(v, out, &NullBool::Bool); }
Status ScanValue(const Value& v, NullTime& out) { return ScanNullable(v, out, &NullTime::Time); }

Status ScanValue(const Value& v, Value& out) {
  out = v;
  return {};
}

}  // namespace platform::mysql
