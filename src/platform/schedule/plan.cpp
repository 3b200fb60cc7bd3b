/*
 * Computes the next run by stepping through local days or by dividing elapsed time.
 */
#include "platform/schedule/plan.h"

namespace platform::schedule {

Timestamp::TimePoint NextDailyRun(const Zone& zone, std::chrono::seconds time_of_day, Timestamp::TimePoint now) {
  for (auto day = date::floor<date::days>(zone.ToLocal(now));; day += date::days{1}) {
    const Timestamp::TimePoint candidate = zone.ToInstant(LocalTime{day} + time_of_day);
    if (candidate > now) return candidate;
  }
}

Timestamp::TimePoint NextIntervalRun(Timestamp::TimePoint anchor, Timestamp::Duration interval,
                                     Timestamp::TimePoint now) {
  // Division truncates: 12 minutes after the anchor at interval 5 gives 2, so the run is at anchor
  // + 15.
  const auto elapsed_intervals = now < anchor ? 0 : (now - anchor) / interval;
  return anchor + (elapsed_intervals + 1) * interval;
}

}  // namespace platform::schedule
