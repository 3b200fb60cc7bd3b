/*
 * Turns date-time text into an instant. ParseDateTime cuts the text at fixed positions, fills a
 * CivilTime, lets Valid check the ranges and only then calls ToUtc, which does plain calendar
 * arithmetic and checks nothing itself.
 */
#include "platform/base/civil_time.h"

#include <date/date.h>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Number reads a field of a few decimal digits; there is no sign and no blank.
std::optional<int> Number(std::string_view text) {
  // The digit check makes the subtraction below sound. Callers pass at most six digits, so the
  // value fits an int.
  if (!AllDigits(text)) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Fraction reads the digits of a fraction of a second to the microsecond; further digits are dropped.
std::optional<Timestamp::Duration> Fraction(std::string_view digits) {
  if (!AllDigits(digits)) return std::nullopt;
  std::string micros(digits.substr(0, 6));
  // Padding on the right keeps the place value: "25" becomes "250000", a quarter of a second,
  // while "1234567" has already been cut to "123456".
  micros.resize(6, '0');
  return Timestamp::Duration{*Number(micros)};
}

}  // namespace

bool CivilTime::Valid() const {
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  return month >= 1 && day >= 1 && ymd.ok() && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
         second <= 60 && subsecond >= Timestamp::Duration::zero() && subsecond < std::chrono::seconds{1};
}

Timestamp CivilTime::ToUtc() const {
  // Counting months from January and days from the 1st is what lets odd fields carry: month 13
  // lands in January of the next year, and 2025-03-00 becomes 2025-02-28.
  const date::year_month first_month = date::year{year} / date::January + date::months{month - 1};
  const date::sys_days first_day{first_month / 1};
  return Timestamp(Timestamp::TimePoint{first_day + date::days{day - 1} + std::chrono::hours{hour} +
                                        std::chrono::minutes{minute} + std::chrono::seconds{second} + subsecond});
}

Result<Timestamp> ParseDateTime(std::string_view text) {
  auto refused = [&] { return Fail(fmt::format("invalid date-time {:?}: want YYYY-MM-DD hh:mm:ss", text)); };
  // The length test comes first, so the fixed positions read here and below exist.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return refused();
  }
  const auto year = Number(text.substr(0, 4)), month = Number(text.substr(5, 2)), day = Number(text.substr(8, 2));
  const auto hour = Number(text.substr(11, 2)), minute = Number(text.substr(14, 2)),
             second = Number(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return refused();
  CivilTime t{*year, *month, *day, *hour, *minute, *second};
  if (text.size() > 19) {
    if (text[19] != '.' && text[19] != ',') return refused();
    // A separator with nothing after it is refused too, because Fraction rejects empty text.
    const auto fraction = Fraction(text.substr(20));
    if (!fraction) return refused();
    t.subsecond = *fraction;
  }
  if (!t.Valid()) return refused();
  return t.ToUtc();
}

}  // namespace platform
