#pragma once
// What the benchmarks that run the built program share: where the program
// is, how loaded the machine was, running a child quietly and timing it,
// its peak memory under GNU time, and servers in a forked child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

/// $HALVON_AI_BINARY, else ../halvon-ai beside this benchmark's folder.
inline std::string ProgramPath() {
  if (const char* path = std::getenv("HALVON_AI_BINARY"); path != nullptr && *path != '\0') return path;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "halvon-ai").string();
}

/// The load averages over one and five minutes, as "1.23 4.56".
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

/// argv/envp for posix_spawn: pointers into `words`, ending in nullptr.
inline std::vector<char*> CStrings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// The middle value, or the mean of the two middle ones; 0 for none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// How a child run by RunQuiet ended.
struct Finished {
  int status = 0;       // as waitpid gives it
  double seconds = 0;   // wall time from the spawn to the end of the wait
  bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

/// Runs `argv` (looked up on the PATH) with `env` as its whole environment
/// and its standard streams on /dev/null, and waits for it; nothing when it
/// could not be started.
inline std::optional<Finished> RunQuiet(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> envp = CStrings(env);
  std::vector<char*> args = CStrings(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  Finished f;
  waitpid(pid, &f.status, 0);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

/// Runs `argv` as RunQuiet does, but with its standard output on a pipe
/// that this process reads to its end and drops, as a reader of a command's
/// output would; nothing when it could not be started.
inline std::optional<Finished> RunPiped(std::vector<std::string> argv, std::vector<std::string> env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> envp = CStrings(env);
  std::vector<char*> args = CStrings(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  static char sink[1 << 16];
  while (read(fds[0], sink, sizeof sink) > 0) {
  }
  close(fds[0]);
  Finished f;
  waitpid(pid, &f.status, 0);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

/// The words that run a command under GNU time (/usr/bin/time, Debian
/// package time), which writes the command's peak resident set in KiB to
/// `out`. A child spawned from a benchmark shares its memory until it execs,
/// and the kernel counts that in the child's own peak, so wait4's figure
/// would be the benchmark's size; GNU time is a small process of its own.
inline std::vector<std::string> UnderTime(const std::string& out) {
  return {"/usr/bin/time", "-q", "-f", "%M", "-o", out};
}

/// The figure that GNU time wrote to `out`; -1 when there is none.
inline long PeakKiB(const std::string& out) {
  std::ifstream in(out);
  long kib = -1;
  if (!(in >> kib)) return -1;
  return kib;
}

/// Runs `serve` in a child process forked before this process starts any
/// thread, so that the servers' threads and buffers stay out of the programs
/// this process spawns (see UnderTime). `serve` starts its servers and calls
/// the `ready` it is given with a line for the parent (a URL, say), which
/// keeps the child with its servers until the parent kills it. Returns that
/// line, "" on failure, and the child's pid in `*child`.
template <class Serve>
std::string ServeInChild(pid_t* child, Serve serve) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *child = fork();
  if (*child < 0) return "";
  if (*child == 0) {
    close(fds[0]);
    serve([&fds](const std::string& line) {
      const std::string text = line + "\n";
      if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
      close(fds[1]);
      for (;;) pause();  // until the parent kills it
    });
    _exit(1);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return line;
}

}  // namespace bench
