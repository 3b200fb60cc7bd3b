// Zone: a time zone from the system's zone database, or UTC.
//
// The scheduler reads wall-clock times such as "08:00 in Sydney" through a Zone, so that a daily job keeps
// its local time across daylight-saving changes. Zones come from the system's database (/usr/share/zoneinfo,
// kept current by the tzdata package); the service carries no zone data of its own. UTC needs no database,
// so it stays available as the fallback when a zone cannot be loaded:
//
//   platform::Result<Zone> sydney = LoadZone("Australia/Sydney");
//   Zone zone = sydney ? *sydney : Zone::Utc();
#pragma once

#include <date/date.h>

#include <string_view>

#include "platform/base/error.h"
#include "platform/base/timestamp.h"

namespace date {
class time_zone;
}  // namespace date

namespace platform::schedule {

using LocalTime = date::local_time<Timestamp::Duration>;

class Zone {
 public:
  // Utc is the zone without offset or daylight saving.
  static Zone Utc() { return Zone(nullptr); }

  // name is the zone's database name, such as "Australia/Sydney", or "UTC".
  std::string_view name() const;

  // ToLocal is the wall-clock time of the zone at `instant`.
  LocalTime ToLocal(Timestamp::TimePoint instant) const;

  // ToInstant is the instant at which the zone's wall clock reads `local`. A time that the clock skips when
  // daylight saving starts maps to the moment the clock jumps; a time that occurs twice when it ends maps
  // to its first occurrence.
  Timestamp::TimePoint ToInstant(LocalTime local) const;

 private:
  friend Result<Zone> LoadZone(std::string_view name);
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}
  const date::time_zone* tz_;  // null for UTC; database zones live as long as the process
};

// LoadZone finds `name` in the system's zone database and reads its rules; its error is the database's own
// text, such as "Australia/Nowhere not found in timezone database".
[[nodiscard]] Result<Zone> LoadZone(std::string_view name);

}  // namespace platform::schedule
