/*
 * Exercises the cancellation context. Cancellation flows from a parent to the contexts derived
 * from it, never back up, and a deadline cancels through a timer. SleepFor returns early with the
 * context's error, an OnCancel registration ends when its handle goes, and values are found
 * through derived contexts. Background is shared and is never done.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Cancelling a child leaves its parent running. Cancelling the parent reaches a child derived
// earlier, whose error then matches ErrCanceled.
TEST(ContextTest, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancelParent] = core::WithCancel(core::Context::Background());
  auto [child, cancelChild] = core::WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  auto [child2, cancel2] = core::WithCancel(parent);
  cancelParent();
  EXPECT_TRUE(child2.Done());
  EXPECT_EQ(child2.Err()->message(), "context canceled");
  EXPECT_TRUE(core::Is(*child2.Err(), core::ErrCanceled));
  EXPECT_FALSE(core::Context::Background().Done());
}

// The 20ms timeout is far shorter than the 5s sleep, so SleepFor returns the deadline error. The
// callback runs on the timer's side, which is why its flag is awaited rather than read at once.
TEST(ContextTest, DeadlineFiresCallbacksFromTimer) {
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 20ms);
  std::atomic<bool> fired{false};
  auto reg = ctx.OnCancel([&] { fired = true; });
  auto status = core::SleepFor(ctx, 5s);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "context deadline exceeded");
  EXPECT_TRUE(test_support::WaitUntil([&] { return fired.load(); }));
  ASSERT_TRUE(ctx.Deadline().has_value());
}

TEST(ContextTest, SleepIsWokenFromAnotherThread) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // The cancel comes once this thread waits in the sleep.
  std::thread t([c = cancel, sleeper = test_support::ThreadId()] {
    (void)test_support::WaitUntil([sleeper] { return test_support::Asleep(sleeper); });
    // c() runs only after WaitUntil sees the main thread asleep, so the cancel wakes a SleepFor
    // that is already waiting instead of landing before it starts. The sleeper id is taken on the
    // main thread when the lambda is built.
    c();
  });
  auto start = core::Clock::now();
  auto status = core::SleepFor(ctx, 10s);
  t.join();
  EXPECT_FALSE(status.has_value());
  // The 5s bound, half of the 10s sleep, shows the sleep ended because of the cancel and not on
  // its own.
  EXPECT_LT(core::Clock::now() - start, 5s);
}

TEST(ContextTest, RemovedCallbackNeverRuns) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  bool fired = false;
  { auto reg = ctx.OnCancel([&] { fired = true; }); }
  // The registration handle went out of scope in the block above, which removed the callback, so
  // this cancel has nothing to run.
  cancel();
  EXPECT_FALSE(fired);
  bool late = false;
  auto reg = ctx.OnCancel([&] { late = true; });
  EXPECT_TRUE(late) << "registering on a done context runs the callback at once";
}

core::ContextKey<std::string> kName;
core::ContextKey<int> kOther;

// kName and kOther are distinct key objects, so a lookup goes by the key and not by the value
// type. The child's cancel does not reach the context it was derived from.
TEST(ContextTest, ValuesAreFoundThroughDerivedContexts) {
  auto withValue = core::WithValue(core::Context::Background(), kName, std::string("k1"));
  auto [child, cancel] = core::WithCancel(withValue);
  ASSERT_NE(child.Value(kName), nullptr);
  EXPECT_EQ(*child.Value(kName), "k1");
  EXPECT_EQ(child.Value(kOther), nullptr);
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(withValue.Done());
}

}  // namespace
