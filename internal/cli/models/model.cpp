// The `model` tree: the platform's catalog with the tenant's own placements
// and adapters, and the tenant's own models, brought in from a Hugging Face
// repository, an S3 location or a model store, copied into a store, and the
// waits that follow their phases.

#include <fmt/format.h>


#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/models/models.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/secret_input.h"
#include "internal/cli/frame/storage_refs.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

using core::SafeText;

namespace {

// The interval of the model and copy waits.
constexpr auto kWaitInterval = std::chrono::seconds(3);

}  // namespace

// ---- catalog cells --------------------------------------------------------------------

std::string formatPrice(const std::optional<apitypes::ModelPricing>& pricing) {
  // A model without pricing shows "-".
  if (!pricing) return "-";
  const apitypes::ModelPricing& p = *pricing;
  // The order of the checks decides which price shows when several are set, and token prices win.
  // For example, 0.5 and 1.5 give "0.50 in / 1.50 out per 1M tok".
  if (p.InputPer1MTokensEUR != 0 || p.OutputPer1MTokensEUR != 0) {
    return fmt::format("{:.2f} in / {:.2f} out per 1M tok", p.InputPer1MTokensEUR, p.OutputPer1MTokensEUR);
  }
  // The per-second price is multiplied by 60 to give a per-minute price. For example, 0.0002 per
  // second shows as "0.0120 per min audio".
  if (p.PerSecondEUR != 0) return fmt::format("{:.4f} per min audio", p.PerSecondEUR * 60);
  // The per-character price is scaled to a million characters. For example, 0.000015 shows as
  // "15.00 per 1M chars".
  if (p.PerCharacterEUR != 0) return fmt::format("{:.2f} per 1M chars", p.PerCharacterEUR * 1000000);
  if (p.PerImageEUR != 0) return fmt::format("{:.3f} per image", p.PerImageEUR);
  if (p.PerQueryEUR != 0) return fmt::format("{:.4f} per query", p.PerQueryEUR);
  return "-";
}

// Context sizes are shown in short form. Zero or less gives "-". Exact multiples of 1024 are shown
// in 1024 steps: 8192 gives "8k" and 131072 gives "128k". Below 1000 the number stands as is: 999
// gives "999". Anything else is rounded to thousands: 32000 gives "32k".
std::string formatContext(int64_t n) {
  if (n <= 0) return "-";
  if (n >= 1024 && n % 1024 == 0) return fmt::format("{}k", n / 1024);
  if (n < 1000) return std::to_string(n);
  // Thousands, halves to even.
  int64_t k = n / 1000;
  const int64_t rest = n % 1000;
  // A remainder of exactly 500 rounds to the even thousand: 2500 gives "2k" and 3500 gives "4k".
  // Above 500 rounds up, so 1501 gives "2k".
  if (rest > 500 || (rest == 500 && k % 2 == 1)) ++k;
  return fmt::format("{}k", k);
}

// Shows inputs and outputs separated by ">", as in "text,image>text". "-" means the modalities are
// unknown.
std::string formatModalities(const std::optional<apitypes::ModelModalities>& modalities) {
  if (!modalities) return "-";
  return joinTexts(modalities->Input, ",") + ">" + joinTexts(modalities->Output, ",");
}

// Three states: "-" when unknown, otherwise "yes" or "no".
std::string formatTools(const std::optional<bool>& tools) {
  if (!tools) return "-";
  return *tools ? "yes" : "no";
}

// Yields an empty cell for a model without deprecation. When the date is empty it shows "?", still
// followed by any successor in parentheses.
std::string formatDeprecation(const std::optional<apitypes::ModelDeprecation>& deprecation) {
  if (!deprecation) return "";
  std::string text = deprecation->At.empty() ? "?" : deprecation->At;
  if (!deprecation->Successor.empty()) text += " (" + deprecation->Successor + ")";
  return text;
}

// ---- own models -------------------------------------------------------------------------

