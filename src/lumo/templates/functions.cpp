/*
 * Formats dates, texts and money for page templates and supplies the current year. The engine
 * calls each function through the map with a span of values; the function checks the argument
 * count with WantArgs, then looks at the types, and returns a new value or an error. The
 * formatters keep no state; only currentYear depends on something outside its arguments, the
 * caller's clock.
 */
#include "lumo/templates/functions.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/civil_time.h"
#include "platform/html_template/value_text.h"

namespace lumo::templates {
namespace {

using platform::Fail;
using platform::Result;
using platform::html_template::Value;
using Args = std::span<const Value>;

// Has to succeed before a function indexes `args`, since the span itself does not check bounds.
platform::Status WantArgs(std::string_view fn, Args args, std::size_t want) {
  if (args.size() == want) return {};
  return Fail(fmt::format("{}: wants {} argument{}, got {}", fn, want, want == 1 ? "" : "s", args.size()));
}

// Pads with zeros, so 7 March 2024 gives "2024-03-07".
std::string FormatDay(const date::year_month_day& day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

Result<Value> FormatDate(Args args) {
  if (auto ok = WantArgs("formatDate", args, 1); !ok) return Fail(ok.error());
  const Value& v = args[0];
  if (const auto* t = v.Get<platform::Timestamp>()) return Value(FormatDay(t->Date()));
  if (const auto* s = v.Get<platform::html_template::Text>()) {
    if (auto at = platform::ParseDateTime(*s)) return Value(FormatDay(at->Date()));
    // Text that does not parse as a date is shown unchanged, not treated as an error.
    return v;
  }
  // %v of no value at all is "<nil>", unlike printing a missing value in a template ("<no value>").
  if (v.IsNull()) return Value("<nil>");
  return Value(platform::html_template::DefaultText(v));
}

// Accepts both integer widths a value can hold here; a double is refused, even a whole one such as
// 40.0.
std::optional<std::int64_t> AsInteger(const Value& v) {
  if (const auto* i = v.Get<std::int32_t>()) return *i;
  if (const auto* i = v.Get<std::int64_t>()) return *i;
  return std::nullopt;
}

Result<Value> Truncate(Args args) {
  if (auto ok = WantArgs("truncate", args, 2); !ok) return Fail(ok.error());
  const auto* s = args[0].Get<platform::html_template::Text>();
  const auto n = AsInteger(args[1]);
  if (s == nullptr || !n) return Fail("truncate: wants a text and an integer");
  // A negative length is a mistake in the template; stopping the page says so louder than guessing.
  if (*n < 0) return Fail(fmt::format("truncate: negative length {}", *n));
  // The cast is sound because negatives were refused above. A text of exactly n is returned whole,
  // without dots.
  if (static_cast<std::uint64_t>(*n) >= s->size()) return args[0];
  // The dots come on top of the length: "Quotation" cut to 5 gives "Quota...", 8 in all.
  return Value(std::string(s->view().substr(0, static_cast<std::size_t>(*n))) + "...");
}

// Takes a double or an integer: 5 gives "$5.00", and -5 gives "$-5.00" with the sign after the
// dollar.
Result<Value> FormatCurrency(Args args) {
  if (auto ok = WantArgs("currency", args, 1); !ok) return Fail(ok.error());
  double amount = 0;
  if (const auto* d = args[0].Get<double>()) {
    amount = *d;
  } else if (const auto i = AsInteger(args[0])) {
    amount = static_cast<double>(*i);
  } else {
    return Fail("currency: wants a number");
  }
  // NaN and infinities are spelled out here because printf would write them its own way, as "nan"
  // and "inf".
  if (std::isnan(amount)) return Value("$NaN");
  if (std::isinf(amount)) return Value(amount > 0 ? "$+Inf" : "$-Inf");
  // printf rounds the exact binary value to nearest, ties to even: 0.125 gives 0.12, 0.375 gives 0.38.
  char buf[400];
  // The largest double has 309 digits before the point; with dollar, sign, point, two decimals and
  // the terminator that is 315 bytes, within the buffer.
  std::snprintf(buf, sizeof buf, "$%.2f", amount);
  return Value(std::string(buf));
}

}  // namespace

platform::html_template::FuncMap PageFunctions(const platform::Clock& clock) {
  // The lambda copies this pointer, not the reference parameter, so it stays usable after the
  // return for as long as the clock lives.
  const platform::Clock* c = &clock;
  return {
      {"formatDate", FormatDate},
      {"truncate", Truncate},
      {"currency", FormatCurrency},
      {"currentYear",
       [c](Args args) -> Result<Value> {
         if (auto ok = WantArgs("currentYear", args, 0); !ok) return Fail(ok.error());
         // The clock is asked at each call, so a page rendered after New Year shows the new year
         // without a restart.
         return Value(std::int64_t{static_cast<int>(c->Now().Date().year())});
       }},
  };
}

}  // namespace lumo::templates
