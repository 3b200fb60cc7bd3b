// Planning: when a scheduled job runs next, as pure functions of "now".
//
// The scheduler asks these after every run, so they decide what happens when the process was held up
// (suspended, or its clock set forward): the next run is always the first planned instant after "now", so
// runs that were missed meanwhile are skipped rather than made up one after another.
#pragma once

#include <chrono>

#include "platform/base/timestamp.h"
#include "platform/schedule/zone.h"

namespace platform::schedule {

// NextDailyRun is the first instant after `now` (strictly) at which the wall clock of `zone` reads
// `time_of_day` past midnight. Days are the zone's calendar days, so across a daylight-saving change two
// runs are 23 or 25 hours apart.
[[nodiscard]] Timestamp::TimePoint NextDailyRun(const Zone& zone, std::chrono::seconds time_of_day,
                                                Timestamp::TimePoint now);

// NextIntervalRun is the first instant after `now` (strictly) of the series anchor + k * interval, k >= 1.
// The series stays anchored at the start, not at the clock's whole minutes. `interval` must be positive.
[[nodiscard]] Timestamp::TimePoint NextIntervalRun(Timestamp::TimePoint anchor, Timestamp::Duration interval,
                                                   Timestamp::TimePoint now);

}  // namespace platform::schedule