std::string humanSize(int64_t n) {
  // Below 1024, and so for any negative size, the byte count is shown as is. Otherwise q is
  // divided by 1024 until it falls under 1024, and `steps` counts those further divisions. For
  // example, 1536 gives steps 0 and "1.5 KiB", and 5368709120 gives steps 2 and "5.0 GiB".
  if (n < 1024) return fmt::format("{} B", n);
  int64_t q = n / 1024;
  int steps = 0;
  while (q >= 1024) {
    q /= 1024;
    ++steps;
  }
  // The divisor is 1024^(steps+1). At most steps reaches 5 for int64, so the shift stays at 60 or
  // less.
  const auto unit = static_cast<double>(int64_t{1} << (10 * (steps + 1)));
  // The letter is picked by `steps`: index 0 is K and index 5 is E.
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / unit, "KMGTPE"[steps]);
}

// Builds the whole record in one string and writes it once. Every text from the server goes
// through SafeText. Optional lines appear only when their field is set.
void printModel(std::ostream& out, const apitypes::RegisteredModel& m) {
  std::string text =
      fmt::format("model:     {} ({}, {})\n", SafeText(m.Name), SafeText(m.Mode), SafeText(orDash(m.Visibility)));
  text += "ref:       " + SafeText(m.Ref) + "\n";
  text += "phase:     " + SafeText(m.Phase) + "\n";
  if (!m.Message.empty()) text += "message:   " + SafeText(m.Message) + "\n";
  if (!m.Origin.empty()) text += "origin:    " + SafeText(m.Origin) + "\n";
  if (!m.Store.empty()) text += "store:     " + SafeText(m.Store) + ":" + SafeText(m.Path) + "\n";
  if (!m.Revision.empty()) {
    text += "revision:  " + SafeText(m.Revision);
    // The asked-for revision is shown only when it differs from the pinned one, for example a
    // branch name resolved to a commit.
    if (!m.RequestedRevision.empty() && m.RequestedRevision != m.Revision) {
      text += " (asked: " + SafeText(m.RequestedRevision) + ")";
    }
    text += "\n";
  }
  if (!m.Format.empty()) {
    text += fmt::format("format:    {}, {} files, {}\n", SafeText(m.Format), m.FileCount, humanSize(m.SizeBytes));
  }
  if (!m.Flavors.empty()) text += "fits:      " + SafeText(joinTexts(m.Flavors, ", ")) + "\n";
  for (const std::string& w : m.Warnings) text += "warning:   " + SafeText(w) + "\n";
  // OriginAvailable is optional. The warning appears only when it is present and false.
  if (m.OriginAvailable && !*m.OriginAvailable) text += "warning:   " + SafeText(m.OriginMessage) + "\n";
  for (const apitypes::PublishResult& p : m.Publications) {
    std::string state = p.State;
    // Reason and Message are added only when a Reason is set. The whole state is then passed
    // through SafeText.
    if (!p.Reason.empty()) state += " (" + p.Reason + ": " + p.Message + ")";
    text += "copy:      " + SafeText(p.Store) + ":" + SafeText(p.Path) + "  " + SafeText(state) + "\n";
  }
  for (const apitypes::ModelRevisionInfo& r : m.Revisions) {
    text += "rev:       " + SafeText(r.Revision) + "  " + humanSize(r.SizeBytes) + "  " +
            (r.Cached ? "cached" : "not cached") + "\n";
  }
  out << text;
}

