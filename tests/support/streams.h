#pragma once
// Stream buffers for driving a line server from another thread: an output
// that can be waited on, and an input that hands over text as it is pushed;
// and an output that fills up.
//
//   test_support::InputPipe in;  test_support::WatchedOutput out;
//   std::istream input(&in);  std::ostream output(&out);
//   std::thread server([&] { server.Serve(ctx, input, output); });
//   in.Push("{...}\n");  std::string answer = out.NextLine();  in.Close();

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>

namespace test_support {

/// An output stream whose text a test can wait for, written from any thread.
class WatchedOutput : public std::streambuf {
 public:
  /// Waits until `text` has been written.
  void WaitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return seen_.find(text) != std::string::npos; });
  }
  /// Waits for the next whole line and takes it (without its "\n") out.
  std::string NextLine() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return seen_.find('\n', taken_) != std::string::npos; });
    size_t nl = seen_.find('\n', taken_);
    std::string line = seen_.substr(taken_, nl - taken_);
    taken_ = nl + 1;
    if (taken_ > (1u << 20)) {
      seen_.erase(0, taken_);
      taken_ = 0;
    }
    return line;
  }
  /// Everything written (and not taken by NextLine) so far.
  std::string Text() {
    std::lock_guard lock(mu_);
    return seen_.substr(taken_);
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    seen_.append(s, static_cast<size_t>(n));
    cv_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
  size_t taken_ = 0;
};

/// An input stream fed from another thread: reads wait for pushed text and
/// end once the pipe is closed and drained.
class InputPipe : public std::streambuf {
 public:
  void Push(const std::string& text) {
    std::lock_guard lock(mu_);
    queued_ += text;
    cv_.notify_one();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_one();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || !queued_.empty(); });
    if (queued_.empty()) return traits_type::eof();
    current_.swap(queued_);
    queued_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string queued_, current_;
  bool closed_ = false;
};

/// Takes the first `room` bytes, then fails every write as a full disk does.
class FullAfter final : public std::streambuf {
 public:
  explicit FullAfter(size_t room) : room_(room) {}

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (static_cast<size_t>(n) > room_) {
      errno = ENOSPC;
      return 0;
    }
    room_ -= static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t room_;
};

}  // namespace test_support
