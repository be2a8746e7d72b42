// Workspace secrets: named sets of environment variables that placements and
// training jobs name. Values travel only from the user to the control
// plane: no message, table or structured output of this family shows one.

#include "apitypes/secret.h"

#include <fmt/format.h>

#include "client/client.h"
#include "core/quote.h"
#include "core/text.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/frame/files.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/secret_input.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"
#include "internal/term/width.h"

namespace cli {
namespace {

// The longest env-file line accepted, in bytes, measured after a trailing '\r' is removed and
// before trimming. A longer line fails with its line number.
constexpr size_t kMaxEnvLine = 65535;

// A secret value must arrive as it was typed or read: text that is not
// UTF-8, or holds a NUL byte, would be changed on its way to the server.
bool isStorableText(std::string_view value) {
  // The loop steps by each decoded rune's width, so every byte is checked exactly once.
  for (size_t i = 0; i < value.size();) {
    // A NUL byte is rejected before decoding.
    if (value[i] == '\0') return false;
    int32_t cp = 0;
    const size_t n = term::DecodeRune(value.substr(i), &cp);
    // A genuine U+FFFD takes three bytes in UTF-8. U+FFFD read from a single byte is therefore
    // treated as undecodable input, and the value is refused.
    if (cp == 0xFFFD && n == 1) return false;
    i += n;
  }
  return true;
}

// Gathers the KEY→value pairs of all sources into one map. A key may appear only once across all
// sources, and each value must pass isStorableText.
class merger {
 public:
  core::Status add(const std::string& key, std::string value, const std::string& source) {
    // A duplicate is reported with the later source's label. For example, --from-literal A=1
    // followed by an env file that sets A fails with "(--from-env-file PATH)".
    if (data_.contains(key)) return core::Fail("key " + key + " given twice (" + source + ")");
    if (!isStorableText(value)) {
      return core::Fail("key " + key + " (" + source + "): the value is not UTF-8 text or holds a NUL byte");
    }
    data_.emplace(key, std::move(value));
    return core::Ok();
  }
  // Meant to be called once at the end. It moves the map out, so the merger's own map is in a
  // moved-from state afterwards.
  std::map<std::string, std::string> take() { return std::move(data_); }
  bool empty() const { return data_.empty(); }

 private:
  std::map<std::string, std::string> data_;
};

// Reads one env file and feeds its KEY=VALUE lines into the merger. It stops at the first
// malformed line, the first overlong line or the first duplicate key.
core::Status addEnvFile(merger& m, const std::string& path) {
  bool opened = false;
  auto content = readFile(path, kSmallFileLimit, FileKinds::Any, &opened);
  if (!content) {
    // A file that opens but does not read names its path in front.
    return core::Fail(core::Error::Wrap(opened ? "--from-env-file " + path : "--from-env-file", content.error()));
  }
  const std::string source = "--from-env-file " + path;
  std::string_view rest = *content;
  // number counts every physical line from 1, including skipped blanks and comments, so an error
  // points at the line as an editor shows it.
  for (int number = 1; !rest.empty(); ++number) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' is still processed. A trailing '\n' leaves rest empty and ends the
    // loop without an extra empty iteration.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The length check runs before trimming, so leading and trailing spaces count toward the
    // limit.
    if (line.size() > kMaxEnvLine) {
      return core::Fail(fmt::format("--from-env-file {}: line {} is longer than {} bytes", path, number, kMaxEnvLine));
    }
    std::string_view text = core::TrimUnicodeSpace(line);
    // Only whole-line comments are skipped. A '#' after a value stays part of it: `A=x # y` stores
    // "x # y".
    if (text.empty() || text.front() == '#') continue;
    // The "export " prefix is removed once. Any further spaces before the key are trimmed together
    // with the key below.
    if (text.starts_with("export ")) text.remove_prefix(7);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      return core::Fail(fmt::format("--from-env-file {} line {}: not KEY=VALUE", path, number));
    }
    const std::string key(core::TrimUnicodeSpace(text.substr(0, eq)));
    std::string_view value = core::TrimUnicodeSpace(text.substr(eq + 1));
    // One pair of matching outer quotes is removed, with no escape handling: "a b" in double
    // quotes gives a b. Mismatched quotes, such as a leading single and a trailing double quote,
    // stay in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    TRY(m.add(key, std::string(value), source));
  }
  return core::Ok();
}

}  // namespace

// Sources are merged in a fixed order: literals, files, env files, then stdin. All of them share
// one merger, so a key given by two sources is an error. A result with no keys at all also fails.
core::Result<std::map<std::string, std::string>> secretSources::collect(const rootOptions& opts,
                                                                        std::istream& in) const {
  merger m;
  for (const std::string& arg : literal) {
    const size_t eq = arg.find('=');
    // An empty key ("=v") is rejected, but an empty value is allowed: "A=" stores A as "".
    if (eq == std::string::npos || eq == 0) {
      return core::Fail("--from-literal wants KEY=VALUE (got a value without '=' for \"\")");
    }
    TRY(m.add(arg.substr(0, eq), arg.substr(eq + 1), "--from-literal"));
  }
  for (const std::string& arg : file) {
    const size_t eq = arg.find('=');
    // Unlike --from-literal, an empty path ("A=") is rejected here.
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
      return core::Fail("--from-file wants KEY=PATH (got " + core::Quote(arg) + ")");
    }
    const std::string key = arg.substr(0, eq);
    auto content = readFile(arg.substr(eq + 1), kSmallFileLimit);
    if (!content) return core::Fail(core::Error::Wrap("--from-file " + key, content.error()));
    std::string value = std::move(*content);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    TRY(m.add(key, std::move(value), "--from-file"));
  }
  for (const std::string& path : envFile) TRY(addEnvFile(m, path));
  // stdin is read only when --from-stdin names a key, and only after every other source has been
  // merged.
  if (!stdinKey.empty()) TRY(m.add(stdinKey, TRY(readSecretLine(opts, in, stdinKey)), "--from-stdin"));
  if (m.empty()) {
    return core::Fail(
        "no values: use --from-file KEY=PATH, --from-env-file PATH, --from-stdin KEY or --from-literal KEY=VALUE");
  }
  return m.take();
}