namespace {

// Flushes and then checks the stream, so a failed write ends the command with writeError() rather
// than a silent success.
core::Status writeModel(std::ostream& out, const apitypes::RegisteredModel& model) {
  printModel(out, model);
  out.flush();
  if (!out) return core::Fail(writeError());
  return core::Ok();
}

// Polls the model every 3 s until it is Ready or Failed, writing each new
// phase (and each step of the import progress) once to the error stream.
core::Result<apitypes::RegisteredModel> waitModel(cmdline::Command& cmd, const rootOptions& opts,
                                                  const std::string& name) {
  ::client::Client c = TRY(opts.client());
  // The same context covers every fetch and sleep, so when it ends the wait ends too.
  const core::Context ctx = cmdContext(cmd, opts);
  // `shown` starts empty, so the first phase is always written. After that only changes are
  // written, for example "Verifying", then "Importing 1.0 GiB / 5.0 GiB", then "Ready".
  std::string shown;
  while (true) {
    apitypes::RegisteredModel m = TRY(c.GetOwnModel(ctx, name));
    std::string text = m.Phase;
    // Progress is shown only once the total size is known. The changing byte count makes each new
    // step a new line.
    if (m.Phase == "Importing" && m.SizeBytes > 0) {
      text = "Importing " + humanSize(m.ImportedBytes) + " / " + humanSize(m.SizeBytes);
    }
    if (text != shown) {
      TRY(writeText(cmd.ErrOrStderr(), SafeText(name) + ": " + SafeText(text) + "\n"));
      shown = text;
    }
    // A Failed model is returned like a Ready one. The caller decides that Failed is an error.
    if (m.Phase == "Ready" || m.Phase == "Failed") return m;
    // Sleep fails once the context ends, which stops the wait with that error.
    TRY(opts.runtime.Sleep(ctx, kWaitInterval));
    // Any error from checkReader on the error stream's descriptor ends the wait before the next
    // fetch.
    TRY(checkReader(opts.runtime.stderrFd));
  }
}

// The flags shared by `model import` and `model register`. bind declares them, and request turns
// them into one ModelImport.
struct modelOrderFlags {
  std::string from, store, path, revision, credential, engine, flavor, visibility;
  std::vector<std::string> files;
  bool tokenStdin = false;
  bool secretStdin = false;
  bool wait = false;
  std::string accessKey;

  // When `oneTimeFlags` is false, as it is for register, the one-time secret flags are never
  // declared. Their fields keep their defaults, so request reads nothing from standard input.
  void bind(cmdline::Command& cmd, bool oneTimeFlags) {
    cmdline::FlagSet& f = cmd.Flags();
    f.String(&from, "from", "", "", "source: hf://<org>/<repo>[@revision] or s3://<host>/<bucket>/<path>");
    f.String(&store, "store", "", "", "model store (instead of --from)");
    f.String(&path, "path", "", "", "path in the store (HF: org/repo, S3: prefix)");
    f.String(&revision, "revision", "", "", "HF branch, tag or commit (pinned to the commit)");
    f.String(&credential, "credential", "", "", "stored credential (halvon-ai credential create)");
    f.StringSlice(&files, "files", "", {}, "file patterns to import (a GGUF repository needs the one quantization)");
    f.String(&engine, "engine", "", "", "engine the model is for (vllm, llamacpp, sglang) - checks the format");
    f.String(&flavor, "flavor", "", "", "flavor it must fit - checked before any download");
    f.String(&visibility, "visibility", "", "", "private (default: only your access) or tenant");
    f.Bool(&wait, "wait", "", false, "wait until the model is Ready or Failed");
    // Every flag above this line is shared by both commands.
    if (!oneTimeFlags) return;
    f.Bool(&tokenStdin, "token-stdin", "", false, "ONE-TIME Hugging Face token from stdin (deleted after the import)");
    f.String(&accessKey, "access-key-id", "", "", "ONE-TIME S3 access key id");
    f.Bool(&secretStdin, "secret-access-key-stdin", "", false, "ONE-TIME S3 secret access key from stdin");
  }

