/*
 * Finds, starts and ends the user's pager. startPager checks the mode, picks the program through
 * pagerCommand and a PATH lookup, keeps the terminal's mode, begins a signal watch and starts the
 * child with a pipe. It hands that pipe to quitTolerant, which fails writes once the watch caught
 * a signal and drops them once the pager has gone. wait closes the pipe, reaps the child, ends the
 * watch and then restores the terminal.
 */
#include "internal/cli/frame/pager.h"

#include <cerrno>

#include "core/io.h"
#include "core/quote.h"
#include "core/text.h"
#include "internal/cli/frame/output.h"

namespace cli {

terminalFacts stdoutTerminal(const cmdline::Command& cmd, const rootOptions& opts) {
  // Output sent to another stream, or no terminal, gives the defaults: no terminal, 0 rows.
  if (&cmd.OutOrStdout() != &opts.runtime.Out() || !opts.isTTY()) return {};
  int rows = 0;
  // An unset row reader, an unreadable height or a non-positive count all give 0.
  if (opts.runtime.terminalRows) rows = opts.runtime.terminalRows().value_or(0);
  return {true, rows > 0 ? rows : 0};
}

// ---- quitTolerant -------------------------------------------------------------

bool quitTolerant::writeAll(const char* data, size_t size) {
  // This comes before the gone check, so a signal stops the caller even after the pager quit.
  if (watch_ != nullptr && watch_->caught() != 0) {
    errno = EINTR;
    return false;
  }
  if (gone_ || !fd_) return true;  // the pager went: drop the rest
  if (core::WriteAll(fd_.Get(), std::string_view(data, size))) return true;
  // Both mark the pager as gone, and every later write returns true without writing.
  if (errno == EPIPE || errno == EBADF) {
    gone_ = true;
    return true;
  }
  return false;
}

std::streamsize quitTolerant::xsputn(const char* s, std::streamsize n) {
  // Returning 0 makes the ostream set badbit.
  return writeAll(s, static_cast<size_t>(n)) ? n : 0;
}

quitTolerant::int_type quitTolerant::overflow(int_type c) {
  // With no put area set, single characters arrive here; eof asks nothing to be written and counts
  // as success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return writeAll(&ch, 1) ? c : traits_type::eof();
}

void quitTolerant::close() { fd_.Reset(); }

// ---- pager ----------------------------------------------------------------------

pager::~pager() { (void)wait(); }

core::Status pager::wait() {
  // The pager reads until end of input, so the pipe is closed before the child is waited for.
  input_.close();
  input_.stopOnSignal(nullptr);  // the watch ends below
  if (!child_.running()) return core::Ok();
  const core::Result<int> status = child_.Wait();
  const int caught = watch_->End();
  terminal_.reset();
  // A caught signal outranks the child's own status.
  if (caught != 0) return core::Fail(process::SignalEndError(caught));
  if (!status) return core::Fail(status.error());
  return process::ChildOutcome(*status);
}

std::optional<std::vector<std::string>> pagerCommand(
    std::string_view pagerValue, const std::function<std::optional<std::string>(std::string_view)>& find) {
  const std::vector<std::string_view> fields = core::SplitAtASCIISpace(pagerValue);
  std::vector<std::string> words(fields.begin(), fields.end());
  if (!words.empty()) {
    // The first word is only checked here; startPager looks it up again for its path. Example:
    // PAGER="less -S" gives {"less", "-S"}.
    if (words[0] == "cat" || !find(words[0])) return std::nullopt;
    return words;
  }
  if (!find("less")) return std::nullopt;
  return std::vector<std::string>{"less", "-R", "-F", "-X", "+G"};
}

core::Result<bool> resolvePagerMode(std::string_view mode) {
  const std::string m = modeKeyword(mode);
  // modeKeyword trims and lower-cases, so " Never " matches.
  if (m == "off" || m == "none" || m == "false" || m == "never") return false;
  if (m.empty() || m == "auto") return true;
  return core::Fail("unknown --pager " + core::Quote(mode) + " (want auto or never)");
}

core::Result<std::unique_ptr<pager>> startPager(const rootOptions& opts, std::string_view mode, std::ostream& out,
                                                std::ostream& err) {
  if (!TRY(resolvePagerMode(mode))) return nullptr;
  const std::string pathList = opts.runtime.Getenv("PATH");
  auto find = [&pathList](std::string_view program) -> std::optional<std::string> {
    auto path = process::LookPath(program, pathList);
    if (!path) return std::nullopt;
    return *std::move(path);
  };
  const std::optional<std::vector<std::string>> words = pagerCommand(opts.runtime.Getenv("PAGER"), find);
  if (!words) return nullptr;
  const std::optional<std::string> program = find((*words)[0]);
  if (!program) return nullptr;

  // The pager sets the terminal's mode for its keys; whatever it leaves,
  // the mode from now is put back when it ended.
  std::optional<term::RawMode> terminal;
  // The mode is kept only when standard input is itself a terminal.
  if (opts.isTTY() && term::IsTerminal(opts.runtime.stdinFd)) {
    if (auto kept = term::RawMode::Keep(opts.runtime.stdinFd)) terminal.emplace(std::move(*kept));
  }
  // The signals that end the program reach the pager from its start until
  // it is waited for. A pager that cannot be started (no watch, no pipe, no
  // copy of its output) is no failure: the caller prints directly.
  auto watch = process::SignalWatch::Begin(core::Context::Background());
  // The watch begins before the child starts, so signals are held from the pager's first moment.
  if (!watch) return nullptr;
  auto child = process::Child::Start(*program, {
                                                   .argv = *words,
                                                   .input = process::Input::Pipe,
                                                   .out = opts.runtime.ChildOutput(out),
                                                   .err = opts.runtime.ChildOutput(err),
                                               });
  if (!child) return nullptr;
  child->ForwardFrom(**watch);
  std::unique_ptr<pager> p(new pager(child->TakeInput()));
  if (terminal) p->terminal_.emplace(std::move(*terminal));
  p->watch_ = *std::move(watch);
  p->child_ = *std::move(child);
  // This is set only after the watch is owned by the pager, so the pointer aims at the pager's own
  // member.
  p->input_.stopOnSignal(p->watch_.get());
  return p;
}

}  // namespace cli
