// The descriptor owner and the pipe pair: one close per descriptor, however
// the owner is moved, released or reset, a failed pipe as an error, and
// the open that never waits on what it opens.

#include "core/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include "core/os_error.h"
#include "tests/temp_dir.h"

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

// The open decides by what it opened, never waits, and leaves a regular
// file to be read as a blocking descriptor.
TEST(FileDescriptorTest, OpenRegularFileTellsKindsApartWithoutWaiting) {
  test_support::TempDir dir;
  dir.Write("file", "content");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(dir.Socket("socket"));
  ASSERT_EQ(::symlink(dir.Path("socket").c_str(), dir.Path("link-to-socket").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("missing").c_str(), dir.Path("dangling").c_str()), 0);
  const struct {
    std::string name;
    std::string error;  // "" for success
    bool notRegular;
  } cases[] = {
      {"file", "", false},
      {"fifo", dir.Path("fifo") + ": not a regular file", true},
      {"", dir.Path("") + ": not a regular file", true},  // the directory
      // the open itself fails (ENXIO), whether through a link or not
      {"socket", dir.Path("socket") + ": not a regular file", true},
      {"link-to-socket", dir.Path("link-to-socket") + ": not a regular file", true},
      {"missing", "open " + dir.Path("missing") + ": no such file or directory", false},
      {"dangling", "open " + dir.Path("dangling") + ": no such file or directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::FileDescriptor file;
    auto st = core::OpenRegularFile(dir.Path(c.name), file);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(core::Is(st.error(), core::ErrNotRegular), c.notRegular);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->st_size, 7);
    EXPECT_EQ(::fcntl(file.Get(), F_GETFL) & O_NONBLOCK, 0);
  }

  // Anything that opens is handed back with its kind; a FIFO stays non-blocking.
  core::FileDescriptor fifo;
  auto st = core::OpenForReading(dir.Path("fifo"), fifo);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(S_ISFIFO(st->st_mode));
  EXPECT_NE(::fcntl(fifo.Get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
