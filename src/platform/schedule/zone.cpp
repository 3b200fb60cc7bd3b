#include "platform/schedule/zone.h"

#include <date/tz.h>

#include <exception>
#include <string>

namespace platform::schedule {

std::string_view Zone::name() const { return tz_ == nullptr ? std::string_view("UTC") : tz_->name(); }

LocalTime Zone::ToLocal(Timestamp::TimePoint instant) const {
  if (tz_ == nullptr) return LocalTime{instant.time_since_epoch()};
  return tz_->to_local(instant);
}

Timestamp::TimePoint Zone::ToInstant(LocalTime local) const {
  if (tz_ == nullptr) return Timestamp::TimePoint{local.time_since_epoch()};
  return tz_->to_sys(local, date::choose::earliest);
}

Result<Zone> LoadZone(std::string_view name) {
  try {
    const date::time_zone* tz = date::locate_zone(name);
    // A zone's rules are read on first use; reading them here keeps a broken zone file from surfacing
    // later as an exception in the middle of planning.
    (void)tz->get_info(date::sys_seconds{});
    return Zone(tz);
  } catch (const std::exception& e) {
    // Some of the library's texts end in a line feed, which would break the log line they end up in.
    std::string message = e.what();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return Fail(std::move(message));
  }
}

}  // namespace platform::schedule
