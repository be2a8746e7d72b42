// ReadOrStop: what is ready on a descriptor, its end, its errors, and the
// stop of a StopPipe before a read, during one blocked on another thread,
// and for every read after it, however often it was signalled.

#include "core/stop_pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/thread.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// A pipe whose ends are closed at the end of the test (or earlier by hand).
struct DataPipe {
  int read = -1, write = -1;
  DataPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~DataPipe() {
    CloseWrite();
    if (read >= 0) ::close(read);
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  bool Put(std::string_view text) const {
    return ::write(write, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
};

// One ReadOrStop of at most `size` bytes: the bytes, "<stopped>" or
// "<error: MESSAGE>".
std::string ReadOnce(int fd, const core::StopPipe& stop, size_t size = 64) {
  std::string buffer(size, '\0');
  const std::optional<core::Result<size_t>> got = core::ReadOrStop(fd, stop, buffer.data(), buffer.size());
  if (!got) return "<stopped>";
  if (!*got) return "<error: " + got->error().message() + ">";
  buffer.resize(**got);
  return buffer;
}

// A stop pipe for a test; without one the test cannot go on (value throws).
core::StopPipe OpenStop() { return core::StopPipe::Open().value(); }

// Runs ReadOnce on a thread of its own; should it still wait after a while,
// a byte on `data` ends it (and the answer is that byte, not the one wanted).
class BlockedReader {
 public:
  BlockedReader(const DataPipe& data, const core::StopPipe& stop) : data_(data) {
    auto thread = core::StartThread([this, &stop] {
      tid_ = test_support::ThreadId();
      result_ = ReadOnce(data_.read, stop);
      done_ = true;
    });
    if (thread) thread_ = std::move(*thread);
  }
  bool Started() const { return thread_.joinable(); }
  /// Waits until the reader waits in the kernel, in its read's poll.
  bool Waits() const {
    return test_support::WaitUntil([this] { return done_ || (tid_ != 0 && test_support::Asleep(tid_)); }) && !done_;
  }
  std::string Result() {
    if (!test_support::WaitUntil([this] { return done_.load(); })) (void)data_.Put("!");
    thread_.join();
    return result_;
  }
  bool Done() const { return done_; }
  /// Sends `signal` to the reader's thread.
  bool Interrupt(int signal) { return ::pthread_kill(thread_.native_handle(), signal) == 0; }
  ~BlockedReader() {
    if (thread_.joinable()) (void)Result();
  }

 private:
  const DataPipe& data_;
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::string result_;
};

TEST(ReadOrStopTest, ReadsWhatIsReadyUpToTheBufferThenTheEnd) {
  const core::StopPipe stop = OpenStop();
  ASSERT_GE(stop.ReadFd(), 0);
  DataPipe data;
  ASSERT_TRUE(data.Put("hello world"));
  EXPECT_EQ(ReadOnce(data.read, stop, 5), "hello");
  EXPECT_EQ(ReadOnce(data.read, stop), " world");
  data.CloseWrite();
  EXPECT_EQ(ReadOnce(data.read, stop), "");  // the end of input: 0 bytes
  EXPECT_EQ(ReadOnce(data.read, stop), "");
}

// A signal that came first wins over input that is ready, and leaves that
// input unread.
TEST(ReadOrStopTest, AStopBeforeTheReadEndsItWithoutReading) {
  const core::StopPipe stop = OpenStop();
  DataPipe data;
  ASSERT_TRUE(data.Put("kept"));
  stop.Signal();
  EXPECT_EQ(ReadOnce(data.read, stop), "<stopped>");
  data.CloseWrite();
  char buffer[8];
  EXPECT_EQ(::read(data.read, buffer, sizeof buffer), 4);
}

TEST(ReadOrStopTest, AStopFromAnotherThreadEndsABlockedRead) {
  const core::StopPipe stop = OpenStop();
  DataPipe data;
  BlockedReader reader(data, stop);
  ASSERT_TRUE(reader.Started());
  EXPECT_TRUE(reader.Waits()) << "nothing to read yet";
  stop.Signal();
  EXPECT_EQ(reader.Result(), "<stopped>");
}

// The byte of a signal is never taken: every reader waiting now and every
// read after it stops, and signalling more often than the pipe holds bytes
// neither blocks nor undoes it.
TEST(ReadOrStopTest, EveryReadAfterTheFirstSignalStops) {
  const core::StopPipe stop = OpenStop();
  DataPipe first, second;
  BlockedReader a(first, stop), b(second, stop);
  ASSERT_TRUE(a.Started() && b.Started());
  EXPECT_TRUE(a.Waits());
  EXPECT_TRUE(b.Waits());
  std::thread other([&stop] { stop.Signal(); });
  other.join();
  EXPECT_EQ(a.Result(), "<stopped>");
  EXPECT_EQ(b.Result(), "<stopped>");
  for (int i = 0; i < 70000; ++i) stop.Signal();  // a pipe holds 65536 bytes
  ASSERT_TRUE(first.Put("late"));
  EXPECT_EQ(ReadOnce(first.read, stop), "<stopped>");
}

std::atomic<int> gInterrupts{0};

// A signal handled while the read waits interrupts its poll; the wait goes
// on and delivers what comes next.
TEST(ReadOrStopTest, AnInterruptedWaitGoesOn) {
  struct sigaction handler {}, previous{};
  gInterrupts = 0;
  handler.sa_handler = [](int) { gInterrupts.fetch_add(1); };
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
  const core::StopPipe stop = OpenStop();
  DataPipe data;
  {
    BlockedReader reader(data, stop);
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(reader.Waits());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(reader.Interrupt(SIGUSR1));
      // The handler ran on the reader's thread, which then waits again.
      ASSERT_TRUE(test_support::WaitUntil([i] { return gInterrupts == i + 1; }));
      EXPECT_TRUE(reader.Waits()) << "interrupt " << i + 1;
    }
    EXPECT_FALSE(reader.Done());
    ASSERT_TRUE(data.Put("after"));
    EXPECT_EQ(reader.Result(), "after");
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ReadOrStopTest, ReadErrorsAreErrors) {
  const core::StopPipe stop = OpenStop();
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(ReadOnce(dir, stop), "<error: read: is a directory>");
  ::close(dir);
  // A descriptor that is no longer open (its number free until the next open).
  EXPECT_EQ(ReadOnce(dir, stop), "<error: read: bad file descriptor>");
}

// Without descriptors to spare the stop pipe cannot be made: that is an
// error, not a pipe that never stops its reader.
TEST(ReadOrStopTest, AStopPipeThatCannotBeMadeIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer checks the error's construction with pipes of its own,
  // which fail as well without descriptors to spare.
  GTEST_SKIP() << "no descriptors to spare for the sanitizer's checks";
#endif
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = limit;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;  // room for one descriptor; a pipe needs two
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  core::Result<core::StopPipe> stop = core::StopPipe::Open();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "stop pipe: too many open files");
}

// A moved pipe stops the readers of its new owner.
TEST(ReadOrStopTest, AMovedStopPipeStillStops) {
  core::StopPipe first = OpenStop();
  const int readFd = first.ReadFd();
  core::StopPipe moved = std::move(first);
  EXPECT_EQ(first.ReadFd(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved.ReadFd(), readFd);
  DataPipe data;
  moved.Signal();
  EXPECT_EQ(ReadOnce(data.read, moved), "<stopped>");
}

}  // namespace
