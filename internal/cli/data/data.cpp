// The `data` command family: sync a local directory into the tenant
// datastore (through rclone when it is installed, else the built-in
// engine), list and delete objects, and print the credentials as shell
// exports.
//
// None of these commands reads -o: each prints its text form.

#include "internal/cli/data/data.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "client/client.h"
#include "core/ascii.h"
#include "core/quote.h"
#include "core/sanitize.h"
#include "core/text.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/output.h"
#include "internal/process/child.h"
#include "internal/s3sync/s3sync.h"

namespace cli {
namespace {


struct Datastore {
  s3sync::Client s3;
  apitypes::DatastoreInfo info;
};

// The datastore's S3 client from the credentials the control plane hands out.
core::Result<Datastore> datastoreClient(const rootOptions& opts, const cmdline::Command& cmd) {
  const ::client::Client api = TRY(opts.client());
  apitypes::DatastoreInfo info = TRY(api.Datastore(cmdContext(cmd, opts)));
  s3sync::Client s3{
      .Endpoint = info.Endpoint,
      .Bucket = info.Bucket,
      .Region = info.Region,
      .AccessKey = info.AccessKey,
      .SecretKey = info.SecretKey,
      // One HTTP layer for the command, trusting what the run's environment
      // names; a sync keeps it for all its upload threads.
      .HC = std::make_shared<const ::client::HttpTransport>(opts.tlsTrust()),
  };
  return Datastore{std::move(s3), std::move(info)};
}

// ---- data sync --------------------------------------------------------------------

std::unique_ptr<cmdline::Command> newDataSyncCommand(rootOptions& opts) {
  struct syncFlags {
    bool deleteMissing = false;
    bool native = false;
    int64_t workers = s3sync::kDefaultWorkers;
  };
  auto flags = std::make_shared<syncFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "sync LOCAL_DIR [REMOTE_PREFIX]",
      .shortHelp = "Sync a local directory into the datastore (only deltas)",
      .longHelp = "Sync a local directory into the datastore with rsync semantics: unchanged files\n"
                  "(same size and checksum) are skipped, uploads run in parallel, and reruns are cheap.\n"
                  "\n"
                  "rclone is used when it is installed; --native forces the built-in engine.",
      .example = "  halvon-ai data sync ./dataset/ datasets/chat-v1",
  });
  cmd->SetArgs(cmdline::RangeArgs(1, 2));
  cmd->Flags().Bool(&flags->deleteMissing, "delete", "", false, "remove remote files that vanished locally");
  cmd->Flags().Bool(&flags->native, "native", "", false, "force the built-in engine (skip rclone)");
  cmd->Flags().Int(&flags->workers, "workers", "", s3sync::kDefaultWorkers, "parallel uploads (built-in engine)");
  cmd->SetRun([&opts, flags](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const std::string& localDir = args[0];
    const std::string prefix(args.size() > 1 ? core::TrimSlashes(args[1]) : std::string_view());
    // Refused before rclone as before the built-in engine: either would
    // hand the segment to the server.
    TRY(s3sync::checkKeyPrefix(prefix));
    Datastore store = TRY(datastoreClient(opts, c));
    const core::Context ctx = cmdContext(c, opts);
    std::ostream& out = c.OutOrStdout();
    std::ostream& err = c.ErrOrStderr();

    if (!flags->native) {
      if (core::Result<std::string> rclone = process::LookPath("rclone", opts.runtime.Getenv("PATH"))) {
        std::string remote = "halvon:" + store.info.Bucket;
        if (!prefix.empty()) remote += "/" + prefix;
        TRY(writeText(err, "sync via rclone (" + *rclone + ")\n"));
        std::vector<std::string> environment;
        if (opts.runtime.environment) environment = opts.runtime.environment();
        return process::Run(ctx, *rclone,
                            {
                                .argv = {"rclone", flags->deleteMissing ? "sync" : "copy", localDir, remote,
                                         "--s3-no-check-bucket", "--progress"},
                                .env = rcloneEnv(environment, store.info),
                                .out = opts.runtime.ChildOutput(out),
                                .err = opts.runtime.ChildOutput(err),
                                // Each signal reaches it once, from us: Ctrl+C at the
                                // terminal does not reach it beside our own pass-on;
                                // and a job killed while stopped takes it along.
                                .group = process::Group::Own,
                            });
      }
      TRY(writeText(err, "rclone not found - using the built-in engine\n"));
    }

    // One line per call and one write per line: the upload threads report
    // at the same time. A key is shown as `data ls` shows it.
    std::mutex mu;
    s3sync::SyncOptions options{
        .deleteMissing = flags->deleteMissing,
        .workers = static_cast<int>(std::clamp<int64_t>(flags->workers, INT_MIN, INT_MAX)),
        .progress =
            [&](std::string_view action, std::string_view key) {
              const std::string line = fmt::format("{:<7} {}\n", action, core::SafeCell(key));
              std::lock_guard lock(mu);
              err << line << std::flush;
            },
        .warn =
            [&](std::string_view message) {
              const std::string line = "warning: " + core::SafeText(message) + "\n";
              std::lock_guard lock(mu);
              err << line << std::flush;
            },
    };
    s3sync::Stats stats;
    TRY(store.s3.Sync(ctx, localDir, prefix, options, stats));
    // The summary stands in German, as the platform's users know this line.
    return writeText(out, fmt::format("synced: {} hochgeladen ({:.1f} MiB), {} unverändert, {} gelöscht\n",
                                      stats.Uploaded, static_cast<double>(stats.Bytes) / kMiB, stats.Skipped,
                                      stats.Deleted));
  });
  return cmd;
}

