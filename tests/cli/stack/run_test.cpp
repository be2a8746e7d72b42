// The stack runner itself: kind after kind, one task per object, and an
// object whose thread the system refuses runs on the calling thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "internal/cli/stack/stack.h"

namespace {

TEST(ForEachKindTest, ARefusedThreadRunsItsObjectOnTheCallingThread) {
  std::vector<cli::stackObject> objects(4);
  const char* names[][2] = {{"a", "one"}, {"b", "late"}, {"a", "two"}, {"a", "three"}};
  for (size_t i = 0; i < objects.size(); ++i) {
    objects[i].Kind = names[i][0];
    objects[i].Name = names[i][1];
  }
  std::mutex mu;
  std::vector<std::string> ranHere, ranElsewhere;
  const std::thread::id caller = std::this_thread::get_id();
  core::testing::FailThreadStarts(1, 1);  // the second object of kind a
  const core::Status status = cli::forEachKind(objects, {"a", "b"}, [&](cli::stackObject& obj) -> core::Status {
    std::lock_guard lock(mu);
    (std::this_thread::get_id() == caller ? ranHere : ranElsewhere).push_back(obj.Name);
    if (obj.Name == "two") return core::Fail("boom");
    return core::Ok();
  });
  core::testing::FailThreadStarts(0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "a/two: boom");
  // Its failure counts as any other's, and kind b is never begun.
  EXPECT_EQ(ranHere, std::vector<std::string>{"two"});
  std::sort(ranElsewhere.begin(), ranElsewhere.end());
  EXPECT_EQ(ranElsewhere, (std::vector<std::string>{"one", "three"}));
}

}  // namespace
