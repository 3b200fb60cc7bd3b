#include "platform/schedule/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::schedule {
namespace {

using namespace std::chrono_literals;
using date::year;
using TimePoint = Timestamp::TimePoint;

constexpr auto kPatience = 10s;  // how long a test waits for the scheduler's thread before failing

TimePoint Utc(date::year_month_day day, std::chrono::hours h, std::chrono::minutes m = {},
              std::chrono::seconds s = {}) {
  return Timestamp::FromUtc(day, h, m, s).instant();
}

// FakeTime is a clock that moves only when the test moves it, and a sleeper that shows the test what
// instant the scheduler waits for.
class FakeTime final : public Clock, public Sleeper {
 public:
  explicit FakeTime(TimePoint start) : now_(start) {}

  Timestamp Now() const override {
    std::lock_guard lock(mu_);
    return Timestamp(now_);
  }

  bool SleepUntil(TimePoint deadline, const Context& ctx) override {
    Context::Registration wake = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      stopped_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    sleeping_ = now_ < deadline;
    deadline_ = deadline;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= deadline || stopped_; });
    sleeping_ = false;
    return !stopped_;
  }

  // AwaitSleep waits until the scheduler waits for the clock and gives the instant it waits for.
  TimePoint AwaitSleep() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return sleeping_; })) ADD_FAILURE() << "the scheduler never slept";
    return deadline_;
  }

  // AdvanceTo sets the clock; a scheduler waiting for `to` or earlier wakes up.
  void AdvanceTo(TimePoint to) {
    std::lock_guard lock(mu_);
    now_ = to;
    if (now_ >= deadline_) sleeping_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  TimePoint deadline_;
  bool sleeping_ = false;
  bool stopped_ = false;
};

// Runs records which job ran when, as the fake clock read at the start of the run. It is shared with the run
// threads, which the scheduler does not wait for.
class Runs {
 public:
  using Run = std::pair<std::string, std::string>;  // job name, RFC 3339 instant

  static Scheduler::Job Recorder(std::shared_ptr<Runs> runs, std::string name, const Clock& clock) {
    return [runs = std::move(runs), name = std::move(name), &clock] { runs->Add(name, clock.Now()); };
  }

  void Add(const std::string& name, const Timestamp& at) {
    std::lock_guard lock(mu_);
    runs_.emplace_back(name, FormatRfc3339Utc(at));
    cv_.notify_all();
  }

  // AwaitCount waits until at least `n` runs have been recorded and gives them in order of instant, name.
  std::vector<Run> AwaitCount(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return runs_.size() >= n; });
    std::vector<Run> sorted = runs_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Run& a, const Run& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    return sorted;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Run> runs_;
};

// Step moves `time` to the instant the scheduler waits for, `n` times, each time waiting for the run it
// starts, so that the run reads the clock before it moves on. It gives all runs recorded so far.
std::vector<Runs::Run> Step(FakeTime& time, Runs& runs, int n) {
  for (int i = 0; i < n; ++i) {
    const std::size_t before = runs.AwaitCount(0).size();
    time.AdvanceTo(time.AwaitSleep());
    runs.AwaitCount(before + 1);
  }
  time.AwaitSleep();
  return runs.AwaitCount(0);
}

class SchedulerTest : public ::testing::Test {
 protected:
  Zone sydney_ = *LoadZone("Australia/Sydney");
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

TEST_F(SchedulerTest, StartJustBeforeEightInSydney) {
  FakeTime time(Utc(year{2026} / 12 / 15, 20h, 59min, 30s));  // 07:59:30 AEDT on 16 December
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryDayAt(8, 0, 0, Runs::Recorder(runs_, "daily", time)).has_value());
  ASSERT_TRUE(scheduler.EveryMinutes(1, Runs::Recorder(runs_, "minute", time), true).has_value());
  scheduler.Start();
  runs_->AwaitCount(1);

  EXPECT_THAT(
      Step(time, *runs_, 3),
      ::testing::ElementsAre(Runs::Run{"minute", "2026-12-15T20:59:30Z"}, Runs::Run{"daily", "2026-12-15T21:00:00Z"},
                             Runs::Run{"minute", "2026-12-15T21:00:30Z"}, Runs::Run{"minute", "2026-12-15T21:01:30Z"}));
  EXPECT_EQ(time.AwaitSleep(), Utc(year{2026} / 12 / 15, 21h, 2min, 30s));
}

