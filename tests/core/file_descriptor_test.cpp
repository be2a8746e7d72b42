// The descriptor owner and the pipe pair: one close per descriptor, however
// the owner is moved, released or reset, and a failed pipe as an error.

#include "core/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include "core/os_error.h"

namespace {

static_assert(!std::is_copy_constructible_v<core::FileDescriptor>, "a copy would close twice");
static_assert(!std::is_copy_assignable_v<core::FileDescriptor>, "a copy would close twice");
static_assert(std::is_nothrow_move_constructible_v<core::FileDescriptor>);
static_assert(!std::is_copy_constructible_v<core::Pipe>);

bool IsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptorTest, ClosesWhatItHoldsWhenItGoes) {
  int fd = -1;
  {
    const core::FileDescriptor owner{OpenNull()};
    fd = owner.Get();
    ASSERT_TRUE(owner);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
  const core::FileDescriptor none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Get(), -1);
}

TEST(FileDescriptorTest, MovesLeaveTheSourceEmpty) {
  core::FileDescriptor first{OpenNull()};
  const int fd = first.Get();
  core::FileDescriptor second{std::move(first)};
  EXPECT_EQ(first.Get(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(second.Get(), fd);
  EXPECT_TRUE(IsOpen(fd));

  // Assignment closes what the target held before.
  core::FileDescriptor third{OpenNull()};
  const int replaced = third.Get();
  third = std::move(second);
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_EQ(second.Get(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(third.Get(), fd);

  // Onto itself it keeps the descriptor open.
  core::FileDescriptor& alias = third;
  third = std::move(alias);
  EXPECT_EQ(third.Get(), fd);
  EXPECT_TRUE(IsOpen(fd));
}

TEST(FileDescriptorTest, ReleaseHandsOnAndResetCloses) {
  core::FileDescriptor owner{OpenNull()};
  const int fd = owner.Release();
  EXPECT_FALSE(owner);
  owner.Reset();  // holds nothing: closes nothing
  EXPECT_TRUE(IsOpen(fd));
  owner.Reset(fd);
  EXPECT_EQ(owner.Get(), fd);
  owner.Reset();
  EXPECT_FALSE(IsOpen(fd));
}

TEST(PipeTest, OpensBothEndsWithTheFlagsGiven) {
  core::Result<core::Pipe> pipe = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  ASSERT_TRUE(pipe) << pipe.error().message();
  for (const core::FileDescriptor* end : {&pipe->read, &pipe->write}) {
    EXPECT_NE(::fcntl(end->Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(end->Get(), F_GETFL) & O_NONBLOCK, 0);
  }
  ASSERT_EQ(::write(pipe->write.Get(), "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(pipe->read.Get(), &byte, 1), 1);
  // Each end closes on its own: with the writer gone the reader sees the end.
  const int readFd = pipe->read.Get();
  core::Pipe moved = *std::move(pipe);
  moved.write.Reset();
  EXPECT_EQ(::read(readFd, &byte, 1), 0);
  EXPECT_TRUE(IsOpen(readFd));
  const core::Result<core::Pipe> plain = core::Pipe::Open();
  ASSERT_TRUE(plain);
  EXPECT_EQ(::fcntl(plain->read.Get(), F_GETFL) & O_NONBLOCK, 0);
}

// Flags pipe2 refuses make it fail without exhausting descriptors (with
// none to spare, a sanitizer's own checks would fail before ours).
TEST(PipeTest, AFailedOpenIsAnErrorWithItsErrno) {
  const core::Result<core::Pipe> pipe = core::Pipe::Open(-1);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message(), "invalid argument");
  const core::osError* os = pipe.error().As<core::osError>();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->number, EINVAL);
}

}  // namespace
