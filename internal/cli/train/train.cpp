// The `train` tree: training runs (a LoRA adapter run with the platform's
// own script, or the tenant's digest-pinned training container on one or
// several workers), ordered from a spec file and flags laid over it, then
// followed until they end.

#include <fmt/format.h>

#include "core/quote.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/order/serving_flags.h"
#include "internal/cli/frame/storage_refs.h"
#include "internal/cli/train/training.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "internal/cli/order/orders.h"
#include "internal/cli/order/room_flags.h"
#include "internal/cli/frame/log_commands.h"
#include "core/sanitize.h"
#include "wire/yaml.h"

namespace cli {

using core::SafeText;

namespace {

// The pause between polls in followTraining. It matches the "every 15 s" in submit's help.
constexpr auto kFollowInterval = std::chrono::seconds(15);

}  // namespace

// ---- cells and reports ---------------------------------------------------------------

std::string trainPhase(const apitypes::TrainingJob& job) { return job.Status ? orDash(job.Status->Phase) : "-"; }

// Returns "-" without status or progress. Otherwise it returns "epoch 2/3" when the total is
// known, or "epoch 2" when it is not, with " loss L" appended when a loss is reported.
// followTraining compares against "-" to leave the part out.
std::string trainProgress(const apitypes::TrainingJob& job) {
  if (!job.Status || !job.Status->Progress) return "-";
  const apitypes::TrainingProgress& p = *job.Status->Progress;
  std::string text = p.Epochs > 0 ? fmt::format("epoch {}/{}", p.Epoch, p.Epochs) : fmt::format("epoch {}", p.Epoch);
  if (!p.Loss.empty()) text += " loss " + p.Loss;
  return text;
}

// Builds "category/reason", then adds the exit code, the attempt, an explanation for known
// categories and the message on an indented second line.
std::string formatTrainingFailure(const apitypes::TrainingFailure& f) {
  // For the terminal: the server's texts are filtered, the line break is ours.
  std::string text = SafeText(f.Category) + "/" + SafeText(f.Reason);
  // The exit code is shown whenever it is present, 0 included.
  if (f.ExitCode) text += fmt::format(" (exit {})", *f.ExitCode);
  if (f.Attempt > 1) text += fmt::format(" on attempt {}", f.Attempt);
  // Categories are compared on the raw, unfiltered text. Any other category gets no explanation.
  if (f.Category == "order") text += " - the order was refused, nothing ran";
  if (f.Category == "timeout") text += " - the runtime bound was reached";
  if (f.Category == "training") text += " - your process ended with an error; the minutes that ran count";
  if (f.Category == "infrastructure") text += " - the platform lost the pod; this run is not billed";
  if (!f.Message.empty()) text += "\n  " + SafeText(f.Message);
  return text;
}

// Reports where the artifact went. A published primary store prints one success line. A used
// fallback prints its success line plus a warning about the primary on stderr. Otherwise stderr
// says no store took it.
void printPublication(cmdline::Command& cmd, const apitypes::TrainingPublication& pub) {
  std::ostream& out = cmd.OutOrStdout();
  std::ostream& err = cmd.ErrOrStderr();
  const auto succeeded = [&](const apitypes::PublishResult& r) {
    out << "Training succeeded. Output: " << SafeText(r.Store) << ":" << SafeText(r.Path) << " (revision "
        << SafeText(r.Revision) << ")\n";
  };
  // A primary store counts only in state "Published". Any other state falls through to the
  // fallback check.
  if (pub.Primary && pub.Primary->State == "Published") {
    succeeded(*pub.Primary);
  } else if (pub.UsedFallback && pub.Fallback) {
    succeeded(*pub.Fallback);
    const apitypes::PublishResult none;
    // When the primary result is missing, a default one stands in, and the warning shows its empty
    // reason and message.
    const apitypes::PublishResult& primary = pub.Primary ? *pub.Primary : none;
    err << "Warning: primary store " << SafeText(core::Quote(pub.RequestedStore)) << " refused the artifact ("
        << SafeText(primary.Reason) << ": " << SafeText(primary.Message) << "), fallback "
        << SafeText(core::Quote(pub.Fallback->Store)) << " used.\n";
  } else {
    err << "No store took the artifact (" << SafeText(pub.Reason) << ").\n";
  }
  // The kept-model line is printed whenever a model is named, whichever store case applied.
  if (!pub.Model.empty()) {
    const std::string m = SafeText(pub.Model);
    out << "Kept as model " << m << " (halvon://models/" << m
        << ") - deliver again without training: halvon-ai model copy " << m << " --to STORE:PATH\n";
  }
}

// Polls the job until its phase is Succeeded or Failed. It prints a timestamped line only when the
// phase, progress or message changed. Failed returns an error after printing the publication and
// the failure; Succeeded returns Ok after the publication and the artifact.
core::Status followTraining(const core::Context& ctx, cmdline::Command& cmd, const rootOptions& opts,
                            const ::client::Client& c, const std::string& name) {
  std::ostream& out = cmd.OutOrStdout();
  std::string last;
  bool first = true;
  while (true) {
    const apitypes::TrainingJob job = TRY(c.GetTrainingJob(ctx, name));
    std::string line = trainPhase(job);
    if (const std::string progress = trainProgress(job); progress != "-") line += " " + progress;
    // The message is appended unfiltered. The whole line passes through SafeText when written, and
    // change detection compares the unfiltered text.
    if (job.Status && !job.Status->Message.empty()) line += " — " + job.Status->Message;
    if (first || line != last) {
      // opts.runtime.now, when set, replaces the wall clock for the timestamp.
      const core::Time now = opts.runtime.now ? opts.runtime.now() : core::Time::Now();
      // Output that nobody reads any more ends the loop before the next poll.
      TRY(writeText(out, now.Local().Format("15:04:05") + "  " + SafeText(line) + "\n"));
      last = line;
      first = false;
    }
    // A job without status gives an empty phase. That matches neither terminal phase, so polling
    // continues.
    const std::string phase = job.Status ? job.Status->Phase : "";
    if (phase == "Failed") {
      if (job.Status->Publication) printPublication(cmd, *job.Status->Publication);
      if (job.Status->Failure) out << "failure: " << formatTrainingFailure(*job.Status->Failure) << "\n";
      out.flush();
      // The terminal lines are written with << and are not checked. Only the job failure is
      // returned.
      return core::Fail("training job " + core::Quote(name) + " failed");
    }
    if (phase == "Succeeded") {
      if (job.Status->Publication) printPublication(cmd, *job.Status->Publication);
      if (const auto& a = job.Status->Artifact) {
        out << "artifact: s3://" << SafeText(a->S3.Bucket) << "/" << SafeText(a->S3.Key) << " (sha256 "
            << SafeText(a->SHA256) << ")\n";
      }
      out.flush();
      // A stream left bad by any earlier write turns success into a write error.
      if (!out) return core::Fail(writeError());
      return core::Ok();
    }
    // A failing Sleep, for instance when ctx ends, returns its status and ends the loop.
    TRY(opts.runtime.Sleep(ctx, kFollowInterval));
    // A status that stays the same writes nothing, so a reader that went
    // away is noticed here, before the next poll.
    TRY(checkReader(opts.runtime.stdoutFd));
  }
}

namespace {

// ---- submit ---------------------------------------------------------------------------

struct submitFlags {
  std::string file;
  bool dryRun = false, detach = false;
  std::string baseModel, jobClass;
  int32_t workers = 0;
  std::string image;
  std::vector<std::string> command, env, secrets;
  std::string timeout, flavor;
  roomFlags room;
  std::string gpuClass;
  int32_t units = 0;
  std::string data, dest, s3Endpoint, start, end;
  int32_t epochs = 0;
  std::string learningRate;
  int32_t maxLen = 0, rank = 0, alpha = 0, gradAccum = 0;
  std::string canary, dataStore, output, fallback;
};

core::Result<apitypes::StoreRef> storeFlag(std::string_view flag, std::string_view value) {
  auto ref = splitStoreRef(value);
  if (!ref) return core::Fail(core::Error::Wrap(flag, ref.error()));
  return apitypes::StoreRef{.Store = ref->store, .Path = ref->path};
}

// The single --s3-endpoint value is passed for both --data and --dest.
core::Result<apitypes::S3Ref> s3Flag(std::string_view flag, std::string_view value, std::string_view endpoint) {
  auto ref = splitS3(value, endpoint);
  if (!ref) return core::Fail(core::Error::Wrap(flag, ref.error()));
  return apitypes::S3Ref{.Bucket = ref->bucket, .Key = ref->key, .Endpoint = ref->endpoint};
}

// The record to send: the -f file's record, with the flags laid over it.
core::Result<apitypes::TrainingJob> jobFromFlags(cmdline::Command& cmd, const submitFlags& f,
                                                 const std::vector<std::string>& args) {
  // ArgsLenAtDash is -1 without "--"; otherwise it is the number of arguments before it. Those
  // arguments are candidates for NAME, and the rest become container arguments.
  const int dash = cmd.ArgsLenAtDash();
  const size_t named = dash < 0 ? args.size() : static_cast<size_t>(dash);
  // `submit a -- x y` gives NAME a and args {x, y}. `submit a b -- x` fails.
  if (named > 1) return core::Fail("at most one NAME argument (container arguments go after --)");

  apitypes::TrainingJob job;
  // The spec file is read first so that the flag overlays below win over it.
  if (!f.file.empty()) TRY(readSpecFile(f.file, job));
  if (named == 1) job.Name = args[0];
  if (!f.baseModel.empty()) job.BaseModel = f.baseModel;
  if (!f.jobClass.empty()) job.Class = f.jobClass;
  if (!f.flavor.empty()) job.Flavor = f.flavor;
  f.room.applyTo(job.Reservation, job.Sizes);
  if (!f.gpuClass.empty()) job.GPUClass = f.gpuClass;
  // A 0 cannot be set from the flags: --units 0 or --workers 0 leaves the file's value in place.
  if (f.units != 0) job.Units = f.units;
  if (!f.data.empty()) job.Data = TRY(s3Flag("--data", f.data, f.s3Endpoint));
  if (!f.dest.empty()) job.Output = TRY(s3Flag("--dest", f.dest, f.s3Endpoint));
  if (!f.dataStore.empty()) job.DataStore = TRY(storeFlag("--data-store", f.dataStore));
  // --output replaces the whole Publish block, so a fallback given only in the file is dropped
  // unless --fallback is passed too. --fallback without --output fails even when the file has a
  // Publish block.
  if (!f.output.empty()) {
    job.Publish = apitypes::TrainingPublish{.Primary = TRY(storeFlag("--output", f.output))};
    if (!f.fallback.empty()) job.Publish->Fallback = TRY(storeFlag("--fallback", f.fallback));
  } else if (!f.fallback.empty()) {
    return core::Fail("--fallback needs --output (the primary store)");
  }
  if (!f.canary.empty()) job.Canary = f.canary;
  if (f.workers != 0) job.Workers = f.workers;
  if (!f.timeout.empty()) job.Timeout = f.timeout;

  cmdline::FlagSet& flags = cmd.Flags();
  // The container flags test Changed, not emptiness. An explicit --image= or a given --command
  // therefore replaces the file's value even when the new value is empty.
  const bool image = flags.Changed("image"), env = flags.Changed("env"), secrets = flags.Changed("secret"),
             command = flags.Changed("command");
  // A bare "--" with nothing after it still creates the container block and sets Args to empty,
  // replacing any Args from the file.
  if (image || env || secrets || command || dash >= 0) {
    if (!job.Container) job.Container.emplace();
    apitypes::Container& c = *job.Container;
    if (image) c.Image = f.image;
    if (env) c.Env = TRY(parseEnv(f.env));
    if (secrets) c.SecretRefs = f.secrets;
    if (command) c.Command = f.command;
    if (dash >= 0) c.Args.assign(args.begin() + dash, args.end());
    // This check runs on the merged block, so a container that came from the file without an image
    // fails too.
    if (c.Image.empty()) {
      return core::Fail("--image is required with container arguments/env/secrets (the training image, digest-pinned)");
    }
  }
  // Either flag rebuilds both schedule fields from the flags. Passing only --end replaces a start
  // time given in the file with whatever the empty --start yields.
  if (!f.start.empty() || !f.end.empty()) {
    job.Schedule = apitypes::Schedule{.StartTime = TRY(instantFlag("--start", f.start)),
                                      .EndTime = TRY(instantFlag("--end", f.end))};
  }
  // Training parameters are merged field by field into the file's block. Unlike Publish and
  // Schedule, it is not replaced as a whole.
  if (f.epochs != 0 || f.maxLen != 0 || f.rank != 0 || f.alpha != 0 || f.gradAccum != 0 || !f.learningRate.empty()) {
    if (!job.Training) job.Training.emplace();
    apitypes::TrainingParams& t = *job.Training;
    if (f.epochs != 0) t.Epochs = f.epochs;
    if (!f.learningRate.empty()) t.LearningRate = f.learningRate;
    if (f.maxLen != 0) t.MaxLen = f.maxLen;
    if (f.rank != 0) t.Rank = f.rank;
    if (f.alpha != 0) t.Alpha = f.alpha;
    if (f.gradAccum != 0) t.GradAccum = f.gradAccum;
  }
  return job;
}

std::unique_ptr<cmdline::Command> newTrainSubmitCommand(rootOptions& opts) {
  auto f = std::make_shared<submitFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "submit [NAME] [flags] [-- CONTAINER ARGS...]",
      .shortHelp = "Submit a training job",
      .longHelp =
          "Submits a training run, from a spec file, from flags, or from both (flags over the file):\n"
          "\n"
          "  halvon-ai train submit -f training.yaml\n"
          "\n"
          "  # the platform's LoRA script; S3 references as bucket/key\n"
          "  halvon-ai train submit ft-support --base-model llama-3.1-8b-instruct --flavor h100-80g \\\n"
          "    --data datasets/support/ --dest artifacts/ft-support.tar --epochs 3 --rank 16\n"
          "\n"
          "  # your own training container; everything after -- is passed verbatim\n"
          "  halvon-ai train submit ddp-run --image registry.example.com/train@sha256:... --workers 2 --timeout 6h \\\n"
          "    -- python train.py --config cfg.yaml\n"
          "\n"
          "--workers above 1 runs a distributed job; the platform sets HALVON_WORKER_INDEX/NUM_WORKERS/MASTER_ADDR/\n"
          "MASTER_PORT/GPUS_PER_WORKER in every worker.\n"
          "Without --detach the command follows the run, polling every 15 s, until it ends.\n"
          "--dry-run validates server-side and prints what would be created.\n"
          "--class is deprecated: the class is derived from --workers.",
  });
  // Any number of arguments is accepted here. jobFromFlags limits NAME to one.
  cmd->SetArgs(cmdline::ArbitraryArgs());
  // This command's own --output (the publication store) shadows the global
  // -o/--output, so -o does not exist here.
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->file, "file", "f", "", "training spec file (YAML)");
  flags.Bool(&f->dryRun, "dry-run", "", false, "validate and render server-side, create nothing");
  flags.Bool(&f->detach, "detach", "", false, "return after submit instead of following the run");
  flags.String(&f->baseModel, "base-model", "", "", "model being tuned");
  flags.String(&f->jobClass, "class", "", "",
               "DEPRECATED: training class shared, dedicated, cluster - derived from --workers");
  flags.Int32(&f->workers, "workers", "", 0,
              "containers in the distributed job (default 1; each books the flavor once)");
  flags.String(&f->image, "image", "", "",
               "your training image, digest-pinned (repo@sha256:...); everything after -- becomes its arguments. Omit "
               "for the platform LoRA script");
  flags.StringArray(&f->command, "command", "", {}, "entrypoint override of --image (repeat per argv element)");
  flags.StringArray(&f->env, "env", "", {}, "plain environment variable KEY=VALUE for the container (repeatable)");
  flags.StringArray(&f->secrets, "secret", "", {},
                    "workspace secret NAME whose keys become environment variables (repeatable; halvon-ai secret "
                    "create)");
  flags.String(&f->timeout, "timeout", "", "",
               "hard run limit, e.g. 6h or 90m (default: the schedule's end or the platform maximum)");
  flags.String(&f->flavor, "flavor", "", "",
               "whole-card capacity flavor, e.g. h100-80g or h100-80g-x2 (halvon-ai flavor list)");
  // The room flags are registered limited to whole cards. jobFromFlags applies them to Reservation
  // and Sizes.
  f->room.registerFlags(*cmd, RoomSlices::WholeCardsOnly);
  flags.String(&f->gpuClass, "gpu-class", "", "", "DEPRECATED: ledger unit class - use --flavor");
  flags.Int32(&f->units, "units", "", 0, "DEPRECATED: unit count - use --flavor");
  flags.String(&f->data, "data", "", "", "training dataset: bucket/key-prefix");
  flags.String(&f->dest, "dest", "", "", "artifact destination: bucket/key");
  flags.String(&f->s3Endpoint, "s3-endpoint", "", "", "S3 endpoint for --data/--dest");
  flags.String(&f->start, "start", "", "", "window start (RFC3339)");
  flags.String(&f->end, "end", "", "", "window end / hard deadline (RFC3339)");
  flags.Int32(&f->epochs, "epochs", "", 0, "training epochs");
  flags.String(&f->learningRate, "learning-rate", "", "", "learning rate, e.g. 1.0e-4");
  flags.Int32(&f->maxLen, "max-len", "", 0, "max rendered sample length (tokens)");
  flags.Int32(&f->rank, "rank", "", 0, "LoRA rank (r)");
  flags.Int32(&f->alpha, "alpha", "", 0, "LoRA alpha");
  flags.Int32(&f->gradAccum, "grad-accum", "", 0, "gradient accumulation steps");
  flags.String(&f->canary, "canary", "", "", "canary injection: auto (default) or none");
  flags.String(&f->dataStore, "data-store", "", "",
               "training data in one of your model stores: STORE:PATH (instead of --data)");
  flags.String(&f->output, "output", "", "",
               "publish the artifact to one of your stores: STORE:PATH (HF: STORE:org/repo; instead of --dest). Your "
               "process writes to $HALVON_OUTPUT_PATH");
  flags.String(&f->fallback, "fallback", "", "", "second store when --output refuses the artifact: STORE:PATH");
  (void)flags.MarkDeprecated("class", "the class is derived from --workers (cluster when > 1, else dedicated)");
  (void)flags.MarkDeprecated("gpu-class", "use --flavor (halvon-ai flavor list)");
  (void)flags.MarkDeprecated("units", "use --flavor (halvon-ai flavor list)");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The job is built before the client, so flag and file errors appear before any connection is
    // made.
    const apitypes::TrainingJob job = TRY(jobFromFlags(cmd, *f, args));
    ::client::Client c = TRY(opts.client());
    std::ostream& out = cmd.OutOrStdout();
    // The dry run always prints YAML, because -o does not exist on this command. Nothing is
    // created.
    if (f->dryRun) {
      const apitypes::TrainingDryRunResult result = TRY(c.DryRunTrainingJob(cmdContext(cmd, opts), job));
      return writeText(out, TRY(wire::ToYAML(result)));
    }
    const apitypes::TrainingJob submitted = TRY(c.SubmitTrainingJob(cmdContext(cmd, opts), job));
    TRY(writeText(out, "training job " + core::Quote(submitted.Name) +
                           " submitted (phase: " + SafeText(trainPhase(submitted)) + ")\n"));
    if (f->detach) return core::Ok();
    // Following uses the name the server returned, which also covers a job submitted without NAME.
    return followTraining(cmdContext(cmd, opts), cmd, opts, c, submitted.Name);
  });
  return cmd;
}

