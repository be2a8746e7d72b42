// The frame's part of the root: the options' error stream and palette, the
// context of API calls, the argument rules, the extra lines of an API error,
// the local mark, the root command without families, the assembly of a
// family table into it, and executeRoot with its exit policy. The program's
// family table and its assembly are in internal/cli/root.cpp.
#include "internal/cli/frame/root.h"

#include <cerrno>

#include "client/error.h"
#include "client/idempotency.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/output.h"
#include "internal/process/signals.h"
#include "internal/term/layout.h"
#include "core/sanitize.h"
#include "core/text.h"

namespace cli {
namespace {

// The pre-run hook of the root, run before every command's run body.
void preRun(rootOptions& opts, cmdline::Command& cmd, preRunStep step, std::string_view version) {
  opts.errStream = &cmd.ErrOrStderr();
  if (step != nullptr) step(opts, cmd, version);
}

}  // namespace

core::Error newExitError(int code) { return core::Error::Typed("", exitError{code}); }

std::ostream& rootOptions::errorStream() const {
  return errStream != nullptr ? *errStream : runtime.Err();
}

const Palette& rootOptions::palette() const {
  std::call_once(paletteOnce_, [this] {
    bool dark = false;
    if (isTTY() && runtime.darkBackground) dark = runtime.darkBackground().value_or(false);
    palette_ = Palette::Build(dark);
  });
  return palette_;
}

core::Context cmdContext(const cmdline::Command& cmd, const rootOptions& opts) {
  core::Context ctx = cmd.Context();
  if (!opts.idempotencyKey.empty()) ctx = ::client::WithIdempotencyKey(ctx, opts.idempotencyKey);
  return ctx;
}

core::Status requireOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args) {
  if (args.size() == 1) return core::Ok();
  const std::vector<std::string_view> use = core::SplitAtASCIISpace(cmd.Use());
  const std::string placeholder = use.size() >= 2 ? std::string(use[1]) : "NAME";
  std::string message;
  if (args.empty()) {
    message = "missing " + placeholder + ": " + cmd.CommandPath() + " needs it as its first argument";
  } else {
    message = "too many arguments: " + cmd.CommandPath() + " takes exactly one " + placeholder + ", got " +
              std::to_string(args.size());
  }
  message += "\n  usage: " + cmd.UseLine();
  if (const cmdline::Command* parent = cmd.Parent()) {
    for (const cmdline::Command* sibling : parent->SortedCommands()) {
      if ((sibling->Name() == "list" || sibling->Name() == "ls") && sibling->IsAvailableCommand()) {
        message += "\n  the names are in: " + sibling->CommandPath();
      }
    }
  }
  return core::Fail(std::move(message));
}

core::Status requireAtMostOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args) {
  if (args.size() <= 1) return core::Ok();
  return core::Fail("too many arguments: " + cmd.CommandPath() + " takes at most one, got " +
                    std::to_string(args.size()) + "\n  usage: " + cmd.UseLine());
}

void describeAPIError(std::ostream& out, const core::Error& err, bool verbose) {
  const ::client::Error* api = ::client::AsError(err);
  if (api == nullptr) return;
  if (verbose) {
    if (!api->Code.empty()) out << "  code: " << core::SafeText(api->Code) << "\n";
    for (const auto& detail : api->Details) {
      out << "  field " << core::SafeText(detail.Field) << ": " << core::SafeText(detail.Reason) << " "
          << core::SafeText(detail.Message) << "\n";
    }
    if (!api->RequestID.empty()) out << "  request ID: " << core::SafeText(api->RequestID) << "\n";
    return;
  }
  if (api->StatusCode >= 500 && !api->RequestID.empty()) {
    out << "  request ID: " << core::SafeText(api->RequestID) << " (name it when reporting this)\n";
  }
}

void markLocal(cmdline::Command& cmd) {
  cmd.SetAnnotation(std::string(kLocalAnnotation), std::string(kLocalAnnotationValue));
}

bool isLocalCommand(const cmdline::Command& cmd) {
  for (const cmdline::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    const std::string* value = c->Annotation(kLocalAnnotation);
    if (value != nullptr && *value == kLocalAnnotationValue) return true;
  }
  return false;
}

