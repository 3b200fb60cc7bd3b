/*
 * Checks when a Context ends and who is told: by cancelling, by deadline, through a parent, or
 * when its canceller is destroyed. Cancellers and callback registrations act through their
 * lifetime, so the tests keep them in named variables even where they are not used again.
 */
#include "platform/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline().has_value());
}

TEST(Context, CancelEndsTheContextAndItsChildren) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, child_cancel] = Context::WithCancel(parent);
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { ++calls; });
  cancel.Cancel();
  ASSERT_TRUE(child.Done());
  EXPECT_TRUE(Is(*child.Err(), kErrCanceled));
  // The count is read straight after Cancel, so the callback must have run by the time that call
  // returns.
  EXPECT_EQ(calls.load(), 1);
  auto late = child.OnDone([&] { ++calls; });  // runs at once on an ended context
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, DeadlineEndsTheContextByItself) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  const auto start = Context::Clock::now();
  EXPECT_TRUE(ctx.WaitFor(5s));
  // The bound is loose enough for a slow machine, yet well under the 5s a missed deadline would
  // take.
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_TRUE(Is(*ctx.Err(), kErrDeadlineExceeded));
}

TEST(Context, ChildInheritsTheEarlierDeadline) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 10s);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
}

TEST(Context, WithdrawnCallbackNeverRuns) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool ran = false;
  {
    // Leaving the block destroys the registration, which withdraws the callback before the cancel.
    auto reg = ctx.OnDone([&] { ran = true; });
  }
  cancel.Cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, DestroyingTheCancellerEndsTheContext) {
  Context ctx = Context::Background();
  {
    auto [c, cancel] = Context::WithCancel(Context::Background());
    // The copy outlives the canceller, so its state can still be read after the block.
    ctx = c;
  }
  EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace platform
