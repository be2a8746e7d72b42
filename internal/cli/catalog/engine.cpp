// `engine list`: the engines the platform runs by default (image, digest,
// port, health path, GPU vendors, model formats) and, after the table, the
// contract that an own image given with --image has to honour.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/catalog/catalog.h"
#include "core/sanitize.h"

namespace cli {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The image without its "@digest" part; an image that begins with "@" has
// no name before it and stays whole.
std::string imageCell(const std::string& image) {
  const size_t at = image.find('@');
  if (at != std::string::npos && at > 0) return image.substr(0, at);
  return image;
}

// A digest is long ("sha256:" and 64 hex digits); 19 bytes tell one from
// another in a table.
std::string digestCell(const apitypes::Engine& engine) {
  if (!engine.Pinned) return "- (tag only, not pinned)";
  if (engine.Digest.size() >= 20) return engine.Digest.substr(0, 19) + "...";
  return engine.Digest;
}

std::unique_ptr<cmdline::Command> newEngineListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List engine defaults: image (digest), port, health path, GPU vendors; then the own-image contract",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::EngineList engines = TRY(c.ListEngines(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, engines))) return core::Ok();
    TRY(renderItemTable(opts, out, {"ENGINE", "IMAGE", "DIGEST", "PORT", "HEALTH", "GPU", "FORMATS"}, engines.Items,
                        [](const apitypes::Engine& e) -> std::vector<std::string> {
                          return {
                              e.Name,
                              imageCell(e.Image),
                              digestCell(e),
                              std::to_string(e.Port),
                              e.HealthPath,
                              e.GPUVendors.empty() ? "any" : join(e.GPUVendors, ","),
                              join(e.Formats, ","),
                          };
                        }));
    const apitypes::CustomImageContract& own = engines.Custom;
    out << fmt::format("\nOwn image (--image): port {} (default {}), model under {}, health {} (default {}), env {}.\n",
                       core::SafeText(own.PortField), own.DefaultPort, core::SafeText(own.ModelMountPath),
                       core::SafeText(own.HealthPathField), core::SafeText(own.DefaultHealthPath),
                       core::SafeText(join(own.Env, ", ")));
    out << fmt::format("Registries: {}.\n", core::SafeText(own.Registries));
    return core::Ok();
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newEngineCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "engine",
      .aliases = {"engines"},
      .shortHelp = "Platform engine defaults (vllm, llamacpp, sglang) and the contract for an own image",
  });
  cmd->AddCommand(newEngineListCommand(opts));
  return cmd;
}

}  // namespace cli
