// The main of every test binary: the program's own start (the managed
// signals blocked and their thread started before any other thread), then
// the tests. Death tests run in a fresh start of the binary, which has the
// same beginning, rather than in a fork of a process with threads.

#include <gtest/gtest.h>

#include "internal/process/signals.h"

int main(int argc, char** argv) {
  (void)process::StartSignalThread();
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