// ---- the other subcommands -----------------------------------------------------------------

std::unique_ptr<cmdline::Command> newTrainLogsCommand(rootOptions& opts) {
  return newNamedLogCommand(opts, cmdline::CommandInfo{
      .use = "logs NAME",
      .shortHelp = "Stream the log of the job's newest worker (live with -f)",
      .longHelp =
          "Streams the job's pod log: live while the job runs (with -f), or the finished pod's log\n"
          "for as long as the job exists. Once the pods are gone, the answer names the S3 location\n"
          "the log was persisted to.\n\n"
          "Every line is prefixed with the time the node received it, in your local time zone\n"
          "(--time-format; 'off' gives the raw stream).\n\n"
          "A distributed job runs one pod per worker and this command reads the newest;\n"
          "'halvon-ai pod list --training NAME' names them all and 'halvon-ai pod logs POD' reads\n"
          "a specific one.",
  }, &::client::Client::StreamTrainingLog);
}

// Cancels a job only after confirmTeardown accepts --yes and the warning. A refusal returns before
// any request is sent.
std::unique_ptr<cmdline::Command> newTrainCancelCommand(rootOptions& opts) {
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "cancel NAME",
      .shortHelp = "Cancel a job and remove it (artifacts in S3 stay)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Bool(yes.get(), "yes", "", false, "confirm the cancellation");
  cmd->SetRun([&opts, yes](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    TRY(confirmTeardown(opts, *yes, "cancelling " + core::Quote(args[0]) + " kills the job and frees its capacity"));
    ::client::Client c = TRY(opts.client());
    TRY(c.CancelTrainingJob(cmdContext(cmd, opts), args[0]));
    return writeText(cmd.OutOrStdout(), "training job " + core::Quote(args[0]) + " cancelled\n");
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newTrainWatchCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "watch NAME",
      .shortHelp = "Follow a running job until it finishes (poll)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    return followTraining(cmdContext(cmd, opts), cmd, opts, c, args[0]);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newTrainArtifactCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "artifact NAME",
      .shortHelp = "Print the delivered adapter artifact (S3 location + sha256)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::TrainingJob job = TRY(c.GetTrainingJob(cmdContext(cmd, opts), args[0]));
    // A missing artifact is an error that names the current phase, which is "-" when the job has
    // no status.
    if (!job.Status || !job.Status->Artifact) return core::Fail("no artifact (yet) - phase is " + trainPhase(job));
    const apitypes::TrainingArtifact& a = *job.Status->Artifact;
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, a))) return core::Ok();
    // " @ ENDPOINT" is added only when the artifact names an S3 endpoint.
    const std::string at = a.S3.Endpoint.empty() ? "" : " @ " + SafeText(a.S3.Endpoint);
    return writeText(out, "s3://" + SafeText(a.S3.Bucket) + "/" + SafeText(a.S3.Key) + at +
                              "\nsha256: " + SafeText(a.SHA256) + "\n");
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newTrainCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "train",
      .aliases = {"training", "trainings"},
      .shortHelp = "Manage training jobs (LoRA adapter runs)",
  });
  // PHASE is column 4, counting from zero. The FLAVOR cell comes from capacityOf with the flavor
  // and the deprecated GPU class and unit count.
  cmd->AddCommand(newPagedListCommand<apitypes::TrainingJob>(
      opts, "List training jobs", &::client::Client::ListTrainingJobsPage, &::client::Client::ListTrainingJobs,
      {
          .headers = {"NAME", "BASE", "CLASS", "FLAVOR", "PHASE", "PROGRESS", "AGE"},
          .row = [&opts](const apitypes::TrainingJob& j) -> std::vector<std::string> {
            return {j.Name,
                    j.BaseModel,
                    j.Class,
                    capacityOf(j.Flavor, j.GPUClass, j.Units),
                    trainPhase(j),
                    trainProgress(j),
                    ageOf(opts, j.CreatedAt)};
          },
          .phaseColumn = 4,
      }));
  // Shows one job as YAML through the generic show builder, using GetTrainingJob.
  cmd->AddCommand(newShowAsYAMLCommand(opts, "Show one training job", &::client::Client::GetTrainingJob));
  cmd->AddCommand(newTrainSubmitCommand(opts));
  cmd->AddCommand(newTrainLogsCommand(opts));
  cmd->AddCommand(newTrainCancelCommand(opts));
  cmd->AddCommand(newTrainWatchCommand(opts));
  cmd->AddCommand(newTrainArtifactCommand(opts));
  return cmd;
}

}  // namespace cli