namespace {

std::unique_ptr<cmdline::Command> newSecretCreateCommand(rootOptions& opts) {
  auto sources = std::make_shared<secretSources>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create NAME",
      .aliases = {"set", "put"},
      .shortHelp = "Create or replace a secret",
      .example = "  printf '%s\\n' \"$HF_TOKEN\" | halvon-ai secret create hf --from-stdin HF_TOKEN\n"
                 "  halvon-ai secret create wandb --from-env-file ./wandb.env\n"
                 "  halvon-ai secret create tls --from-file CA_PEM=./ca.pem",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmdline::FlagSet& flags = cmd->Flags();
  flags.StringArray(&sources->file, "from-file", "", {}, "KEY=PATH: the file content becomes KEY (repeatable)");
  flags.StringArray(&sources->envFile, "from-env-file", "", {},
                    "PATH of a KEY=VALUE file (# comments, export prefix ok; repeatable)");
  flags.String(&sources->stdinKey, "from-stdin", "", "", "KEY: read its value from one line of stdin");
  flags.StringArray(&sources->literal, "from-literal", "", {},
                    "KEY=VALUE (repeatable; lands in your shell history - prefer the other sources)");
  cmd->SetRun([&opts, sources](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // All local checks run first: the name, collecting and validating the values, and the output
    // format. The client is built and PutSecret is sent only after these succeed.
    TRY(apitypes::ValidateSecretName(args[0]));
    std::map<std::string, std::string> data = TRY(sources->collect(opts, cmd.InOrStdin()));
    TRY(apitypes::ValidateSecretData(data));
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    apitypes::WorkspaceSecret stored = TRY(c.PutSecret(
        cmdContext(cmd, opts), apitypes::WorkspaceSecret{.Name = args[0], .Kind = "generic", .Data = std::move(data)}));
    // The stored record passes through ClearSecretValues before any output path, structured or
    // text.
    apitypes::ClearSecretValues(stored);
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, stored))) return core::Ok();
    using core::SafeText;
    std::string text = "secret " + SafeText(stored.Name) + " stored (" + SafeText(joinTexts(stored.Keys, ", ")) +
                       ") - the values are not shown again\n";
    // The "used by" line is added only when the server lists users of the secret.
    if (!stored.UsedBy.empty()) {
      text += "used by " + SafeText(joinTexts(stored.UsedBy, ", ")) +
              ": placements roll to the new values, running training jobs keep the old ones\n";
    }
    return writeText(out, text);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newSecretListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List your tenant's secrets (keys and users, never values)",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::WorkspaceSecretList list;
    list.Items = TRY(c.ListSecrets(cmdContext(cmd, opts)));
    // Every item passes through ClearSecretValues before the structured printer or the table sees
    // it.
    for (apitypes::WorkspaceSecret& s : list.Items) apitypes::ClearSecretValues(s);
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, list))) return core::Ok();
    // UPDATED is shown in local time, or "-" when there is no timestamp. USED BY is "-" when no
    // user is listed.
    return renderItemTable(opts, out, {"NAME", "KEYS", "UPDATED", "USED BY"}, list.Items,
                           [](const apitypes::WorkspaceSecret& s) -> std::vector<std::string> {
                             return {s.Name, joinTexts(s.Keys, ","),
                                     s.UpdatedAt ? s.UpdatedAt->Local().Format("2006-01-02 15:04") : "-",
                                     orDash(joinTexts(s.UsedBy, ","))};
                           });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newSecretGetCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "get NAME",
      .aliases = {"show"},
      .shortHelp = "Show one secret (keys and users, never values)",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::WorkspaceSecret s = TRY(c.GetSecret(cmdContext(cmd, opts), args[0]));
    // Cleared before both output paths, the same as in list.
    apitypes::ClearSecretValues(s);
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, s))) return core::Ok();
    using core::SafeText;
    return writeText(
        out, fmt::format("name:     {}\nkind:     {}\nkeys:     {}\nused by:  {}\n", SafeText(s.Name), SafeText(s.Kind),
                         SafeText(joinTexts(s.Keys, ", ")), SafeText(orDash(joinTexts(s.UsedBy, ", ")))));
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newSecretCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "secret",
      .aliases = {"secrets"},
      .shortHelp =
          "Workspace secrets: environment variables for your placements and training jobs (values are write-only)",
      .longHelp =
          "A workspace secret is a named set of environment variables. Name it in an order\n"
          "(halvon-ai placement create ... --secret NAME, halvon-ai train submit ... --secret NAME) and its keys\n"
          "become environment variables of the container.\n"
          "Values go in once and are never shown again - not by list, not by -o json.\n"
          "Creating a secret under an existing name replaces its values (rotation): placements that use it\n"
          "roll their pods, a running training job keeps the value it started with.",
  });
  cmd->AddCommand(newSecretCreateCommand(opts));
  cmd->AddCommand(newSecretListCommand(opts));
  cmd->AddCommand(newSecretGetCommand(opts));
  // Deletion uses the shared plain delete builder with DeleteSecret. The help text states the
  // server refuses it while an order still names the secret.
  cmd->AddCommand(newPlainDeleteCommand(opts, "Delete a secret (refused while an order names it)", "secret",
                                        &::client::Client::DeleteSecret));
  return cmd;
}

}  // namespace cli
