#include "internal/cli/frame/paging.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread.h"

namespace {

// Every pushed page is worked on once, in order, by the time finish returns;
// with a thread refused, on the caller's thread as each page comes.
TEST(PageWorkerTest, EveryPageInOrderOnceFinished) {
  for (const bool refused : {false, true}) {
    if (refused) core::testing::FailThreadStarts(1);
    std::vector<int> seen;
    std::vector<std::thread::id> workers;
    {
      cli::pageWorker<int> worker([&](std::vector<int>& page) {
        seen.insert(seen.end(), page.begin(), page.end());
        workers.push_back(std::this_thread::get_id());
      });
      for (int first = 0; first < 50; first += 5) {
        std::vector<int> page{first, first + 1, first + 2, first + 3, first + 4};
        worker.push(page);
      }
      worker.finish();
      ASSERT_EQ(seen.size(), 50u) << "refused: " << refused;
      for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
      const bool onCaller = workers.front() == std::this_thread::get_id();
      EXPECT_EQ(onCaller, refused);
    }
    core::testing::FailThreadStarts(0);
  }
}

}  // namespace
