#include "platform/base/timestamp.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace platform {

Timestamp::TimePoint Timestamp::ZeroInstant() {
  static const TimePoint zero = date::sys_days{date::year{1} / 1 / 1};
  return zero;
}

Timestamp Timestamp::FromUtc(date::year_month_day day, std::chrono::hours h, std::chrono::minutes m,
                             std::chrono::seconds s) {
  return Timestamp(TimePoint{date::sys_days{day} + h + m + s});
}

date::year_month_day Timestamp::Date() const {
  return date::year_month_day{date::floor<date::days>(Local())};
}

std::chrono::seconds LocalUtcOffset(Timestamp::TimePoint instant) {
  // localtime_r follows TZ as the C library reads it, which is what "the process's local zone" means to
  // every other program on the machine; tzset is not thread-safe with concurrent setenv, so serialise it.
  static std::mutex mu;
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          date::floor<std::chrono::seconds>(instant)));
  std::tm tm{};
  {
    std::lock_guard lock(mu);
    tzset();
    localtime_r(&secs, &tm);
  }
  return std::chrono::seconds(tm.tm_gmtoff);
}

Timestamp Timestamp::InLocalZone(TimePoint instant) { return Timestamp(instant, LocalUtcOffset(instant)); }

std::string FormatRfc3339Utc(const Timestamp& t) {
  const auto secs = date::floor<std::chrono::seconds>(t.instant());
  const auto day = date::floor<date::days>(secs);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace platform