// ---- data ls ----------------------------------------------------------------------

std::unique_ptr<cmdline::Command> newDataLsCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "ls [PREFIX]",
      .shortHelp = "List datastore objects",
  });
  cmd->SetArgs(requireAtMostOneArg);
  cmd->SetRun([&opts](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const std::string prefix = s3sync::normalizePrefix(args.empty() ? std::string_view() : std::string_view(args[0]));
    Datastore store = TRY(datastoreClient(opts, c));
    const std::vector<s3sync::Object> objects = TRY(store.s3.List(cmdContext(c, opts), prefix));
    return renderItemTable(opts, c.OutOrStdout(), {"KEY", "SIZE"}, objects,
                           [](const s3sync::Object& o) -> std::vector<std::string> {
                             return {o.Key, fmt::format("{:.1f} MiB", static_cast<double>(o.Size) / kMiB)};
                           });
  });
  return cmd;
}

// ---- data rm ----------------------------------------------------------------------

std::unique_ptr<cmdline::Command> newDataRmCommand(rootOptions& opts) {
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "rm KEY",
      .shortHelp = "Delete one datastore object",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Bool(yes.get(), "yes", "", false, "confirm the deletion");
  cmd->SetRun([&opts, yes](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const std::string& key = args[0];
    // Before the question: an empty key would delete the bucket itself.
    TRY(s3sync::checkObjectKey(key));
    TRY(confirmTeardown(opts, *yes, "delete " + core::Quote(key) + " from the datastore"));
    Datastore store = TRY(datastoreClient(opts, c));
    TRY(store.s3.Delete(cmdContext(c, opts), key));
    return writeText(c.OutOrStdout(), "deleted " + core::SafeText(key) + "\n");
  });
  return cmd;
}

// ---- data env ---------------------------------------------------------------------

