#include "platform/base/timestamp.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
namespace {

// PutZeroPadded writes `value` in decimal at `out`, zero-padded to `width` characters with a minus sign
// counted among them, and returns the end of what it wrote.
char* PutZeroPadded(char* out, std::int64_t value, int width) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[20];
  char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  if (negative) *out++ = '-';
  const int padding = width - static_cast<int>(negative) - static_cast<int>(end - digits);
  out = std::fill_n(out, std::max(padding, 0), '0');
  return std::copy(digits, end, out);
}

// PutTwoDigits writes a month, day, hour, minute or second (0 to 99) as two digits.
char* PutTwoDigits(char* out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// PutFourDigits writes a year from 0 to 9999 as four digits, the common case of PutZeroPadded.
char* PutFourDigits(char* out, unsigned value) {
  out = PutTwoDigits(out, value / 100);
  return PutTwoDigits(out, value % 100);
}

}  // namespace

Timestamp::TimePoint Timestamp::ZeroInstant() {
  static const TimePoint zero = date::sys_days{date::year{1} / 1 / 1};
  return zero;
}

Timestamp Timestamp::FromUtc(date::year_month_day day, std::chrono::hours h, std::chrono::minutes m,
                             std::chrono::seconds s) {
  return Timestamp(TimePoint{date::sys_days{day} + h + m + s});
}

date::year_month_day Timestamp::Date() const { return date::year_month_day{date::floor<date::days>(Local())}; }

std::chrono::seconds LocalUtcOffset(Timestamp::TimePoint instant) {
  // localtime_r follows the zone as the C library last read it (TZ, else /etc/localtime), which is what
  // "the process's local zone" means to every other program on the machine. Reading it again (tzset) costs
  // a stat of the zone file, and a page asks for the offset several times, so the zone is read again only
  // when TZ's text changed or a second has passed: a zone file replaced under a running service counts
  // from then on. tzset is not thread-safe with concurrent setenv, so the lock serialises it.
  static std::mutex mu;
  static bool zone_named = false;  // whether TZ was set when the zone was last read, and to what
  static std::string zone_text;
  static std::optional<std::chrono::steady_clock::time_point> zone_read_at;
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(date::floor<std::chrono::seconds>(instant)));
  std::tm tm{};
  {
    std::lock_guard lock(mu);
    const char* tz = std::getenv("TZ");
    const bool named = tz != nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (!zone_read_at || now - *zone_read_at >= std::chrono::seconds(1) || named != zone_named ||
        (named && zone_text != tz)) {
      tzset();
      zone_named = named;
      zone_text = named ? tz : "";
      zone_read_at = now;
    }
    localtime_r(&secs, &tm);
  }
  return std::chrono::seconds(tm.tm_gmtoff);
}

Timestamp Timestamp::InLocalZone(TimePoint instant) { return Timestamp(instant, LocalUtcOffset(instant)); }

Rfc3339Utc::Rfc3339Utc(const Timestamp& t) {
  const auto secs = date::floor<std::chrono::seconds>(t.instant());
  const auto day = date::floor<date::days>(secs);
  const date::year_month_day ymd{day};
  const auto time_of_day = static_cast<unsigned>((secs - day).count());
  const int year = static_cast<int>(ymd.year());
  // Written digit by digit: a page prints this for every date of every row, and a formatting library's
  // run-time parsing of the format costs many times the writing.
  char* p =
      year >= 0 && year <= 9999 ? PutFourDigits(text_, static_cast<unsigned>(year)) : PutZeroPadded(text_, year, 4);
  *p++ = '-';
  p = PutTwoDigits(p, static_cast<unsigned>(ymd.month()));
  *p++ = '-';
  p = PutTwoDigits(p, static_cast<unsigned>(ymd.day()));
  *p++ = 'T';
  p = PutTwoDigits(p, time_of_day / 3600);
  *p++ = ':';
  p = PutTwoDigits(p, time_of_day / 60 % 60);
  *p++ = ':';
  p = PutTwoDigits(p, time_of_day % 60);
  *p++ = 'Z';
  size_ = static_cast<std::size_t>(p - text_);
}

std::string FormatRfc3339Utc(const Timestamp& t) { return std::string(Rfc3339Utc(t).view()); }

}  // namespace platform
