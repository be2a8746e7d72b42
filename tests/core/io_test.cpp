#include "core/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pieces of many sizes, empty ones among them, more than one call takes.
std::vector<std::string> ManyPieces() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) {
    const size_t size = i % 11 == 0 ? 0 : static_cast<size_t>(i * 37 % 700);
    std::string piece(size, '\0');
    for (size_t j = 0; j < size; ++j) piece[j] = static_cast<char>('a' + (i + j) % 26);
    pieces.push_back(std::move(piece));
  }
  pieces.push_back(std::string(100000, 'z'));
  return pieces;
}

// What `write` put into a non-blocking pipe of one page that a reader
// drains in small reads, so that writes come back short or would block.
std::string ThroughASlowPipe(const std::function<void(int fd)>& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return "";
  }
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  EXPECT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  write(fds[1]);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return got;
}

// A non-blocking pipe of one page, drained slowly: writes come back short
// or would block, and every byte still arrives once, in order.
TEST(WriteGatheredTest, ShortWritesAndAFullPipeAreContinued) {
  const std::vector<std::string> pieces = ManyPieces();
  std::string want;
  for (const auto& p : pieces) want += p;
  std::vector<std::string_view> views(pieces.begin(), pieces.end());

  const std::string got = ThroughASlowPipe([&](int fd) { EXPECT_TRUE(core::WriteGathered(fd, views)); });
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(WriteGatheredTest, NothingToWriteAndAReaderThatWentAway) {
  const std::vector<std::string_view> empty = {"", ""};
  EXPECT_TRUE(core::WriteGathered(-1, {}));
  EXPECT_TRUE(core::WriteGathered(-1, empty));  // no call is made

  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const std::vector<std::string_view> pieces = {"a", "b"};
  errno = 0;
  EXPECT_FALSE(core::WriteGathered(fds[1], pieces));
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

// One piece through a pipe of one page that is drained slowly: every byte
// arrives once, in order, though the writes come back short or would block.
TEST(WriteAllTest, ShortWritesAndAFullPipeAreContinued) {
  std::string want(300000, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>('a' + i % 26);
  const std::string got = ThroughASlowPipe([&](int fd) { EXPECT_TRUE(core::WriteAll(fd, want)); });
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(WriteAllTest, NothingToWriteAndFailuresWithTheirErrno) {
  EXPECT_TRUE(core::WriteAll(-1, ""));  // no call is made

  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  const struct {
    const char* name;
    int fd;
    int errnoWanted;
  } cases[] = {
      {"reader went away", fds[1], EPIPE},
      {"not open for writing", readOnly, EBADF},
      {"no descriptor", -1, EBADF},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(core::WriteAll(c.fd, "data")) << c.name;
    EXPECT_EQ(errno, c.errnoWanted) << c.name;
  }
  ::close(fds[1]);
  ::close(readOnly);
}

}  // namespace
