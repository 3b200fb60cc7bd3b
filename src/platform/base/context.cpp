/*
 * Contexts form a tree in which each child registers a callback on its parent's state. Cancelling,
 * a passed deadline and a parent's end all go through State::End, which records the first error,
 * wakes waiters and runs the callbacks, so an end spreads downwards. The state's mutex guards the
 * error and the callback bookkeeping but is released while a callback runs. Registrations withdraw
 * callbacks, waiting for one that is running on another thread.
 */
#include "platform/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

const Error kErrCanceled = Error::Sentinel("context canceled");
const Error kErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable ended;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Ids start at 1 because a running_id of 0 means that no callback is running.
  std::uint64_t next_id = 1;
  // The callback that is running now, so that withdrawing it can wait for it to finish.
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
  std::condition_variable callback_done;
  Registration parent_link;  // withdrawn when this state goes away
  std::uint64_t timer_id = 0;

  void End(const Error& why);
};

namespace {

// DeadlineTimer ends contexts whose deadline has passed: one thread for the whole process, started on
// first use, holding only weak references so that a finished operation's context is not kept alive.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit; its thread never stops
    return *timer;
  }

  std::uint64_t Add(Context::Clock::time_point at, std::weak_ptr<Context::State> state) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    // The id in the key keeps contexts with equal deadlines apart. The wake-up matters when this
    // deadline is earlier than the one the thread is waiting for.
    queue_.emplace(std::make_pair(at, id), std::move(state));
    wake_.notify_one();
    return id;
  }

  void Remove(Context::Clock::time_point at, std::uint64_t id) {
    std::lock_guard lock(mu_);
    // Removing an entry that has already fired does nothing. The thread needs no wake-up: at worst
    // it wakes at the old time and looks at the queue again.
    queue_.erase(std::make_pair(at, id));
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be removed while this thread waits, and the wait reads the time on waking.
      const Context::Clock::time_point at = first->first.first;
      if (Context::Clock::now() < at) {
        wake_.wait_until(lock, at);
        continue;
      }
      std::weak_ptr<Context::State> weak = std::move(first->second);
      queue_.erase(first);
      // End runs callbacks, and one that cancels a context with a deadline comes back into Remove,
      // which takes this mutex; holding it here would deadlock.
      lock.unlock();
      if (auto state = weak.lock()) state->End(kErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::pair<Context::Clock::time_point, std::uint64_t>, std::weak_ptr<Context::State>> queue_;
  std::uint64_t next_id_ = 1;
};

}  // namespace

void Context::State::End(const Error& why) {
  std::unique_lock lock(mu);
  // The first reason stands. A later call returns at once, even while the first is still running
  // callbacks.
  if (err) return;
  err = why;
  ended.notify_all();
  while (!callbacks.empty()) {
    // Callbacks leave the map one at a time, in order of registration, since the running one may
    // withdraw others while the lock is released. The extracted node keeps the function alive
    // during its call.
    auto node = callbacks.extract(callbacks.begin());
    running_id = node.key();
    running_thread = std::this_thread::get_id();
    lock.unlock();
    node.mapped()();
    lock.lock();
    running_id = 0;
    callback_done.notify_all();
  }
}

Context Context::Background() { return Context(nullptr); }

std::pair<Context, Context::Canceller> Context::MakeChild(const Context& parent,
                                                          std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  if (auto parent_deadline = parent.Deadline()) {
    // A child never outlasts its parent: with 50 ms left on the parent and 100 ms asked for, the
    // child gets 50 ms.
    deadline = deadline ? std::min(*deadline, *parent_deadline) : *parent_deadline;
  }
  state->deadline = deadline;
  // The callback holds weak references because the child's parent_link already owns the parent's
  // state; a strong one back to the child would form a cycle and leak both.
  std::weak_ptr<State> weak = state;
  std::weak_ptr<State> weak_parent = parent.state_;
  // If the parent has already ended, the callback runs inside this call and the child starts out
  // ended with the parent's error.
  state->parent_link = parent.OnDone([weak, weak_parent] {
    auto child = weak.lock();
    auto parent_state = weak_parent.lock();
    if (!child || !parent_state) return;
    std::optional<Error> why;
    {
      std::lock_guard lock(parent_state->mu);
      why = parent_state->err;
    }
    child->End(why.value_or(kErrCanceled));
  });
  if (deadline) {
    state->timer_id = DeadlineTimer::Get().Add(*deadline, weak);
  }
  return {Context(state), Canceller(state)};
}

std::pair<Context, Context::Canceller> Context::WithCancel(const Context& parent) {
  return MakeChild(parent, std::nullopt);
}

std::pair<Context, Context::Canceller> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return MakeChild(parent, deadline);
}

std::pair<Context, Context::Canceller> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return MakeChild(parent, Clock::now() + timeout);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;  // set before the context is shared, never changed
}

bool Context::WaitFor(Clock::duration timeout) const {
  // Background has no state to wait on, so this sleeps for the whole timeout.
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->ended.wait_for(lock, timeout, [&] { return state_->err.has_value(); });
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return Registration();
  std::unique_lock lock(state_->mu);
  if (state_->err) {
    // The function may lock this same state, as the callback from MakeChild does to read the
    // error, so the mutex must be free before the call.
    lock.unlock();
    fn();
    return Registration();
  }
  const std::uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return Registration(state_, id);
}

Context::Canceller& Context::Canceller::operator=(Canceller&& other) noexcept {
  if (this != &other) {
    // The context held until now ends before the new one is taken over, just as if this canceller
    // had been destroyed.
    Cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Context::Canceller::~Canceller() { Cancel(); }

void Context::Canceller::Cancel() {
  if (!state_) return;
  // Moving the pointer out makes a second Cancel do nothing, and the local copy keeps the state
  // alive through End.
  auto state = std::move(state_);
  state->End(kErrCanceled);
  // Without this the queue would keep the entry until its deadline came. A timer_id other than 0
  // implies that a deadline is set, so the dereference holds.
  if (state->timer_id != 0) DeadlineTimer::Get().Remove(*state->deadline, state->timer_id);
}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  // This withdraws a callback that has not started. One already running has left the map, so the
  // wait below covers it, except on its own thread, where it would wait for itself forever.
  state_->callbacks.erase(id_);
  // A callback that is running on another thread must finish before its captures may go away.
  state_->callback_done.wait(
      lock, [&] { return state_->running_id != id_ || state_->running_thread == std::this_thread::get_id(); });
  // The mutex lives in the state, and the reset may drop the last owner, so it must be unlocked
  // first.
  lock.unlock();
  state_.reset();
  id_ = 0;
}

}  // namespace platform
