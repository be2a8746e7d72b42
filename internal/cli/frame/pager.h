#pragma once
// The user's pager for long, non-followed log output, and the terminal test
// of the log commands.
//
//   auto p = TRY(startPager(opts, flags.pager, cmd.OutOrStdout(), cmd.ErrOrStderr()));
//   if (!p) return renderer.render(cmd.OutOrStdout(), stream);  // print directly
//   core::Status rendered = renderer.render(p->w(), stream);
//   core::Status waited = p->wait();
//   return !rendered ? rendered : waited;
//
// The pager runs as a child process reading a pipe. Its output goes to the
// process's own standard output and error when the writers given are those;
// other writers (a test's strings) are fed from pipes (process::Output).
// While it runs, the signals that end the program are held and passed on to
// it; once one came, the writer fails and `signalled()` is cancelled, so
// that the log command stops reading its stream and waits for the pager,
// and wait() returns the signal's end.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_descriptor.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"
#include "internal/process/child.h"
#include "internal/process/signals.h"
#include "internal/term/console.h"

namespace cli {

/// What the log commands need to know of their standard output.
struct terminalFacts {
  bool terminal = false;  // the command writes to the run's own standard output, and that is a terminal
  int rows = 0;           // the terminal window's height in lines; 0 when it cannot be read
};

/// Whether `cmd` writes to the run's own standard output and both standard
/// input and output are terminals, and the terminal's rows.
terminalFacts stdoutTerminal(const cmdline::Command& cmd, const rootOptions& opts);

/// The writer into the pager's pipe. A write that fails because the pager
/// has gone (a broken pipe) or the pipe is closed counts as written, so that
/// the caller reads the rest of its stream and drops it instead of failing;
/// every other write error is passed on (badbit, errno as the write left it).
/// Once a signal that ends the program came (to `watch`, when one is set),
/// writes fail (EINTR), so that the caller stops reading its stream and
/// waits for the pager.
class quitTolerant final : public std::streambuf {
 public:
  explicit quitTolerant(core::FileDescriptor fd) : fd_(std::move(fd)) {}
  ~quitTolerant() override { close(); }
  quitTolerant(const quitTolerant&) = delete;
  quitTolerant& operator=(const quitTolerant&) = delete;

  /// Closes the pipe; later writes are dropped.
  void close();
  /// Writes fail once `watch` (which outlives the writes) has caught a
  /// signal.
  void stopOnSignal(const process::SignalWatch* watch) { watch_ = watch; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool writeAll(const char* data, size_t size);
  core::FileDescriptor fd_;
  bool gone_ = false;
  const process::SignalWatch* watch_ = nullptr;
};

/// A running pager: a child process and the pipe into its input.
class pager {
 public:
  ~pager();
  pager(const pager&) = delete;
  pager& operator=(const pager&) = delete;

  /// The writer into the pager's input.
  std::ostream& w() { return stream_; }
  /// Cancelled once a signal that ends the program came while the pager
  /// runs: the read of what feeds the pager ends with it.
  const core::Context& signalled() const { return watch_->context(); }

  /// Closes the pipe into the pager (errors ignored), waits for the pager to
  /// end, puts the terminal's mode from before the pager back, and returns
  /// "exit status N" (or "signal: NAME") when it failed, or
  /// process::SignalEndError when a signal that ends the program came
  /// meanwhile (it was passed on to the pager), to the program alone or to
  /// its process group.
  core::Status wait();

 private:
  friend core::Result<std::unique_ptr<pager>> startPager(const rootOptions&, std::string_view, std::ostream&,
                                                         std::ostream&);
  explicit pager(core::FileDescriptor input) : input_(std::move(input)), stream_(&input_) {}

  quitTolerant input_;
  std::ostream stream_;
  // The terminal's mode from before the pager, put back when it ended: a
  // pager ended by a signal (less on a hang-up) leaves echo and line
  // editing off. Made before the watch and ended after it.
  std::optional<term::RawMode> terminal_;
  std::unique_ptr<process::SignalWatch> watch_;  // from before the start until the pager is reaped
  process::Child child_;
};

/// The pager's program and arguments for the value of PAGER: its words (no
/// quoting) when it names a program found by `find`, none for "cat" or a
/// program not found; without a value less -R -F -X +G when less is found.
std::optional<std::vector<std::string>> pagerCommand(
    std::string_view pagerValue, const std::function<std::optional<std::string>(std::string_view)>& find);

/// Whether the pager mode `mode` asks for a pager: true for auto or empty,
/// false for off, none, false and never; anything else is refused. The log
/// commands ask it before they open a stream, so that a bad value fails
/// whether or not a pager would start.
core::Result<bool> resolvePagerMode(std::string_view mode);

/// Starts the pager for `mode` (auto or empty: PAGER, else less; off, none,
/// false, never: none; anything else is refused) with its standard output
/// and error on `out` and `err`. nullptr without an error means: print
/// directly (no pager wanted or found, or it could not be started).
core::Result<std::unique_ptr<pager>> startPager(const rootOptions& opts, std::string_view mode, std::ostream& out,
                                                std::ostream& err);

}  // namespace cli