  // Copies every flag into the order as given. The only input it reads is the secret lines
  // selected by the two stdin flags.
  core::Result<apitypes::ModelImport> request(cmdline::Command& cmd, const rootOptions& opts,
                                              const std::string& name) const {
    apitypes::ModelImport m{
        .Name = name,
        .Source = from,
        .Store = store,
        .Path = path,
        .Revision = revision,
        .Credential = credential,
        .Files = files,
        .Engine = engine,
        .Flavor = flavor,
        .Visibility = visibility,
    };
    // Both secrets are consecutive lines of standard input: token first.
    if (tokenStdin) m.AccessToken = TRY(readSecretLine(opts, cmd.InOrStdin(), "token"));
    if (secretStdin) {
      // This is checked after the token line may already have been read from input.
      if (accessKey.empty()) return core::Fail("--secret-access-key-stdin needs --access-key-id");
      m.SecretAccessKey = TRY(readSecretLine(opts, cmd.InOrStdin(), "secret access key"));
      m.AccessKeyID = accessKey;
    }
    return m;
  }
};

// `registerOnly` selects the help text, whether the one-time flags exist, and whether
// RegisterModel or ImportModel is called.
std::unique_ptr<cmdline::Command> newModelImportCommand(rootOptions& opts, bool registerOnly) {
  auto f = std::make_shared<modelOrderFlags>();
  cmdline::CommandInfo info;
  if (registerOnly) {
    info = {
        .use = "register NAME",
        .shortHelp = "Register a model: verify and pin the revision; the copy follows before the first placement",
        .example = "  halvon-ai model register qwen-ft --store hub --path acme/qwen2.5-7b-ft",
    };
  } else {
    info = {
        .use = "import NAME",
        .shortHelp = "Import a model into the platform cache - no GPU is held (Verifying -> Importing -> Ready)",
        .example =
            "  halvon-ai model import llama-priv --from hf://acme/llama-3.1-8b-priv --revision 84ab19d --token-stdin "
            "--wait < hf-token.txt\n"
            "  halvon-ai model import qwen-q4 --from hf://Qwen/Qwen2.5-7B-Instruct-GGUF --files "
            "qwen2.5-7b-instruct-q4_k_m.gguf --engine llamacpp\n"
            "  halvon-ai model import my-model --store backup --path models/my-model\n"
            "  halvon-ai placement create llama-priv --model halvon://models/llama-priv --flavor l4-24g",
    };
  }
  auto cmd = std::make_unique<cmdline::Command>(std::move(info));
  cmd->SetArgs(cmdline::ExactArgs(1));
  // The one-time secrets are offered for import only.
  f->bind(*cmd, !registerOnly);
  cmd->SetRun([&opts, f, registerOnly](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // Secrets are read before the output format is checked and before any request is made.
    const apitypes::ModelImport order = TRY(f->request(cmd, opts, args[0]));
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const core::Context ctx = cmdContext(cmd, opts);
    // The server's answer is usually not final yet; --wait replaces it below with the last polled
    // state.
    apitypes::RegisteredModel m = registerOnly ? TRY(c.RegisterModel(ctx, order)) : TRY(c.ImportModel(ctx, order));
    // waitModel looks the model up by the name the server returned, not by args[0].
    if (f->wait) m = TRY(waitModel(cmd, opts, m.Name));
    std::ostream& out = cmd.OutOrStdout();
    // With a structured format, a Failed model is printed and the command still succeeds. Only the
    // text path below turns Failed into an error.
    if (TRY(opts.printStructured(out, m))) return core::Ok();
    TRY(writeModel(out, m));
    // The record is written first, so the failure message follows the details.
    if (m.Phase == "Failed") return core::Fail("model " + m.Name + " failed: " + m.Message);
    return core::Ok();
  });
  return cmd;
}

// `model show NAME` fetches one registered model and prints it structured or as the text record.
std::unique_ptr<cmdline::Command> newModelShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .shortHelp = "Show one of your registered models",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::RegisteredModel m = TRY(c.GetOwnModel(cmdContext(cmd, opts), args[0]));
    if (TRY(opts.printStructured(cmd.OutOrStdout(), m))) return core::Ok();
    return writeModel(cmd.OutOrStdout(), m);
  });
  return cmd;
}

