#include "platform/base/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;
using date::March;

TEST(Timestamp, ZeroIsYearOneUtc) {
  Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Date(), date::year{1} / 1 / 1);
  EXPECT_EQ(FormatRfc3339Utc(zero), "0001-01-01T00:00:00Z");
}

TEST(Timestamp, DateIsReadAtTheOwnOffsetAndFormattedInUtc) {
  // 2025-03-04 20:30 UTC is already the 5th at UTC+10.
  const Timestamp utc = Timestamp::FromUtc(date::year{2025} / March / 4, 20h, 30min);
  const Timestamp sydney(utc.instant(), 10h);
  EXPECT_EQ(utc.Date(), date::year{2025} / March / 4);
  EXPECT_EQ(sydney.Date(), date::year{2025} / March / 5);
  EXPECT_EQ(utc, sydney);
  EXPECT_EQ(FormatRfc3339Utc(sydney), "2025-03-04T20:30:00Z");
}

TEST(Timestamp, YearsBeyondFourDigitsKeepEveryDigitAndTheirSign) {
  EXPECT_EQ(FormatRfc3339Utc(Timestamp::FromUtc(date::year{12345} / March / 4, 7h, 8min, 9s)), "12345-03-04T07:08:09Z");
  EXPECT_EQ(FormatRfc3339Utc(Timestamp::FromUtc(date::year{-1} / March / 4)), "-001-03-04T00:00:00Z");
  EXPECT_EQ(FormatRfc3339Utc(Timestamp::FromUtc(date::year{999} / 12 / 31, 23h, 59min, 59s)), "0999-12-31T23:59:59Z");
}

TEST(Timestamp, TheLocalOffsetFollowsTzAtOnceWhenItChanges) {
  // The zone is read again at most once a second unless TZ's text changes; a change must count at once,
  // in both directions, or a test (or a service) that sets TZ reads the previous zone.
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> restore = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  const Timestamp::TimePoint instant = Timestamp::FromUtc(date::year{2025} / March / 4, 12h).instant();
  const struct {
    const char* tz;
    std::chrono::seconds offset;
  } kZones[] = {{"UTC0", 0s}, {"EST5", -5h}, {"AEST-10", 10h}, {"EST5", -5h}, {"UTC0", 0s}, {"NPT-5:45", 5h + 45min}};
  for (const auto& zone : kZones) {
    setenv("TZ", zone.tz, 1);
    EXPECT_EQ(LocalUtcOffset(instant), zone.offset) << zone.tz;
    EXPECT_EQ(Timestamp::InLocalZone(instant).offset(), zone.offset) << zone.tz;
  }
  if (restore) {
    setenv("TZ", restore->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace platform