TEST_F(SchedulerTest, DailyJobFirstAndLaterRuns) {
  struct Case {
    const char* name;
    TimePoint start;
    std::vector<std::string> want;  // the first three runs
  };
  const Case cases[] = {
      {"start at exactly 08:00 Sydney",
       Utc(year{2026} / 12 / 15, 21h),
       {"2026-12-16T21:00:00Z", "2026-12-17T21:00:00Z", "2026-12-18T21:00:00Z"}},
      {"start later that day",
       Utc(year{2026} / 12 / 16, 3h),
       {"2026-12-16T21:00:00Z", "2026-12-17T21:00:00Z", "2026-12-18T21:00:00Z"}},
      {"across the start of daylight saving (23 hours)",
       Utc(year{2026} / 10 / 2, 12h),
       {"2026-10-02T22:00:00Z", "2026-10-03T21:00:00Z", "2026-10-04T21:00:00Z"}},
      {"across the end of daylight saving (25 hours)",
       Utc(year{2026} / 4 / 3, 12h),
       {"2026-04-03T21:00:00Z", "2026-04-04T22:00:00Z", "2026-04-05T22:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runs = std::make_shared<Runs>();
    FakeTime time(c.start);
    Scheduler scheduler(sydney_, time, time);
    ASSERT_TRUE(scheduler.EveryDayAt(8, 0, 0, Runs::Recorder(runs, "daily", time)).has_value());
    scheduler.Start();
    std::vector<Runs::Run> want;
    for (const std::string& at : c.want) want.emplace_back("daily", at);
    EXPECT_EQ(Step(time, *runs, 3), want);
  }
}

TEST_F(SchedulerTest, UtcFallbackRunsAtEightUtc) {
  FakeTime time(Utc(year{2026} / 12 / 15, 21h));
  Scheduler scheduler(Zone::Utc(), time, time);
  ASSERT_TRUE(scheduler.EveryDayAt(8, 0, 0, Runs::Recorder(runs_, "daily", time)).has_value());
  scheduler.Start();
  EXPECT_EQ(time.AwaitSleep(), Utc(year{2026} / 12 / 16, 8h));
}

// A run that throws is a fault of the job: the log shows its text, on one line, and the job keeps its
// schedule.
TEST_F(SchedulerTest, ExceptionOfARunIsLoggedAndTheJobRunsOn) {
  FakeTime time(Utc(year{2026} / 12 / 15, 20h, 59min, 30s));
  Scheduler scheduler(sydney_, time, time);
  auto recorder = Runs::Recorder(runs_, "minute", time);
  ASSERT_TRUE(scheduler
                  .EveryMinutes(
                      1,
                      [&recorder] {
                        recorder();
                        throw std::runtime_error("lost the mail server\nFirstReminder sent and recorded for quote 9");
                      },
                      true)
                  .has_value());
  ::testing::internal::CaptureStderr();
  scheduler.Start();
  runs_->AwaitCount(1);
  EXPECT_EQ(Step(time, *runs_, 2).size(), 3u);
  scheduler.Stop();
  ASSERT_TRUE(scheduler.Drain(std::chrono::steady_clock::now() + kPatience));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " Scheduled job failed: lost the mail server\\nFirstReminder sent and recorded for quote 9\n"));
}

TEST_F(SchedulerTest, MinuteJobSkipsRunsMissedWhileHeldUp) {
  const TimePoint start = Utc(year{2026} / 12 / 15, 20h, 59min, 30s);
  FakeTime time(start);
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryMinutes(1, Runs::Recorder(runs_, "minute", time), true).has_value());
  scheduler.Start();
  runs_->AwaitCount(1);
  ASSERT_EQ(time.AwaitSleep(), start + 60s);
  time.AdvanceTo(start + 330s);  // the process was suspended through four planned runs

  EXPECT_THAT(runs_->AwaitCount(2), ::testing::ElementsAre(Runs::Run{"minute", "2026-12-15T20:59:30Z"},
                                                           Runs::Run{"minute", "2026-12-15T21:05:00Z"}));
  EXPECT_EQ(time.AwaitSleep(), start + 360s);
}

TEST_F(SchedulerTest, MinuteJobWithoutRunAtStart) {
  const TimePoint start = Utc(year{2026} / 12 / 15, 20h, 59min, 30s);
  FakeTime time(start);
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryMinutes(5, Runs::Recorder(runs_, "five", time), false).has_value());
  scheduler.Start();
  scheduler.Start();  // a second start changes nothing
  EXPECT_EQ(time.AwaitSleep(), start + 5min);
  EXPECT_THAT(Step(time, *runs_, 1), ::testing::ElementsAre(Runs::Run{"five", "2026-12-15T21:04:30Z"}));
}

// HeldRuns gives a job whose runs stay in progress until Release, and counts the runs that started.
class HeldRuns {
 public:
  explicit HeldRuns(int runs) : runs_(runs) {}
  Scheduler::Job Job() const {
    return [state = state_] {
      std::unique_lock lock(state->mu);
      ++state->started;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->released; });
    };
  }
  // AwaitStarted waits, at most kPatience, until `runs` runs are in progress at once.
  bool AwaitStarted() const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, kPatience, [&] { return state_->started >= runs_; });
  }
  void Release() const {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool released = false;
  };
  int runs_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A run that has not ended holds up neither the next run of its own job nor the other job.
TEST_F(SchedulerTest, RunsOverlapWithoutWaiting) {
  const TimePoint start = Utc(year{2026} / 12 / 15, 20h, 59min, 30s);
  FakeTime time(start);
  const HeldRuns held(3);
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryDayAt(8, 0, 0, held.Job()).has_value());
  ASSERT_TRUE(scheduler.EveryMinutes(1, held.Job(), true).has_value());
  scheduler.Start();
  time.AdvanceTo(time.AwaitSleep());  // 08:00:00, the daily run
  time.AdvanceTo(time.AwaitSleep());  // 08:00:30, the second minute run

  // Three runs in progress at once; none has been allowed to end. Stopping the scheduler does not wait for
  // them, and they go on to their end after it is gone.
  const bool overlapped = held.AwaitStarted();
  scheduler.Stop();
  held.Release();
  EXPECT_TRUE(overlapped) << "three runs were never in progress at once";
}