// `model copy NAME --to STORE:PATH`. The copy always takes the model's current revision. --wait
// follows its publication until that is Published or Failed.
std::unique_ptr<cmdline::Command> newModelCopyCommand(rootOptions& opts) {
  struct copyFlags {
    std::string to;
    bool wait = false;
  };
  auto f = std::make_shared<copyFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "copy NAME --to STORE:PATH",
      .shortHelp =
          "Copy a model's current revision into one of your stores - e.g. a trained adapter whose primary store was "
          "down",
      .example = "  halvon-ai model copy support-lora --to hub:acme/support-lora --wait\n"
                 "  halvon-ai model copy qwen-ft --to backup:models/qwen-ft",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->Flags().String(&f->to, "to", "", "", "target STORE:PATH (HF: STORE:org/repo)");
  cmd->Flags().Bool(&f->wait, "wait", "", false, "wait until the copy is published or failed");
  (void)cmd->Flags().MarkRequired("to");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    std::string_view ref = args[0];
    if (ref.starts_with("halvon://models/")) ref.remove_prefix(std::string_view("halvon://models/").size());
    const size_t at = ref.find('@');
    const std::string name(ref.substr(0, at));
    // Without "@", `at` is npos, so the name is the whole reference and nothing is wanted.
    const std::string wanted = at == std::string_view::npos ? "" : std::string(ref.substr(at + 1));
    auto target = splitStoreRef(f->to);
    // A malformed --to is reported with the flag's name in front of splitStoreRef's error.
    if (!target) return core::Fail(core::Error::Wrap("--to", target.error()));
    // The format is checked only without --wait, because the wait path writes plain text only.
    if (!f->wait) TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const core::Context ctx = cmdContext(cmd, opts);
    // A wanted revision is matched as a prefix of the current one, so "84ab" matches "84ab19d…".
    // Any other revision fails before the copy is ordered.
    if (!wanted.empty()) {
      const apitypes::RegisteredModel current = TRY(c.GetOwnModel(ctx, name));
      if (!current.Revision.starts_with(wanted)) {
        return core::Fail("model " + name + " is at revision " + current.Revision +
                          " - copy takes the current revision only");
      }
    }
    apitypes::RegisteredModel m =
        TRY(c.CopyModel(ctx, name, apitypes::ModelCopy{.Store = target->store, .Path = target->path}));
    std::ostream& out = cmd.OutOrStdout();
    if (!f->wait) {
      if (TRY(opts.printStructured(out, m))) return core::Ok();
      return writeText(
          out, fmt::format("copy of {} to {}:{} ordered - `halvon-ai model show {}` reports it\n", SafeText(name),
                           SafeText(target->store), SafeText(target->path), SafeText(name)));
    }
    // The first pass looks at the CopyModel answer before any sleep. Only the publication with the
    // same store, path and current revision counts. Entries for other targets, or older revisions,
    // are skipped.
    while (true) {
      for (const apitypes::PublishResult& p : m.Publications) {
        if (p.Store != target->store || p.Path != target->path || p.Revision != m.Revision) continue;
        if (p.State == "Failed") {
          return core::Fail("copy to " + p.Store + ":" + p.Path + " failed (" + p.Reason + "): " + p.Message);
        }
        if (p.State == "Published") {
          return writeText(out, fmt::format("copied {}@{} to {}:{}\n", SafeText(name), SafeText(m.Revision),
                                            SafeText(p.Store), SafeText(p.Path)));
        }
      }
      TRY(opts.runtime.Sleep(ctx, kWaitInterval));
      // Any error from checkReader on the output descriptor ends the wait before the next fetch.
      TRY(checkReader(opts.runtime.stdoutFd));
      // The model is fetched again. If its revision moved on meanwhile, the next pass looks for a
      // publication of the new revision.
      m = TRY(c.GetOwnModel(ctx, name));
    }
  });
  return cmd;
}

