// TaskGroup: every task runs on a thread of its own, Start never waits for a
// task that still runs, Wait, the destructor and a move assignment join, and
// a refused thread is an error of the one Start that asked for it.

#include "core/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it. A task that waits out
// the limit instead goes on and says so, so that a test that blocks where it
// must not fails instead of hanging.
class TaskGate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  /// Waits until the gate is open; false when the limit ran out first.
  bool Pass() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits (a while at most) until `flag` is set.
bool Eventually(const std::atomic<bool>& flag) {
  return test_support::WaitUntil([&flag] { return flag.load(); });
}

TEST(TaskGroupTest, WaitEndsAfterEveryTask) {
  core::TaskGroup group;
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group.Start([&ended] {
      std::this_thread::sleep_for(20ms);  // still running at the Wait, most likely; no timing fails the count
      ++ended;
    }));
  }
  group.Wait();
  EXPECT_EQ(ended.load(), 8);
  group.Wait();  // nothing left: returns at once
  ASSERT_TRUE(group.Start([&ended] { ++ended; }));
  group.Wait();
  EXPECT_EQ(ended.load(), 9);
}

// The next Start joins only the tasks that have ended: one still running
// (here, blocked until the test lets it go) neither delays it nor is joined.
TEST(TaskGroupTest, StartJoinsOnlyFinishedTasks) {
  core::TaskGroup group;
  TaskGate gate;
  std::atomic<bool> blockedPassed{false}, quickEnded{false}, lastRan{false};
  ASSERT_TRUE(group.Start([&] { blockedPassed = gate.Pass(); }));
  ASSERT_TRUE(group.Start([&] { quickEnded = true; }));
  ASSERT_TRUE(Eventually(quickEnded)) << "the second task runs while the first is blocked";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(group.Start([&] { lastRan = true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Eventually(lastRan));
  gate.Open();
  group.Wait();
  EXPECT_TRUE(blockedPassed.load()) << "the blocked task was let go by the test, not by its limit";
}

TEST(TaskGroupTest, ARefusedThreadFailsItsStartAloneAndRunsNothing) {
  core::TaskGroup group;
  std::mutex mu;
  std::vector<int> ran;
  auto task = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
    };
  };
  core::testing::FailThreadStarts(1, 2);  // the third start is refused
  const core::Status first = group.Start(task(1));
  const core::Status second = group.Start(task(2));
  const core::Status third = group.Start(task(3));
  const core::Status fourth = group.Start(task(4));
  core::testing::FailThreadStarts(0);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "cannot start a thread: resource temporarily unavailable");
  EXPECT_TRUE(fourth);
  group.Wait();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));
}

TEST(TaskGroupTest, TheDestructorWaits) {
  std::atomic<bool> ended{false};
  {
    core::TaskGroup group;
    ASSERT_TRUE(group.Start([&ended] {
      std::this_thread::sleep_for(50ms);  // still running at the scope's end, most likely; no timing fails the check
      ended = true;
    }));
  }
  EXPECT_TRUE(ended.load());
}

// A group that is assigned another joins its own tasks first and then owns
// the other's: the moved-from group waits for nothing, the new owner (and a
// group moved on from it) for them.
TEST(TaskGroupTest, MovesHandTheTasksOver) {
  core::TaskGroup target, source;
  TaskGate gate;
  std::atomic<bool> ownEnded{false}, movedPassed{false}, movedEnded{false};
  ASSERT_TRUE(target.Start([&] {
    std::this_thread::sleep_for(50ms);  // still running at the move, most likely; no timing fails the check
    ownEnded = true;
  }));
  ASSERT_TRUE(source.Start([&] {
    movedPassed = gate.Pass();
    movedEnded = true;
  }));
  target = std::move(source);
  EXPECT_TRUE(ownEnded.load()) << "the assigned group joined its own task";
  EXPECT_FALSE(movedEnded.load());
  source.Wait();  // holds nothing now: must not wait for the blocked task

  core::TaskGroup last(std::move(target));
  target.Wait();
  EXPECT_FALSE(movedEnded.load());
  gate.Open();
  last.Wait();
  EXPECT_TRUE(movedEnded.load());
  EXPECT_TRUE(movedPassed.load()) << "no Wait of a moved-from group blocked on the task";
}

}  // namespace
