/*
 * Exercises the functions that page templates call by name: cutting text, formatting money and
 * dates, and giving the current year. The tests look each function up in the map built by
 * PageFunctions and pass arguments as template values, so argument checking is tested along with
 * the results. Tables of cases compare the resulting text; refusals and the integer year are
 * examined on the raw result. A fixed clock keeps the year independent of the day the tests run.
 */
#include "lumo/templates/functions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::templates {
namespace {

using platform::Timestamp;
using platform::html_template::Value;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class PageFunctionsTest : public ::testing::Test {
 protected:
  // An unknown name makes at() throw, which fails the test instead of adding an empty function to
  // the map.
  platform::Result<Value> Call(const std::string& name, std::vector<Value> args) { return funcs_.at(name)(args); }
  // Errors and results of another kind become strings too, so a failing table row shows what came
  // back instead of dereferencing a missing value.
  std::string Text(const std::string& name, std::vector<Value> args) {
    auto r = Call(name, std::move(args));
    if (!r) return "error: " + r.error().message();
    const auto* s = r->Get<platform::html_template::Text>();
    return s != nullptr ? std::string(s->view()) : "not a text";
  }

  // 31 December 2025, 23:30 UTC is already 2026 in Sydney.
  platform::FixedClock clock_{Timestamp(Timestamp::FromUtc(date::year{2025} / 12 / 31, 23h, 30min).instant(), 11h)};
  // Has to stay below clock_: members are initialised in declaration order, and PageFunctions
  // takes the clock.
  platform::html_template::FuncMap funcs_ = PageFunctions(clock_);
};

TEST_F(PageFunctionsTest, Truncate) {
  struct Case {
    std::string s;
    std::int64_t n;
    std::string want;
  };
  const Case kCases[] = {
      {"quote", 5, "quote"},         // n equal to the length
      {"quote", 9, "quote"},         // n beyond it
      {"quote", 0, "..."},           // nothing kept
      {"", 0, ""},                   // nothing to cut
      {"quotation", 5, "quota..."},  // three bytes longer than n
      {"Zürich", 2, "Z\xC3..."},     // bytes, not characters: the ü is cut in half
  };
  for (const auto& c : kCases) {
    // The length is part of the trace because three rows share the text "quote".
    SCOPED_TRACE(c.s + " " + std::to_string(c.n));
    EXPECT_EQ(Text("truncate", {Value(c.s), Value(c.n)}), c.want);
  }
  // Literal numbers in a template may arrive as 32-bit integers.
  EXPECT_EQ(Text("truncate", {Value("quotation"), Value(std::int32_t{1})}), "q...");
}

TEST_F(PageFunctionsTest, TruncateRejectsNegativeLengthsAndWrongKinds) {
  auto negative = Call("truncate", {Value("quote"), Value(std::int64_t{-1})});
  ASSERT_FALSE(negative);
  EXPECT_THAT(negative.error().message(), HasSubstr("negative length -1"));
  // A number is not converted to text, nor, in the next check, a text to a length; the last check
  // leaves the length out.
  EXPECT_FALSE(Call("truncate", {Value(std::int64_t{5}), Value(std::int64_t{1})}));
  EXPECT_FALSE(Call("truncate", {Value("quote"), Value("1")}));
  EXPECT_FALSE(Call("truncate", {Value("quote")}));
}

TEST_F(PageFunctionsTest, CurrencyRoundsHalfToEvenOnTheExactValue) {
  struct Case {
    Value amount;
    std::string want;
  };
  // 0.125 and 0.375 are exact in binary, so both are true ties: 12 is already even and stays, 37
  // is odd and becomes 38. Rounding half up would give $0.13 for the first.
  const Case kCases[] = {
      {Value(1234.5), "$1234.50"},  // no grouping of thousands
      {Value(-3.0), "$-3.00"},      // the sign after the dollar
      {Value(0.125), "$0.12"},      // an exact tie goes to the even digit
      {Value(0.375), "$0.38"},
      {Value(2.675), "$2.67"},  // 2.675 is stored just below the tie
      {Value(1234567.891), "$1234567.89"},
      {Value(-0.001), "$-0.00"},
      {Value(std::int64_t{42}), "$42.00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Text("currency", {c.amount}), c.want);
  }
  // A text is refused even when it reads as a number.
  EXPECT_FALSE(Call("currency", {Value("12.50")}));
}

TEST_F(PageFunctionsTest, FormatDate) {
  // 22:00 UTC on 4 March is 09:00 on 5 March at +11h, so formatting in UTC would give the wrong
  // day.
  const Timestamp sydney_morning(Timestamp::FromUtc(date::year{2025} / 3 / 4, 22h).instant(), 11h);
  struct Case {
    const char* what;
    Value in;
    std::string want;
  };
  const Case kCases[] = {
      {"timestamp, read in its own zone", Value(sydney_morning), "2025-03-05"},
      {"timestamp in UTC", Value(Timestamp::FromUtc(date::year{2025} / 3 / 5, 23h, 59min)), "2025-03-05"},
      {"database date-time", Value("2025-03-05 14:07:09"), "2025-03-05"},
      {"with a fraction", Value("2025-03-05 14:07:09.123456"), "2025-03-05"},
      {"RFC 3339 stays", Value("2025-03-05T00:00:00Z"), "2025-03-05T00:00:00Z"},
      {"date only stays", Value("2025-03-05"), "2025-03-05"},
      {"no such day stays", Value("2025-02-30 10:00:00"), "2025-02-30 10:00:00"},
      {"hour 24 stays", Value("2025-03-05 24:00:00"), "2025-03-05 24:00:00"},
      {"trailing text stays", Value("2025-03-05 10:00:00 UTC"), "2025-03-05 10:00:00 UTC"},
      {"empty stays", Value(""), ""},
      {"integer", Value(std::int32_t{7}), "7"},
      {"no value at all", Value(), "<nil>"},
      {"list", Value(Value::List{Value("a"), Value(std::int64_t{2})}), "[a 2]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text("formatDate", {c.in}), c.want);
  }
}

TEST_F(PageFunctionsTest, CurrentYearIsTheLocalYearOfTheClock) {
  auto year = Call("currentYear", {});
  ASSERT_TRUE(year);
  // Pins the result's type and guards the dereference below.
  ASSERT_NE(year->Get<std::int64_t>(), nullptr);
  EXPECT_EQ(*year->Get<std::int64_t>(), 2026);
}

}  // namespace
}  // namespace lumo::templates