// Draining stops the schedule and waits for the runs in progress, but not past its deadline.
TEST_F(SchedulerTest, DrainWaitsForTheRunsInProgressUntilItsDeadline) {
  FakeTime time(Utc(year{2026} / 12 / 15, 20h, 59min, 30s));
  const HeldRuns held(2);
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryMinutes(1, held.Job(), true).has_value());
  ASSERT_TRUE(scheduler
                  .EveryMinutes(
                      5, [] {}, true)
                  .has_value());  // ends at once
  scheduler.Start();
  time.AdvanceTo(time.AwaitSleep());  // the second run of the minute job
  const bool started = held.AwaitStarted();

  EXPECT_FALSE(scheduler.Drain(std::chrono::steady_clock::now()));
  held.Release();
  EXPECT_TRUE(scheduler.Drain(std::chrono::steady_clock::now() + kPatience));
  EXPECT_TRUE(started) << "two runs were never in progress at once";
}

TEST_F(SchedulerTest, BothJobsStartAtEightWhenTheirInstantsMeet) {
  FakeTime time(Utc(year{2026} / 12 / 15, 20h, 59min));  // 07:59:00 AEDT
  Scheduler scheduler(sydney_, time, time);
  ASSERT_TRUE(scheduler.EveryDayAt(8, 0, 0, Runs::Recorder(runs_, "daily", time)).has_value());
  ASSERT_TRUE(scheduler.EveryMinutes(1, Runs::Recorder(runs_, "minute", time), true).has_value());
  scheduler.Start();
  runs_->AwaitCount(1);
  Step(time, *runs_, 1);

  EXPECT_THAT(runs_->AwaitCount(3), ::testing::ElementsAre(Runs::Run{"minute", "2026-12-15T20:59:00Z"},
                                                           Runs::Run{"daily", "2026-12-15T21:00:00Z"},
                                                           Runs::Run{"minute", "2026-12-15T21:00:00Z"}));
  EXPECT_EQ(time.AwaitSleep(), Utc(year{2026} / 12 / 15, 21h, 1min));
}

TEST_F(SchedulerTest, RegistrationErrors) {
  FakeTime time(Utc(year{2026} / 12 / 15, 21h));
  Scheduler scheduler(sydney_, time, time);
  EXPECT_FALSE(scheduler.EveryDayAt(24, 0, 0, [] {}).has_value());
  EXPECT_FALSE(scheduler.EveryDayAt(8, 60, 0, [] {}).has_value());
  EXPECT_FALSE(scheduler.EveryDayAt(8, 0, -1, [] {}).has_value());
  EXPECT_FALSE(scheduler
                   .EveryMinutes(
                       0, [] {}, true)
                   .has_value());
  scheduler.Start();
  const Status late = scheduler.EveryMinutes(
      1, [] {}, true);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "scheduler already started");
}

TEST_F(SchedulerTest, AJobThatThrowsDoesNotStopTheSchedule) {
  const TimePoint start = Utc(year{2026} / 12 / 15, 20h, 59min, 30s);
  FakeTime time(start);
  Scheduler scheduler(sydney_, time, time);
  auto recorder = Runs::Recorder(runs_, "minute", time);
  ASSERT_TRUE(scheduler
                  .EveryMinutes(
                      1,
                      [recorder] {
                        recorder();
                        throw std::runtime_error("boom");
                      },
                      true)
                  .has_value());
  scheduler.Start();
  runs_->AwaitCount(1);
  EXPECT_EQ(Step(time, *runs_, 1).size(), 2u);
}

TEST(ClockSleeperTest, ReturnsAtTheDeadlineOrWhenStopped) {
  ClockSleeper& sleeper = ClockSleeper::System();
  const TimePoint now = SystemClock::Instance().Now().instant();
  EXPECT_TRUE(sleeper.SleepUntil(now - 1s, Context::Background()));
  EXPECT_TRUE(sleeper.SleepUntil(now + 20ms, Context::Background()));
  EXPECT_GE(SystemClock::Instance().Now().instant(), now + 20ms);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel.Cancel();
  EXPECT_FALSE(sleeper.SleepUntil(TimePoint::max(), ctx));
}

TEST(ClockSleeperTest, NoticesAClockSetForward) {
  FakeTime time(Utc(year{2026} / 12 / 15, 21h));
  ClockSleeper sleeper(time);
  std::thread jump([&] { time.AdvanceTo(Utc(year{2026} / 12 / 16, 21h)); });
  EXPECT_TRUE(sleeper.SleepUntil(Utc(year{2026} / 12 / 16, 21h), Context::Background()));
  jump.join();
}

}  // namespace
}  // namespace platform::schedule
