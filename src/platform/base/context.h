// Context: cancellation and deadlines that travel with an operation.
//
// A Context is cheap to copy and safe to share between threads. It ends when it is cancelled, when its
// deadline passes or when its parent ends; after that Err() tells why (kErrCanceled or
// kErrDeadlineExceeded). Code that blocks (a database statement, a socket read) registers OnDone to be
// woken promptly:
//
//   auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 100ms);
//   platform::Context::Registration reg = ctx.OnDone([&] { socket.cancel(); });
//   ...
//   if (auto err = ctx.Err()) return Fail(*err);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/error.h"

namespace platform {

// kErrCanceled is the error of a context that was cancelled.
extern const Error kErrCanceled;
// kErrDeadlineExceeded is the error of a context whose deadline passed.
extern const Error kErrDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  class Canceller;
  class Registration;

  // Background never ends and has no deadline.
  static Context Background();
  // WithCancel gives a child of `parent` that also ends when the returned Canceller cancels or is destroyed.
  static std::pair<Context, Canceller> WithCancel(const Context& parent);
  // WithDeadline gives a child that also ends at `deadline` (the earlier of it and the parent's).
  static std::pair<Context, Canceller> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, Canceller> WithTimeout(const Context& parent, Clock::duration timeout);

  // Done reports whether the context has ended.
  bool Done() const;
  // Err is why the context ended, or nothing while it lives.
  std::optional<Error> Err() const;
  // Deadline is the instant at which the context ends by itself, if it has one.
  std::optional<Clock::time_point> Deadline() const;
  // WaitFor blocks until the context ends or `timeout` passes; it reports whether the context ended.
  bool WaitFor(Clock::duration timeout) const;

  // OnDone runs `fn` once when the context ends, on the thread that ends it (at once, here, when it has
  // already ended). Destroying the Registration before then withdraws `fn`; once destroyed, `fn` is not
  // running and will not run.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, Canceller> MakeChild(const Context& parent, std::optional<Clock::time_point> deadline);
  std::shared_ptr<State> state_;  // null for Background
};

// Canceller ends its context with kErrCanceled when Cancel is called or when it is destroyed.
class Context::Canceller {
 public:
  Canceller() = default;
  Canceller(Canceller&&) noexcept = default;
  Canceller& operator=(Canceller&& other) noexcept;
  ~Canceller();
  void Cancel();

 private:
  friend class Context;
  explicit Canceller(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  ~Registration();

 private:
  friend class Context;
  Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void Reset();
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace platform
