/*
 * Checks how date-time text is parsed into a UTC Timestamp and how loose calendar fields are
 * turned into one. The two differ in strictness: ParseDateTime refuses a field out of range, apart
 * from second 60, while CivilTime::ToUtc carries it over into the next larger unit. Results are
 * compared through FormatRfc3339Utc.
 */
#include "platform/base/civil_time.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ParseDateTimeTest, Forms) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
    Timestamp::Duration subsecond = {};
  };
  // A fraction may follow a point or a comma and is cut after six digits, not rounded: .1234567
  // gives 123456us.
  const Case cases[] = {
      {"2025-03-05 14:07:09", "2025-03-05T14:07:09Z"},
      {"2025-03-05 14:07:09.25", "2025-03-05T14:07:09Z", 250ms},
      {"2025-03-05 14:07:09,000001", "2025-03-05T14:07:09Z", 1us},
      {"2025-03-05 14:07:09.1234567", "2025-03-05T14:07:09Z", 123456us},
      {"2024-02-29 00:00:00", "2024-02-29T00:00:00Z"},
      {"2025-12-31 23:59:60", "2026-01-01T00:00:00Z"},  // a leap second runs into the next minute
      {"2025-02-29 00:00:00", nullptr},
      {"2025-00-05 00:00:00", nullptr},
      {"2025-03-05 24:00:00", nullptr},
      {"2025-03-05 23:60:00", nullptr},
      {"2025-03-05 23:59:61", nullptr},
      {"2025-03-05", nullptr},
      {"2025-03-05T14:07:09", nullptr},
      {"2025-03-05 14:07:09.", nullptr},
      {"2025-03-05 14:07:09.5x", nullptr},
      {"2025-03-05 14:07:09 UTC", nullptr},
      {"2025-3-05 14:07:09", nullptr},
      {"+025-03-05 14:07:09", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Timestamp> got = ParseDateTime(c.text);
    if (c.utc == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::string("invalid date-time \"") + c.text + "\": want YYYY-MM-DD hh:mm:ss");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(FormatRfc3339Utc(*got), c.utc);
    // The formatted text holds whole seconds only, so the fraction is checked apart, as the
    // distance from the instant rounded down.
    EXPECT_EQ(got->instant() - date::floor<std::chrono::seconds>(got->instant()), c.subsecond);
    EXPECT_EQ(got->offset(), 0s);
  }
}

// The client library hands over dates that only a database outside strict mode stores; they carry over
// instead of failing the read.
TEST(CivilTimeTest, FieldsBeyondTheirRangeCarryOver) {
  // The extra parentheses keep the macro from splitting the braced fields at their commas.
  EXPECT_FALSE((CivilTime{.year = 2025, .month = 3, .day = 0}.Valid()));
  EXPECT_EQ(FormatRfc3339Utc(CivilTime{.year = 2025, .month = 3, .day = 0}.ToUtc()), "2025-02-28T00:00:00Z");
  // Month 0 is December 2024, and day 0 of that is the last day of November.
  EXPECT_EQ(FormatRfc3339Utc(CivilTime{.year = 2025, .month = 0, .day = 0}.ToUtc()), "2024-11-30T00:00:00Z");
  // February 2025 has 28 days, so day 30 is 2 March; hour 25 then adds a day and leaves 01:00.
  EXPECT_EQ(FormatRfc3339Utc(CivilTime{.year = 2025, .month = 2, .day = 30, .hour = 25}.ToUtc()),
            "2025-03-03T01:00:00Z");
}

}  // namespace
}  // namespace platform
