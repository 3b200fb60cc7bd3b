// The data value the html_template tests execute against.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/byte_sink.h"
#include "platform/base/error.h"
#include "platform/html_template/template.h"

namespace platform::html_template::testing {

// Expected texts in the tests spell these values out, so a change here changes them too. Templates
// read "Missing" as an absent key, so it must not be added; "Nil" is present but null. I32 and I64
// differ in width to cover mixed comparisons, and "M" is given out of key order although it prints
// as map[a:1 b:2].
inline Value TestData() {
  using namespace std::chrono_literals;
  return Value(Value::Map{
      {"S", Value("hello")},
      {"Empty", Value("")},
      {"I32", Value(std::int32_t{7})},
      {"I64", Value(std::int64_t{42})},
      {"Neg", Value(std::int64_t{-3})},
      {"F", Value(1.5)},
      {"True", Value(true)},
      {"False", Value(false)},
      {"Nil", Value()},
      {"L", Value(Value::List{Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{3})})},
      {"NoItems", Value(Value::List{})},
      {"Words", Value(Value::List{Value("a"), Value("b")})},
      {"M", Value(Value::Map{{"b", Value(std::int64_t{2})}, {"a", Value(std::int64_t{1})}})},
      {"Nested", Value(Value::Map{{"Inner", Value(Value::Map{{"Name", Value("deep")}})}})},
      {"Ts", Value(Timestamp::FromUtc(date::year{2025} / 3 / 5, 14h, 7min, 9s))},
      {"Evil", Value("<script>alert('x')</script>")},
  });
}

// Render parses `text` as template "t" of a fresh set and executes it; an error gives its text.
inline std::string Render(std::string_view text, const Value& data = TestData(), const FuncMap& funcs = {}) {
  Set set("t");
  // Functions must be added before parsing, because an unknown function name is already a parse
  // error.
  set.AddFuncs(funcs);
  if (auto st = set.Parse("t", text); !st) return "ERROR: " + st.error().message();
  StringSink out;
  // Parse and execution errors share one prefix, so a table can hold either kind. Output written
  // before the failure is dropped.
  if (auto st = set.Execute(out, "t", data); !st) return "ERROR: " + st.error().message();
  return out.Take();
}

}  // namespace platform::html_template::testing
