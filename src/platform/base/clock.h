// Clock: the one way logic reads the current time, so tests can pin dates, zones and daylight-saving days.
#pragma once

#include <chrono>

#include "platform/base/timestamp.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Now is the current instant, read in the process's local zone.
  virtual Timestamp Now() const = 0;
};

// SystemClock reads the machine's clock.
class SystemClock final : public Clock {
 public:
  Timestamp Now() const override;
  // Instance is the process-wide system clock.
  static const SystemClock& Instance();
};

// FixedClock always reads one instant: for tests, and for tools that work as of a given time.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Timestamp now) : now_(now) {}
  Timestamp Now() const override { return now_; }

 private:
  Timestamp now_;
};

}  // namespace platform
