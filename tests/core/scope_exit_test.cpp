/*
 * Checks that a ScopeExit runs its callable once whichever return leaves the scope.
 */
#include <gtest/gtest.h>

#include "core/scope_exit.h"

namespace {

TEST(ScopeExitTest, RunsOnEveryWayOut) {
  int runs = 0;
  auto leaveEarly = [&](bool early) {
    core::ScopeExit count([&] { ++runs; });
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  EXPECT_EQ(runs, 2);
}

}  // namespace
