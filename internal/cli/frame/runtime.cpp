#include "internal/cli/frame/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "core/io.h"
#include "internal/process/child.h"
#include "internal/selfupdate/selfupdate.h"
#include "internal/term/console.h"

namespace cli {
namespace {

// An answer comes back within a few milliseconds from every terminal that
// knows the question; one that does not know it must not hold up the
// command for long.
constexpr std::chrono::milliseconds kBackgroundQueryLimit{200};

// Which of the standard descriptors were closed when the program started.
struct ClosedStandardStreams {
  bool in = false, out = false, err = false;
};

// A closed descriptor 0, 1 or 2 gets /dev/null, before anything can open a
// file or socket that would take its number: libcurl's socket on
// descriptor 1 would receive the command's output. Runs once per process.
ClosedStandardStreams ReopenClosedStandardStreams() {
  ClosedStandardStreams closed;
  bool* flags[] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {  // a lower descriptor was taken meanwhile
      dup2(opened, fd);
      close(opened);
    }
    *flags[fd] = true;
  }
  return closed;
}

// Standard output that was closed at start: every write fails, as a write
// to a closed descriptor does, so that the command reports a write error.
class ClosedOutput : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = EBADF;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = EBADF;
    return 0;
  }
};

}  // namespace

Runtime Runtime::Process() {
  static const ClosedStandardStreams closed = ReopenClosedStandardStreams();
  static ClosedOutput closedOutput;
  static std::ostream closedStream(&closedOutput);
  // Standard input through a buffer that keeps why a read failed, so that
  // its readers tell a failure (a directory, an I/O error) from the end.
  static core::FdInputBuffer stdinBuffer(STDIN_FILENO, "/dev/stdin");
  static std::istream stdinStream(&stdinBuffer);
  Runtime rt;
  rt.in = &stdinStream;
  rt.out = closed.out ? &closedStream : &std::cout;
  rt.err = &std::cerr;
  rt.getenv = [](std::string_view name) -> std::string {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
  };
  rt.environment = [] {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
  };
  rt.lookupenv = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  rt.now = [] { return core::Time::Now(); };
  rt.monotonicNow = [] { return core::Clock::now(); };
  rt.sleep = [](const core::Context& ctx, core::Clock::duration d) { return core::SleepFor(ctx, d); };
  rt.openURL = [](const std::string& url) {
    const char* path = std::getenv("PATH");
    // Nothing to report: the address is on the screen for the user anyway.
    auto opener = process::Launch("xdg-open", {url}, path != nullptr ? path : "");
    return opener ? *std::move(opener) : process::Child();
  };
  rt.stdinTerminal = term::IsTerminal(STDIN_FILENO);
  rt.stdoutTerminal = term::IsTerminal(STDOUT_FILENO);
  rt.stdinFd = STDIN_FILENO;
  rt.stdoutFd = STDOUT_FILENO;
  rt.stdoutClosed = closed.out;
  rt.stderrFd = STDERR_FILENO;
  rt.terminalRows = []() -> std::optional<int> {
    auto size = term::GetSize(STDOUT_FILENO);
    if (!size) return std::nullopt;
    return size->rows;
  };
  rt.darkBackground = [] {
    // Whatever the program printed so far must reach the terminal before
    // the question does.
    std::cout.flush();
    return term::QueryDarkBackground(STDIN_FILENO, STDOUT_FILENO, kBackgroundQueryLimit);
  };
  rt.executablePath = [] { return selfupdate::ExecutablePath(); };
  return rt;
}

std::istream& Runtime::In() const { return in != nullptr ? *in : std::cin; }
std::ostream& Runtime::Out() const { return out != nullptr ? *out : std::cout; }
std::ostream& Runtime::Err() const { return err != nullptr ? *err : std::cerr; }

int Runtime::DescriptorOf(const std::ostream& stream) const {
  if (&stream == &Out() && !stdoutClosed) return stdoutFd;
  if (&stream == &Err()) return stderrFd;
  return -1;
}

process::Output Runtime::ChildOutput(std::ostream& stream) const {
  if (&stream == &Out()) return process::Output::Of(stream, stdoutFd);
  if (&stream == &Err()) return process::Output::Of(stream, stderrFd);
  return process::Output::Into(stream);
}

core::Clock::time_point Runtime::Monotonic() const { return monotonicNow ? monotonicNow() : core::Clock::now(); }

core::Status Runtime::Sleep(const core::Context& ctx, core::Clock::duration d) const {
  return sleep ? sleep(ctx, d) : core::SleepFor(ctx, d);
}

std::string Runtime::Getenv(std::string_view name) const { return getenv ? getenv(name) : std::string(); }

std::optional<std::string> Runtime::LookupEnv(std::string_view name) const {
  if (lookupenv) return lookupenv(name);
  std::string value = Getenv(name);
  if (value.empty()) return std::nullopt;
  return value;
}

core::Result<std::string> Runtime::ConfigDir() const {
  std::string dir = Getenv("XDG_CONFIG_HOME");
  if (!dir.empty() && dir.front() == '/') return dir;
  std::string home = Getenv("HOME");
  if (home.empty()) return core::Fail("no configuration directory: neither $XDG_CONFIG_HOME nor $HOME is set");
  return home + "/.config";
}

}  // namespace cli
