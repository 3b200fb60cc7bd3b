/*
 * Turns each registered job into an entry with a function that plans its next due instant, then
 * has one thread sleep until the earliest of them and launch what is due. Registration has to come
 * before Start, which fixes the start instant and the first due times and hands the entries to
 * that thread. Each run gets a detached thread that shares only the job and the run counter, and
 * Drain waits on that counter.
 */
#include "platform/schedule/scheduler.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/base/text.h"
#include "platform/log/log.h"
#include "platform/schedule/plan.h"

namespace platform::schedule {

Scheduler::Scheduler(Zone zone, const Clock& clock, Sleeper& sleeper)
    : zone_(zone), clock_(clock), sleeper_(sleeper), stop_(Context::WithCancel(Context::Background())) {}

Scheduler::Scheduler(Zone zone) : Scheduler(zone, SystemClock::Instance(), ClockSleeper::System()) {}

Scheduler::~Scheduler() { Stop(); }

Status Scheduler::EveryDayAt(int hour, int minute, int second, Job job) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return Fail("time of day out of range");
  }
  const std::chrono::seconds time_of_day =
      std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  return Register(
      std::move(job),
      [zone = zone_, time_of_day](Timestamp::TimePoint, Timestamp::TimePoint now) {
        return NextDailyRun(zone, time_of_day, now);
      },
      /*run_at_start=*/false);
}

Status Scheduler::EveryMinutes(int minutes, Job job, bool run_at_start) {
  if (minutes <= 0) return Fail("interval must be at least one minute");
  const Timestamp::Duration interval = std::chrono::minutes(minutes);
  return Register(
      std::move(job),
      [interval](Timestamp::TimePoint start, Timestamp::TimePoint now) {
        return NextIntervalRun(start, interval, now);
      },
      run_at_start);
}

Status Scheduler::Register(Job job, NextAfter next_after, bool run_at_start) {
  std::lock_guard lock(mu_);
  if (started_) return Fail("scheduler already started");
  entries_.push_back(Entry{std::make_shared<const Job>(std::move(job)), std::move(next_after), run_at_start, {}});
  return {};
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  start_ = clock_.Now().instant();
  // A job that runs at start is due at once, so the loop's first pass launches it.
  for (Entry& entry : entries_) entry.due = entry.run_at_start ? start_ : entry.next_after(start_, start_);
  thread_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  std::lock_guard lock(mu_);
  // Cancelling comes before the join, because the loop returns only when SleepUntil gives false.
  // Loop never takes mu_, so joining while holding it cannot deadlock.
  stop_.second.Cancel();
  if (thread_.joinable()) thread_.join();
}

bool Scheduler::Drain(std::chrono::steady_clock::time_point deadline) {
  Stop();
  std::unique_lock lock(in_progress_->mu);
  return in_progress_->ended.wait_until(lock, deadline, [&] { return in_progress_->runs == 0; });
}

void Scheduler::Loop() {
  while (true) {
    const Timestamp::TimePoint now = clock_.Now().instant();
    // With no entries this stays at the maximum, so the loop sleeps until it is cancelled.
    Timestamp::TimePoint wake = Timestamp::TimePoint::max();
    for (Entry& entry : entries_) {
      if (entry.due <= now) {
        Launch(entry.job);
        // Planning from now, not from the old due time, drops missed runs: a one-minute job
        // started at 10:00, due at 10:01 and seen at 10:05:30, runs once and is next due at 10:06.
        entry.due = entry.next_after(start_, now);
      }
      wake = std::min(wake, entry.due);
    }
    if (!sleeper_.SleepUntil(wake, stop_.first)) return;
  }
}

void Scheduler::Launch(const std::shared_ptr<const Job>& job) {
  const auto ended = [](InProgress& in_progress) {
    std::lock_guard lock(in_progress.mu);
    if (--in_progress.runs == 0) in_progress.ended.notify_all();
  };
  {
    // The run is counted before its thread exists, so Drain cannot see zero while a launched run
    // has yet to begin.
    std::lock_guard lock(in_progress_->mu);
    ++in_progress_->runs;
  }
  try {
    std::thread([job, in_progress = in_progress_, ended] {
      // A run reports its own failures; an exception that escapes it is a fault of the job, logged so that it
      // is seen, and the schedule goes on regardless.
      try {
        (*job)();
      } catch (const std::exception& e) {
        log::Printf("Scheduled job failed: {}", OneLine(e.what()));
      } catch (...) {
        log::Print("Scheduled job failed: unknown exception");
      }
      ended(*in_progress);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be had for this run: it is lost, and the job's next run is planned as usual.
    ended(*in_progress_);
  }
}

}  // namespace platform::schedule
