#include "platform/schedule/sleeper.h"

#include <algorithm>
#include <chrono>

namespace platform::schedule {
namespace {
constexpr Timestamp::Duration kLongestNap = std::chrono::seconds(1);
}  // namespace

bool ClockSleeper::SleepUntil(Timestamp::TimePoint deadline, const Context& ctx) {
  while (!ctx.Done()) {
    const Timestamp::TimePoint now = clock_.Now().instant();
    if (now >= deadline) return true;
    // The deadline is the far end of time when nothing is planned; subtracting from `now` could overflow.
    const Timestamp::Duration nap = deadline - kLongestNap > now ? kLongestNap : deadline - now;
    if (ctx.WaitFor(nap)) return false;
  }
  return false;
}

ClockSleeper& ClockSleeper::System() {
  static ClockSleeper sleeper(SystemClock::Instance());
  return sleeper;
}

}  // namespace platform::schedule
