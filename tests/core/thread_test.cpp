/*
 * Tests core::StartThread. It runs the given function on a thread that the caller joins. A start
 * refused through core::testing::FailThreadStarts comes back as an osError carrying EAGAIN instead
 * of a thread.
 */
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/os_error.h"

namespace {

TEST(StartThread, RunsTheFunction) {
  std::atomic<int> ran{0};
  auto t = core::StartThread([&] { ran = 1; });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(StartThread, InjectedFailuresAreErrorsInTurn) {
  // As the assertions show, this lets one start through and then refuses two, so only the first
  // and fourth calls get a thread.
  core::testing::FailThreadStarts(2, 1);
  auto first = core::StartThread([] {});
  auto second = core::StartThread([] {});
  auto third = core::StartThread([] {});
  auto fourth = core::StartThread([] {});
  core::testing::FailThreadStarts(0);
  ASSERT_TRUE(first.has_value());
  first->join();
  ASSERT_FALSE(second.has_value());
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(second.error().message(), "cannot start a thread: resource temporarily unavailable");
  ASSERT_NE(second.error().As<core::osError>(), nullptr);
  EXPECT_EQ(second.error().As<core::osError>()->number, EAGAIN);
  ASSERT_TRUE(fourth.has_value());
  fourth->join();
}

}  // namespace
