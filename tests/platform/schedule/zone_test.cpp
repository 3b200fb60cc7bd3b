/*
 * Checks that a zone loaded by name shifts instants by the offset in force on their date, that an
 * unknown name gives a readable error, and that the UTC zone converts both ways without a shift.
 */
#include "platform/schedule/zone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::schedule {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Timestamp::TimePoint Utc(date::year_month_day day, std::chrono::hours h) {
  return Timestamp::FromUtc(day, h).instant();
}

TEST(ZoneTest, SydneyFromTheSystemDatabase) {
  const Result<Zone> sydney = LoadZone("Australia/Sydney");
  ASSERT_TRUE(sydney.has_value()) << sydney.error().message();
  EXPECT_EQ(sydney->name(), "Australia/Sydney");
  // Summer (daylight saving) is UTC+11, winter UTC+10.
  const auto summer = Utc(date::year{2026} / 1 / 15, 0h);
  // January and July lie on either side of the daylight saving change, so a zone holding one fixed
  // offset would fail one of the two checks below.
  const auto winter = Utc(date::year{2026} / 7 / 15, 0h);
  EXPECT_EQ(sydney->ToLocal(summer).time_since_epoch(), summer.time_since_epoch() + 11h);
  EXPECT_EQ(sydney->ToLocal(winter).time_since_epoch(), winter.time_since_epoch() + 10h);
}

TEST(ZoneTest, UnknownZoneIsAnErrorOnOneLine) {
  const Result<Zone> zone = LoadZone("Australia/Nowhere");
  ASSERT_FALSE(zone.has_value());
  // The message has to repeat the name that was asked for.
  EXPECT_THAT(zone.error().message(), HasSubstr("Australia/Nowhere"));
  EXPECT_THAT(zone.error().message(), ::testing::Not(HasSubstr("\n")));
}

TEST(ZoneTest, UtcNeedsNoDatabase) {
  const Zone utc = Zone::Utc();
  EXPECT_EQ(utc.name(), "UTC");
  const auto t = Utc(date::year{2026} / 10 / 4, 8h);
  EXPECT_EQ(utc.ToLocal(t).time_since_epoch(), t.time_since_epoch());
  EXPECT_EQ(utc.ToInstant(utc.ToLocal(t)), t);
}

}  // namespace
}  // namespace platform::schedule
