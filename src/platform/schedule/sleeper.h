// Sleeper: how the scheduler waits for the next planned instant of its clock.
//
// Waiting is kept apart from planning so that tests can drive the scheduler with a clock of their own and
// step from one planned instant to the next without sleeping for real.
#pragma once

#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/timestamp.h"

namespace platform::schedule {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // SleepUntil blocks until the clock reads `deadline` or later (true) or until `ctx` ends first (false).
  virtual bool SleepUntil(Timestamp::TimePoint deadline, const Context& ctx) = 0;
};

// ClockSleeper sleeps on the machine's steady clock but compares against `clock`, waking at least once a
// second, so a clock that is set forward (or a machine that resumes from suspend) is noticed promptly.
class ClockSleeper final : public Sleeper {
 public:
  explicit ClockSleeper(const Clock& clock) : clock_(clock) {}
  bool SleepUntil(Timestamp::TimePoint deadline, const Context& ctx) override;

  // System is the process-wide sleeper on the system clock.
  static ClockSleeper& System();

 private:
  const Clock& clock_;
};

}  // namespace platform::schedule
