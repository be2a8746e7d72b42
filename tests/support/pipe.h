#pragma once
// A pipe for a test's standard input: written ahead (or never), closed at
// the end of the test. Header-only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

namespace test_support {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  /// Holds `content` and is closed for writing: the reader sees it, then the end.
  explicit Pipe(std::string_view content) : Pipe() {
    EXPECT_EQ(::write(w, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseWrite();
    ::close(r);
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

}  // namespace test_support
