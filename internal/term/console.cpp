#include "internal/term/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace term {

static_assert(sizeof(termios) <= 64, "RawMode::saved_ must hold a termios");

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::optional<Size> GetSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

bool InputWaiting(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

namespace {

core::Result<termios> CurrentMode(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return core::Fail(std::string("raw mode: ") + std::strerror(errno));
  return mode;
}

}  // namespace

core::Result<RawMode> RawMode::Enable(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios raw = old;
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST;  // keep "\n" meaning a new line on output
  return Switch(fd, &old, &raw);
}

core::Result<RawMode> RawMode::Quiet(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  return Switch(fd, &old, &quiet);
}

core::Result<RawMode> RawMode::NoEcho(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios silent = old;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return Switch(fd, &old, &silent);
}

core::Result<RawMode> RawMode::Switch(int fd, const void* oldMode, const void* newMode) {
  // TCSANOW, not TCSAFLUSH: keys already typed stay for the next reader.
  if (tcsetattr(fd, TCSANOW, static_cast<const termios*>(newMode)) != 0) {
    return core::Fail(std::string("raw mode: ") + std::strerror(errno));
  }
  RawMode mode;
  mode.fd_ = fd;
  std::memcpy(mode.saved_, oldMode, sizeof(termios));
  return mode;
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_) {
  std::memcpy(saved_, other.saved_, sizeof saved_);
  other.fd_ = -1;
}

RawMode::~RawMode() {
  if (fd_ < 0) return;
  termios old;
  std::memcpy(&old, saved_, sizeof old);
  tcsetattr(fd_, TCSANOW, &old);
}

namespace {

// A colour component of 1 to 4 hex digits scaled to 0..1.
std::optional<double> Component(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  double max = (1u << (4 * hex.size())) - 1;
  return v / max;
}

}  // namespace

std::optional<bool> ParseBackgroundAnswer(std::string_view answer) {
  size_t at = answer.find("]11;rgb:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(at + 8);
  size_t end = rest.find_first_of("\x07\x1b");
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    size_t slash = rest.find('/');
    std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
    if (i < 2 && slash == std::string_view::npos) return std::nullopt;
    auto c = Component(part);
    if (!c) return std::nullopt;
    rgb[i] = *c;
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  // Relative luminance (sRGB weights); below one half reads as dark.
  double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  return luminance < 0.5;
}

std::optional<bool> QueryDarkBackground(int inFd, int outFd, std::chrono::milliseconds timeout) {
  if (InputWaiting(inFd)) return true;
  auto raw = RawMode::Enable(inFd);
  if (!raw) return std::nullopt;
  // The background query, then a device-attributes query: every terminal
  // answers the second, so one that ignores the first does not make us wait
  // for the whole timeout.
  static constexpr std::string_view kQuery = "\x1b]11;?\x1b\\\x1b[c";
  if (write(outFd, kQuery.data(), kQuery.size()) != static_cast<ssize_t>(kQuery.size())) return std::nullopt;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<bool> dark;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{inFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(inFd, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (!dark) dark = ParseBackgroundAnswer(answer);
    // The device-attributes answer ends with "c" after "\x1b[?".
    size_t da = answer.find("\x1b[?");
    if (da != std::string::npos && answer.find('c', da) != std::string::npos) break;
  }
  return dark;
}

}  // namespace term