std::unique_ptr<cmdline::Command> newDataEnvCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "env",
      .shortHelp = "Print datastore credentials as shell exports (s3cmd/aws/rclone)",
      .longHelp = "Print the datastore credentials as shell exports for direct tool use:\n"
                  "\n"
                  "  eval \"$(halvon-ai data env)\"\n"
                  "\n"
                  "exports the AWS_* and RCLONE_CONFIG_HALVON_* variables. The credentials are then\n"
                  "visible to the shell and its history; prefer \"halvon-ai data sync\", which never\n"
                  "surfaces them.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& c, const std::vector<std::string>&) -> core::Status {
    const ::client::Client api = TRY(opts.client());
    const apitypes::DatastoreInfo info = TRY(api.Datastore(cmdContext(c, opts)));
    std::string text;
    auto exportLine = [&text](std::string_view name, std::string_view value) {
      text += fmt::format("export {}={}\n", name, shellWord(value));
    };
    exportLine("AWS_ACCESS_KEY_ID", info.AccessKey);
    exportLine("AWS_SECRET_ACCESS_KEY", info.SecretKey);
    exportLine("AWS_ENDPOINT_URL", info.Endpoint);
    text += "export AWS_S3_FORCE_PATH_STYLE=true\n";
    exportLine("HALVON_DATASTORE_BUCKET", info.Bucket);
    for (const std::string& entry : rcloneEnv({}, info)) {
      const size_t eq = entry.find('=');
      exportLine(std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
    }
    TRY(writeText(c.OutOrStdout(), text));
    return writeText(c.ErrOrStderr(),
                     "Hinweis: Credentials sind jetzt in deiner Shell sichtbar; Rotation nach Leak über die "
                     "halvon-Backend-UI.\n");
  });
  return cmd;
}

}  // namespace

std::vector<std::string> rcloneEnv(const std::vector<std::string>& environment, const apitypes::DatastoreInfo& info) {
  const std::vector<std::string> remote = {
      "RCLONE_CONFIG_HALVON_TYPE=s3",
      "RCLONE_CONFIG_HALVON_PROVIDER=Ceph",
      "RCLONE_CONFIG_HALVON_ACCESS_KEY_ID=" + info.AccessKey,
      "RCLONE_CONFIG_HALVON_SECRET_ACCESS_KEY=" + info.SecretKey,
      "RCLONE_CONFIG_HALVON_ENDPOINT=" + info.Endpoint,
      "RCLONE_CONFIG_HALVON_REGION=" + info.Region,
      "RCLONE_CONFIG_HALVON_FORCE_PATH_STYLE=true",
  };
  // A program that finds a name twice in its environment may take either
  // copy (rclone takes the first): the user's own values of these names
  // are dropped, so that only the datastore's reach the child.
  auto ours = [&remote](std::string_view name) {
    return std::any_of(remote.begin(), remote.end(), [name](std::string_view own) {
      return own.substr(0, own.find('=')) == name;
    });
  };
  // A CA bundle means nothing for plain HTTP, and rclone refuses to start
  // with one against an http:// endpoint: it is left out there.
  const bool plain = core::EqualFoldASCII(std::string_view(info.Endpoint).substr(0, 7), "http://");
  std::vector<std::string> env;
  env.reserve(environment.size() + remote.size());
  for (const std::string& entry : environment) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!ours(name) && !(plain && name == "AWS_CA_BUNDLE")) env.push_back(entry);
  }
  env.insert(env.end(), remote.begin(), remote.end());
  return env;
}

std::string shellWord(std::string_view value) {
  // Inside double quotes a POSIX shell still expands "$" and "`"; a
  // backslash before either keeps it literal. The quoting's own "\\" and
  // "\"" unescape to the original characters; its escapes of control
  // characters stay as typed, so no raw control byte is printed.
  std::string word;
  for (char c : core::Quote(value)) {
    if (c == '$' || c == '`') word += '\\';
    word += c;
  }
  return word;
}

std::unique_ptr<cmdline::Command> newDataCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "data",
      .shortHelp = "Training data in your tenant datastore (rsync semantics)",
      .longHelp = "Training data lives in your tenant datastore: a Ceph S3 account that the platform's\n"
                  "backend provisions. Its credentials come from the API after login; the data itself\n"
                  "never travels through the control plane.\n"
                  "\n"
                  "\"sync\" prefers rclone when it is installed and otherwise uses the built-in engine,\n"
                  "which needs nothing else.",
  });
  cmd->AddCommand(newDataSyncCommand(opts));
  cmd->AddCommand(newDataLsCommand(opts));
  cmd->AddCommand(newDataRmCommand(opts));
  cmd->AddCommand(newDataEnvCommand(opts));
  return cmd;
}

}  // namespace cli
