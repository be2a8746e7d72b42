/*
 * Checks that ErrnoReason gives lower-case errno texts, "unknown error N" for a number without
 * one, and that SystemError joins operation, path and reason while keeping the errno reachable
 * through As<osError>().
 */
#include "core/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(OsErrorTest, ReasonsAreLowerCase) {
  struct Case {
    int number;
    std::string want;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EPIPE, "broken pipe"},
      {ENOTTY, "inappropriate ioctl for device"},
      {EBADF, "bad file descriptor"},
      {EAGAIN, "resource temporarily unavailable"},
      {EMFILE, "too many open files"},
      {9999, "unknown error 9999"},  // a number the system has no text for
  };
  for (const Case& c : cases) EXPECT_EQ(core::ErrnoReason(c.number), c.want) << c.number;

  const core::Error err = core::SystemError("open", "/etc/x", ENOENT);
  EXPECT_EQ(err.message(), "open /etc/x: no such file or directory");
  // ASSERT ends the test here when the cast gives null, before the next line dereferences it.
  ASSERT_NE(err.As<core::osError>(), nullptr);
  EXPECT_EQ(err.As<core::osError>()->number, ENOENT);
}

}  // namespace
