// Timestamp: an instant together with the UTC offset it is read in.
//
// Dates travel through the service as Timestamps: the database delivers them in UTC, the clock gives them
// in the process's local zone, and wording such as "expires tomorrow" depends on the calendar date as read
// in the value's own offset. The zero Timestamp (0001-01-01 00:00:00 UTC) stands for "unset".
#pragma once

#include <date/date.h>

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

namespace platform {

class Timestamp {
 public:
  using Duration = std::chrono::microseconds;
  using TimePoint = std::chrono::sys_time<Duration>;

  // The zero Timestamp.
  Timestamp() : instant_(ZeroInstant()) {}
  // A Timestamp at `instant`, read in UTC.
  explicit Timestamp(TimePoint instant) : instant_(instant) {}
  // A Timestamp at `instant`, read at `offset` east of UTC.
  Timestamp(TimePoint instant, std::chrono::seconds offset) : instant_(instant), offset_(offset) {}

  // FromUtc builds the instant at the given UTC wall-clock time.
  static Timestamp FromUtc(date::year_month_day day, std::chrono::hours h = {}, std::chrono::minutes m = {},
                           std::chrono::seconds s = {});
  // InLocalZone reads `instant` at the offset that the process's local time zone has then.
  static Timestamp InLocalZone(TimePoint instant);

  TimePoint instant() const { return instant_; }
  std::chrono::seconds offset() const { return offset_; }
  bool IsZero() const { return instant_ == ZeroInstant(); }

  // The wall-clock time as read at the Timestamp's own offset.
  date::local_time<Duration> Local() const {
    return date::local_time<Duration>{(instant_ + offset_).time_since_epoch()};
  }
  // The calendar date as read at the Timestamp's own offset.
  date::year_month_day Date() const;
  Timestamp ToUtc() const { return Timestamp(instant_); }

  // Comparison is by instant only, whatever the offsets.
  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.instant_ == b.instant_; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) { return a.instant_ <=> b.instant_; }

 private:
  static TimePoint ZeroInstant();
  TimePoint instant_;
  std::chrono::seconds offset_{0};
};

// LocalUtcOffset is the offset of the process's local time zone (TZ, else /etc/localtime) at `instant`.
std::chrono::seconds LocalUtcOffset(Timestamp::TimePoint instant);

// FormatRfc3339Utc writes the instant in UTC to whole seconds, as 2025-03-05T00:00:00Z.
std::string FormatRfc3339Utc(const Timestamp& t);

// Rfc3339Utc is the text FormatRfc3339Utc writes, held in place: a caller that keeps it in storage of its
// own makes no allocation for it.
class Rfc3339Utc {
 public:
  explicit Rfc3339Utc(const Timestamp& t);
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[40];  // room for the widest year (20 characters, an int64) and the 16 that follow it
  std::size_t size_;
};

}  // namespace platform