RootCommand newRootCommandFrame(std::string_view version, Runtime runtime, preRunStep step) {
  RootCommand root;
  root.options = std::make_unique<rootOptions>();
  rootOptions& opts = *root.options;
  opts.runtime = std::move(runtime);

  root.command = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = std::string(kProgramName),
      .shortHelp = "Halvon AI command line client",
      .longHelp = "halvon-ai talks to the Halvon AI API: order model placements,\n"
                  "inspect their state, and tear them down - without kubectl.",
  });
  cmdline::Command& cmd = *root.command;
  cmd.SetIn(&opts.runtime.In());
  cmd.SetOut(&opts.runtime.Out());
  cmd.SetErr(&opts.runtime.Err());

  cmdline::FlagSet& flags = cmd.PersistentFlags();
  flags.String(&opts.server, "server", "", "", "API server URL (default: active context)");
  flags.String(&opts.token, "token", "", "", "API token (default: active context)");
  flags.String(&opts.context, "context", "", "", "named context from the config file");
  flags.String(&opts.output, "output", "o", "table", "output format: table, json, yaml");
  flags.Bool(&opts.verbose, "verbose", "v", false,
             "log every API call (method, path, status, request ID) to stderr and show error codes");
  flags.String(&opts.idempotencyKey, "idempotency-key", "", "",
               "Idempotency-Key for this command's create: running the SAME command again with the same key "
               "returns what the first run ordered instead of ordering twice (24 h)");

  cmd.SetPersistentPreRun([&opts, step, version = std::string(version)](cmdline::Command& running,
                                                                        const std::vector<std::string>&) {
    preRun(opts, running, step, version);
  });
  return root;
}

cmdline::CommandInfo commandFamily::info() const {
  cmdline::CommandInfo facts{.use = std::string(use), .shortHelp = std::string(shortHelp), .hidden = hidden};
  for (std::string_view alias : aliases) {
    if (alias.empty()) break;
    facts.aliases.emplace_back(alias);
  }
  return facts;
}

void addCommandFamilies(cmdline::Command& root, std::span<const commandFamily> families, rootOptions& opts,
                        std::string_view version) {
  for (const commandFamily& family : families) root.AddCommand(family.build(opts, version));
}

void addDeferredCommandFamilies(cmdline::Command& root, std::span<const commandFamily> families,
                                rootOptions& opts, std::string_view version) {
  for (const commandFamily& family : families) {
    root.AddDeferredCommand(family.info(), [&opts, build = family.build, version = std::string(version)] {
      return build(opts, version);
    });
  }
}

int executeRoot(RootCommand& root, const std::vector<std::string>& args) {
  // From the first ending signal a command took to the run's end, a later
  // one changes nothing: the command ends as that one made it end.
  const process::EndingSignalSpan span;
  const core::Status status = root.command->Execute(args);
  rootOptions& opts = *root.options;
  std::ostream& out = opts.runtime.Out();
  std::ostream& err = opts.runtime.Err();
  int code = 0;
  // The reader of the output went away (`| head -1`): it had what it
  // wanted, and the command ends quietly, as a log command that is cut off.
  bool readerGone = !status && isReaderGone(status.error());
  if (!status && !readerGone) {
    if (const process::SignalEnd* ended = status.error().As<process::SignalEnd>()) {
      code = 128 + ended->signal;
      root.dieBySignal = ended->signal;
    } else if (const exitError* exit = status.error().As<exitError>()) {
      code = exit->code;
    } else {
      // A message may carry a peer's words (a close reason, a store's answer):
      // each of its lines goes through the terminal filter.
      std::vector<std::string> lines = term::SplitLines(status.error().message());
      for (std::string& line : lines) line = core::SafeText(line);
      err << "Error: " << term::JoinLines(lines) << "\n";
      // The flag as parsed; it stays off when parsing failed before it.
      describeAPIError(err, status.error(), opts.verbose);
      code = 1;
    }
  }
  // Output that the command did not check (or a closed standard output)
  // still fails the run, unless its reader went away. The errno of such a
  // failed write is still there unless the flush below writes (and sets it).
  const int before = errno;
  const bool failedBefore = !out;
  errno = 0;
  out.flush();
  if (failedBefore) errno = before;
  readerGone = readerGone || (!out && errno == EPIPE);
  if (code == 0 && !out && !readerGone) {
    err << "Error: " << writeError().message() << "\n";
    code = 1;
  }
  err.flush();
  return code;
}

}  // namespace cli
