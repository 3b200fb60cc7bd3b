// Scheduler: runs jobs at a wall-clock time every day in a zone, and every N minutes.
//
// Each run starts on a thread of its own and the scheduler goes straight on: it never waits for a run,
// never skips or queues one because another is still going, and sets no limit on how many overlap. A job
// that must not run twice at once has to see to that itself. A run's outcome is the job's own business; an
// exception that escapes a run is logged ("Scheduled job failed: <text>") and the job keeps its schedule.
//
//   Scheduler scheduler(zone);
//   if (auto s = scheduler.EveryDayAt(8, 0, 0, check); !s) ...
//   if (auto s = scheduler.EveryMinutes(1, check, /*run_at_start=*/true); !s) ...
//   scheduler.Start();  // returns at once; keep `scheduler` alive for as long as the jobs should run
//
// The plan lives in memory only. When the whole process was held up past a run's instant (suspended, or
// its clock set forward), the overdue run starts once on waking and the runs missed meanwhile are skipped:
// the next run is the first planned instant after that (see plan.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/timestamp.h"
#include "platform/schedule/sleeper.h"
#include "platform/schedule/zone.h"

namespace platform::schedule {

class Scheduler {
 public:
  using Job = std::function<void()>;

  // Scheduler plans in `zone` by `clock` and waits with `sleeper`; both must outlive it.
  Scheduler(Zone zone, const Clock& clock, Sleeper& sleeper);
  // Scheduler on the system clock.
  explicit Scheduler(Zone zone);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Destroying the scheduler stops it; runs already started go on to their end.
  ~Scheduler();

  // EveryDayAt registers `job` to run each day at hour:minute:second on the zone's wall clock, first at the
  // next such instant after Start. Jobs are registered before Start.
  [[nodiscard]] Status EveryDayAt(int hour, int minute, int second, Job job);
  // EveryMinutes registers `job` to run every `minutes` minutes counted from Start, and at Start itself
  // when `run_at_start` is set.
  [[nodiscard]] Status EveryMinutes(int minutes, Job job, bool run_at_start);

  // Start plans every job from the clock's current instant and runs the scheduler on a thread of its own;
  // it returns at once. Starting a scheduler that was already started does nothing.
  void Start();
  // Stop ends the scheduler's thread; runs already started go on to their end. A stopped scheduler stays
  // stopped.
  void Stop();
  // Drain stops the scheduler and then waits until the runs in progress have ended or `deadline` has
  // passed; it tells whether they all ended. This is how a process that stops lets its runs finish.
  [[nodiscard]] bool Drain(std::chrono::steady_clock::time_point deadline);

 private:
  // NextAfter plans a job's run after `now`; `start` is the instant the scheduler started.
  using NextAfter = std::function<Timestamp::TimePoint(Timestamp::TimePoint start, Timestamp::TimePoint now)>;

  struct Entry {
    std::shared_ptr<const Job> job;  // shared with every run thread, which may outlive the scheduler
    NextAfter next_after;
    bool run_at_start;
    Timestamp::TimePoint due;
  };

  // InProgress counts the runs that have not ended; shared with the run threads, which may outlive the
  // scheduler.
  struct InProgress {
    std::mutex mu;
    std::condition_variable ended;
    int runs = 0;
  };

  Status Register(Job job, NextAfter next_after, bool run_at_start);
  void Loop();
  void Launch(const std::shared_ptr<const Job>& job);

  const Zone zone_;
  const Clock& clock_;
  Sleeper& sleeper_;
  std::pair<Context, Context::Canceller> stop_;  // the scheduler's thread runs until this is cancelled
  std::mutex mu_;                                // guards started_, thread_ and, until the start, entries_
  bool started_ = false;
  std::vector<Entry> entries_;  // after the start, touched only by thread_
  Timestamp::TimePoint start_;
  std::thread thread_;
  const std::shared_ptr<InProgress> in_progress_ = std::make_shared<InProgress>();
};

}  // namespace platform::schedule
