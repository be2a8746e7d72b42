// The helpers that order commands share (orders.h).

#include "internal/cli/order/orders.h"

#include <chrono>
#include <limits>

#include "apitypes/serving.h"
#include "core/quote.h"
#include "core/time.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// The lower bound deadlineSeconds enforces; a duration of exactly one minute passes.
constexpr core::Duration kMinStartupDeadline = std::chrono::minutes(1);

}  // namespace

core::Result<int32_t> deadlineSeconds(core::Duration d) {
  // The minimum is checked on the full duration before truncation, so 59.9s fails here.
  if (d < kMinStartupDeadline) {
    return core::Fail("--startup-deadline must be at least 1m (got " + core::FormatDuration(d) + ")");
  }
  // duration_cast truncates toward zero, so 90.9s gives 90.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // The cap is 2147483647 seconds; the error prints that bound back as a duration.
  if (seconds > std::numeric_limits<int32_t>::max()) {
    const core::Duration most = std::chrono::seconds(std::numeric_limits<int32_t>::max());
    return core::Fail("--startup-deadline must be at most " + core::FormatDuration(most) + " (got " +
                      core::FormatDuration(d) + ")");
  }
  return static_cast<int32_t>(seconds);
}

apitypes::IdlePolicy idlePolicyFlag(std::string_view value) {
  // Both spellings give action "none" with no After value.
  if (value.empty() || value == "none") return apitypes::IdlePolicy{.Action = "none"};
  // The text is passed on as After without any parsing.
  return apitypes::IdlePolicy{.Action = "suspend", .After = std::string(value)};
}

core::Result<std::optional<core::Time>> instantFlag(std::string_view flag, std::string_view text,
                                                    std::string_view example) {
  // An empty value means the flag was not given: success with no instant.
  if (text.empty()) return std::optional<core::Time>();
  auto t = core::Time::ParseRFC3339(text);
  if (!t) {
    std::string want = "want RFC3339";
    if (!example.empty()) want += ", e.g. " + std::string(example);
    // WithCause keeps the parse error as the cause under the flag-named message.
    return core::Fail(
        core::Error::WithCause(std::string(flag) + ": " + t.error().message() + " (" + want + ")", t.error()));
  }
  return std::optional<core::Time>(*t);
}

core::Result<apitypes::ExternalRef> parseExternalRef(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  // Splits at every slash and keeps empty pieces: "jira//bob" gives ["jira", "", "bob"]; the loop
  // pushes at least one part, so parts[0] always exists, even for "".
  while (true) {
    const size_t slash = text.find('/', from);
    parts.push_back(text.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  // "a/b/c/d" fails on the count, and "" or "/x" on the empty first part.
  if (parts.size() > 3 || parts[0].empty()) {
    return core::Fail("--external-ref wants SYSTEM[/ID[/OWNER]] (got " + core::Quote(text) + ")");
  }
  apitypes::ExternalRef ref;
  ref.System = parts[0];
  if (parts.size() > 1) ref.ID = parts[1];
  if (parts.size() > 2) ref.Owner = parts[2];
  return ref;
}

std::string callHint(const apitypes::Placement& placement) {
  // No status, or a status with an empty gateway URL, gives an empty hint.
  if (!placement.Status || placement.Status->GatewayURL.empty()) return "";
  // The served name wins; the placement's name is used only when the served name is empty.
  const std::string& model = placement.ServedName.empty() ? placement.Name : placement.ServedName;
  return "call it at " + core::SafeText(placement.Status->GatewayURL) + " with model " + core::Quote(model) +
         " (this environment's gateway)";
}

void warnLatestTag(std::ostream& err, std::string_view image) {
  // An image pinned by digest is never warned about, whatever its tag.
  if (apitypes::ImageIsDigestPinned(image)) return;
  // When reducing the image to its repository changes nothing, the image carries no tag, which
  // counts as "latest".
  const bool untagged = apitypes::ImageRepository(image) == image;
  if (!untagged && !image.ends_with(":latest")) return;
  err << "warning: " << image
      << " means the tag \"latest\" - it is resolved to today's digest and pinned; prefer a version tag\n";
  // Flushed so the warning shows before any later output.
  err.flush();
}

}  // namespace cli
