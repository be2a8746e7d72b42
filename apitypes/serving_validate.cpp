// Rules on the serving block and the idle rule of a placement.

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "apitypes/placement.h"
#include "apitypes/serving.h"
#include "core/ascii.h"
#include "core/duration.h"
#include "core/quote.h"

namespace apitypes {

std::string ImageRepository(std::string_view reference) {
  std::string_view repo = reference.substr(0, reference.find('@'));
  size_t colon = repo.rfind(':');
  size_t slash = repo.rfind('/');
  // A colon before the last slash belongs to a registry port, not a tag.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    repo = repo.substr(0, colon);
  }
  return std::string(repo);
}

bool ImageIsDigestPinned(std::string_view reference) {
  constexpr std::string_view kPrefix = "@sha256:";
  constexpr size_t kHexDigits = 64;
  if (reference.size() < kPrefix.size() + kHexDigits) return false;
  std::string_view digest = reference.substr(reference.size() - kHexDigits);
  std::string_view prefix = reference.substr(reference.size() - kHexDigits - kPrefix.size(), kPrefix.size());
  return prefix == kPrefix && std::all_of(digest.begin(), digest.end(), core::IsLowerHexDigitASCII);
}

core::Status Validate(const IdlePolicy& policy) {
  // "none" switches the rule off, so whatever `After` holds is never used.
  if (policy.Action.empty() || policy.Action == "none") return core::Ok();
  if (policy.Action != "suspend") {
    return core::Fail(fmt::format("idlePolicy.action must be none or suspend (got {})", core::Quote(policy.Action)));
  }
  auto after = core::ParseDuration(policy.After);
  if (!after) {
    return core::Fail(fmt::format("idlePolicy.after must be a duration like 2h (got {})", core::Quote(policy.After)));
  }
  if (*after < kMinIdleAfter) {
    return core::Fail(fmt::format("idlePolicy.after must be at least {} (got {})", core::FormatDuration(kMinIdleAfter),
                                  core::FormatDuration(*after)));
  }
  return core::Ok();
}

core::Status Validate(const std::optional<IdlePolicy>& policy) {
  return policy ? Validate(*policy) : core::Ok();
}

}  // namespace apitypes
