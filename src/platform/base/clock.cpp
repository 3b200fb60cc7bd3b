/*
 * Reads the system clock, cut to Timestamp's own resolution, and gives it in the local zone.
 */
#include "platform/base/clock.h"

namespace platform {

Timestamp SystemClock::Now() const {
  return Timestamp::InLocalZone(std::chrono::time_point_cast<Timestamp::Duration>(std::chrono::system_clock::now()));
}

const SystemClock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace platform
