// Calendar dates and wall-clock times as texts and wire formats carry them, before they are Timestamps.
//
// Every reader of a date-time (the database's DATETIME texts, HTTP dates, the client library's time
// structures) fills a CivilTime and turns it into a Timestamp here, so that range checks and the arithmetic
// of days and months live in one place.
//
//   platform::Result<platform::Timestamp> t = platform::ParseDateTime("2025-03-05 14:07:09.25");
//   // t->Date() == 2025-03-05, read in UTC
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/base/timestamp.h"

namespace platform {

struct CivilTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  Timestamp::Duration subsecond{};

  // Valid reports whether the fields name a day of the calendar and a time of day. Second 60, the leap
  // second that Internet date formats allow, is valid.
  [[nodiscard]] bool Valid() const;

  // ToUtc gives the instant at which UTC reads these fields. Fields beyond their range carry into the next
  // larger one, so a leap second reads as the first second of the next minute and a day 0 as the last day
  // of the month before (a database outside strict mode stores such dates).
  [[nodiscard]] Timestamp ToUtc() const;
};

// ParseDateTime reads "YYYY-MM-DD hh:mm:ss", optionally followed by a fraction of a second after "." or ","
// (digits past the sixth are dropped), as the database prints DATETIME values, and gives that time in UTC.
// Anything else, or fields that name no real date and time, is refused.
[[nodiscard]] Result<Timestamp> ParseDateTime(std::string_view text);

}  // namespace platform
