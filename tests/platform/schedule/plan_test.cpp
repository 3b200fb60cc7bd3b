#include "platform/schedule/plan.h"

#include <gtest/gtest.h>

namespace platform::schedule {
namespace {

using namespace std::chrono_literals;
using date::year;

Timestamp::TimePoint Utc(date::year_month_day day, std::chrono::hours h, std::chrono::minutes m = {},
                         std::chrono::seconds s = {}) {
  return Timestamp::FromUtc(day, h, m, s).instant();
}

// Sydney's daylight saving in 2026 ends on Sunday 5 April (03:00 AEDT becomes 02:00 AEST) and starts on
// Sunday 4 October (02:00 AEST becomes 03:00 AEDT). AEST is UTC+10, AEDT UTC+11.
TEST(NextDailyRunTest, SydneyAtEight) {
  struct Case {
    const char* name;
    Timestamp::TimePoint now;
    Timestamp::TimePoint want;
  };
  const Case cases[] = {
      // 16 December: AEDT, so 08:00 local is 21:00 UTC the day before.
      {"07:59:30 runs the same day", Utc(year{2026} / 12 / 15, 20h, 59min, 30s), Utc(year{2026} / 12 / 15, 21h)},
      {"07:59:59.999999 runs the same day", Utc(year{2026} / 12 / 15, 21h) - 1us, Utc(year{2026} / 12 / 15, 21h)},
      {"exactly 08:00:00 runs the next day", Utc(year{2026} / 12 / 15, 21h), Utc(year{2026} / 12 / 16, 21h)},
      {"later that day runs the next day", Utc(year{2026} / 12 / 16, 2h), Utc(year{2026} / 12 / 16, 21h)},
      {"just before midnight runs the next day", Utc(year{2026} / 12 / 16, 12h, 59min), Utc(year{2026} / 12 / 16, 21h)},
      {"just after midnight runs that morning", Utc(year{2026} / 12 / 16, 13h, 1min), Utc(year{2026} / 12 / 16, 21h)},
      // Daylight saving starts: 08:00 AEST on the 3rd, 08:00 AEDT on the 4th, 23 hours apart.
      {"after 08:00 on the eve of DST start", Utc(year{2026} / 10 / 2, 22h), Utc(year{2026} / 10 / 3, 21h)},
      {"DST start day, after the jump", Utc(year{2026} / 10 / 3, 17h), Utc(year{2026} / 10 / 3, 21h)},
      // Daylight saving ends: 08:00 AEDT on the 4th, 08:00 AEST on the 5th, 25 hours apart.
      {"after 08:00 on the eve of DST end", Utc(year{2026} / 4 / 3, 21h), Utc(year{2026} / 4 / 4, 22h)},
      {"DST end day, during the repeated hour", Utc(year{2026} / 4 / 4, 16h, 30min), Utc(year{2026} / 4 / 4, 22h)},
  };
  const Zone sydney = *LoadZone("Australia/Sydney");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatRfc3339Utc(Timestamp(NextDailyRun(sydney, 8h, c.now))), FormatRfc3339Utc(Timestamp(c.want)));
  }
}

TEST(NextDailyRunTest, TimesThatDaylightSavingSkipsOrRepeats) {
  const Zone sydney = *LoadZone("Australia/Sydney");
  // 02:30 does not exist on 4 October: the run is at the jump (03:00 AEDT, 16:00 UTC).
  EXPECT_EQ(NextDailyRun(sydney, 2h + 30min, Utc(year{2026} / 10 / 3, 12h)), Utc(year{2026} / 10 / 3, 16h));
  // 02:30 happens twice on 5 April: the run is at the first (AEDT, 15:30 UTC), and not again at the second.
  const auto first = NextDailyRun(sydney, 2h + 30min, Utc(year{2026} / 4 / 4, 12h));
  EXPECT_EQ(first, Utc(year{2026} / 4 / 4, 15h, 30min));
  EXPECT_EQ(NextDailyRun(sydney, 2h + 30min, first), Utc(year{2026} / 4 / 5, 16h, 30min));
}

TEST(NextDailyRunTest, UtcZone) {
  EXPECT_EQ(NextDailyRun(Zone::Utc(), 8h, Utc(year{2026} / 10 / 4, 7h)), Utc(year{2026} / 10 / 4, 8h));
  EXPECT_EQ(NextDailyRun(Zone::Utc(), 8h, Utc(year{2026} / 10 / 4, 8h)), Utc(year{2026} / 10 / 5, 8h));
}

TEST(NextIntervalRunTest, AnchoredAtTheStart) {
  const auto start = Utc(year{2026} / 12 / 15, 20h, 59min, 30s);
  struct Case {
    Timestamp::Duration since_start;
    Timestamp::Duration want_since_start;
  };
  const Case cases[] = {
      {0s, 60s},          // at the start
      {59s, 60s},         // woken early
      {60s, 120s},        // on time
      {60s + 5ms, 120s},  // woken a little late
      {330s, 360s},       // held up for five minutes: the missed runs are skipped
      {-5s, 60s},         // clock set back before the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.since_start.count() << "us after the start");
    EXPECT_EQ(NextIntervalRun(start, 60s, start + c.since_start) - start, c.want_since_start);
  }
}

}  // namespace
}  // namespace platform::schedule