// The --own flag's target lives in a shared_ptr, so the flag set and the run lambda point at the
// same bool after this function returns.
std::unique_ptr<cmdline::Command> newModelListCommand(rootOptions& opts) {
  auto own = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List models: public catalog + your own placements/adapters (--own: your registered models)",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->Flags().Bool(own.get(), "own", "", false, "your registered models (import/register) instead of the catalog");
  cmd->SetRun([&opts, own](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const core::Context ctx = cmdContext(cmd, opts);
    std::ostream& out = cmd.OutOrStdout();
    // --own lists the tenant's registered models in place of the catalog.
    if (*own) {
      apitypes::RegisteredModelList list;
      list.Items = TRY(c.ListOwnModels(ctx));
      if (TRY(opts.printStructured(out, list))) return core::Ok();
      return renderItemTable(opts, out, {"NAME", "PHASE", "MODE", "FORMAT", "SIZE", "REVISION", "ORIGIN", "REF"},
                             list.Items, [](const apitypes::RegisteredModel& m) -> std::vector<std::string> {
                               return {m.Name,
                                       m.Phase,
                                       m.Mode,
                                       orDash(m.Format),
                                       m.SizeBytes > 0 ? humanSize(m.SizeBytes) : "-",
                                       orDash(m.Revision.substr(0, 12)),
                                       orDash(m.Origin),
                                       m.Ref};
                             });
    }
    apitypes::ModelList catalog;
    catalog.Items = TRY(c.ListModels(ctx));
    if (TRY(opts.printStructured(out, catalog))) return core::Ok();
    // The deprecation column appears only when at least one model has a deprecation. Then every
    // row gets the cell, which is empty for models without one.
    bool ends = false;
    for (const apitypes::Model& m : catalog.Items) ends = ends || m.Deprecation.has_value();
    std::vector<std::string> headers = {"NAME",   "SOURCE",  "MODE", "CONTEXT",     "TOOLS",
                                        "IN>OUT", "RUNTIME", "BASE", "PRICE (EUR)", "SIZE"};
    if (ends) headers.push_back("ENDS (SUCCESSOR)");
    std::vector<std::vector<std::string>> rows;
    for (const apitypes::Model& m : catalog.Items) {
      // Placements and adapters are labelled by their source, and every other model by its
      // visibility.
      std::string source = m.Source == "placement" || m.Source == "adapter" ? m.Source : m.Visibility;
      // The phase is added to every source except a public model that is Ready, as in "placement
      // (Pending)" or "private (Importing)".
      if (!m.Phase.empty() && !(source == "public" && m.Phase == "Ready")) source += " (" + m.Phase + ")";
      std::vector<std::string> row = {m.Name,
                                      source,
                                      m.Mode,
                                      formatContext(m.ContextTokens),
                                      formatTools(m.Tools),
                                      formatModalities(m.Modalities),
                                      m.Runtime,
                                      m.BaseModel,
                                      formatPrice(m.Pricing),
                                      m.Size};
      if (ends) row.push_back(formatDeprecation(m.Deprecation));
      rows.push_back(std::move(row));
    }
    TRY(renderTable(opts, out, headers, rows, -1));
    // The price source is taken from the first catalog item only, and only when it is set.
    if (!catalog.Items.empty() && !catalog.Items.front().PriceSource.empty()) {
      // A failure to write this note is not the command's.
      cmd.ErrOrStderr() << "Preisquelle: " << SafeText(catalog.Items.front().PriceSource) << "\n";
    }
    return core::Ok();
  });
  return cmd;
}

}  // namespace

// `model` (also `models`) gathers the catalog list, import, register, show, delete and copy.
std::unique_ptr<cmdline::Command> newModelCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "model",
      .aliases = {"models"},
      .shortHelp = "Browse the model catalog; import and register your own models (HVN-0163)",
  });
  cmd->AddCommand(newModelListCommand(opts));
  cmd->AddCommand(newModelImportCommand(opts, false));
  // The same builder as on the line above, with `registerOnly` true, gives `model register`.
  cmd->AddCommand(newModelImportCommand(opts, true));
  cmd->AddCommand(newModelShowCommand(opts));
  cmd->AddCommand(newPlainDeleteCommand(opts, "Delete one of your models (refused while a placement uses it)", "model",
                                        &::client::Client::DeleteOwnModel));
  cmd->AddCommand(newModelCopyCommand(opts));
  return cmd;
}

}  // namespace cli
