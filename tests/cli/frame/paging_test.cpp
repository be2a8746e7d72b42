#include "internal/cli/frame/paging.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread.h"

namespace {

// Every pushed page is worked on once, each lane's pages in order, by the
// time finish returns; page k on lane k % lanes; with the threads refused,
// on the caller's thread as each page comes.
TEST(PageWorkerTest, EveryPageInOrderOnceFinished) {
  struct Case {
    size_t lanes;
    int refused;  // thread starts refused
    int after;    // after this many succeed
    size_t used;  // lanes the pages are spread over
    bool onCaller;
  } cases[] = {{1, 0, 0, 1, false}, {1, 1, 0, 1, true}, {3, 0, 0, 3, false}, {3, 1, 0, 1, true}, {3, 1, 2, 2, false}};
  for (const Case& c : cases) {
    core::testing::FailThreadStarts(c.refused, c.after);
    std::vector<std::vector<int>> seen(c.lanes);
    std::vector<std::vector<size_t>> pages(c.lanes);
    std::vector<std::set<std::thread::id>> workers(c.lanes);
    {
      cli::pageWorker<std::vector<int>> worker(c.lanes, [&](std::vector<int>& page, size_t number, size_t lane) {
        seen[lane].insert(seen[lane].end(), page.begin(), page.end());
        pages[lane].push_back(number);
        workers[lane].insert(std::this_thread::get_id());
      });
      for (int first = 0; first < 50; first += 5) {
        std::vector<int> page{first, first + 1, first + 2, first + 3, first + 4};
        worker.push(page);
      }
      worker.finish();
      ASSERT_EQ(worker.lanes(), c.used) << c.lanes << " lanes, " << c.refused << " refused";
      for (size_t lane = 0; lane < c.used; ++lane) {
        std::vector<int> want;
        std::vector<size_t> wantPages;
        for (size_t page = lane; page < 10; page += c.used) {
          wantPages.push_back(page);
          for (int i = 0; i < 5; ++i) want.push_back(static_cast<int>(page) * 5 + i);
        }
        EXPECT_EQ(pages[lane], wantPages) << lane;
        EXPECT_EQ(seen[lane], want) << lane;
        ASSERT_EQ(workers[lane].size(), 1u);
        EXPECT_EQ(*workers[lane].begin() == std::this_thread::get_id(), c.onCaller) << lane;
      }
    }
    core::testing::FailThreadStarts(0);
  }
}

}  // namespace
