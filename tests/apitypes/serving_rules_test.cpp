/*
 * Checks the image and placement rules. ImageRepository drops the tag and digest but keeps a
 * registry port. ImageIsDigestPinned needs "@sha256:" followed by exactly 64 lowercase hex digits
 * at the very end. EffectiveProfile picks a profile in a fixed order of precedence. Validate on an
 * optional IdlePolicy checks the action and, for suspend, a duration of at least 15 minutes.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "apitypes/placement.h"
#include "apitypes/serving.h"

namespace {

using apitypes::ImageIsDigestPinned;
using apitypes::ImageRepository;

// A well-formed digest, so the cases below test only the stripping.
const std::string kDigest = "sha256:" + std::string(64, 'a');  // 64 hex digits

// A colon before the last '/' is a registry port, not a tag, so the port reference comes back
// unchanged. A tag and a digest together are both dropped. Empty input gives empty output.
TEST(ImageRepositoryTest, DropsTagAndDigestButKeepsRegistryPort) {
  struct Case {
    std::string reference;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"vllm", "vllm"},
      {"vllm:0.6.3", "vllm"},
      {"ghcr.io/org/vllm:0.6.3", "ghcr.io/org/vllm"},
      {"registry.example.com:5000/team/engine", "registry.example.com:5000/team/engine"},
      {"registry.example.com:5000/team/engine:v1", "registry.example.com:5000/team/engine"},
      {"registry.example.com:5000/team/engine:v1@" + kDigest, "registry.example.com:5000/team/engine"},
      {"ghcr.io/org/vllm@" + kDigest, "ghcr.io/org/vllm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageRepository(c.reference), c.want) << c.reference;
  }
}

// The cases sit around the boundary: 63 or 65 digits, upper case, a non-hex 'g' and a trailing
// line break all fail. So do ':' instead of '@' and another algorithm. No repository is needed
// before the '@'.
TEST(ImageIsDigestPinnedTest, NeedsExactlySixtyFourLowerCaseHexDigitsAtTheEnd) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  ASSERT_EQ(hex.size(), 64u);
  struct Case {
    std::string reference;
    bool want;
  };
  const Case cases[] = {
      {"ghcr.io/org/vllm@sha256:" + hex, true},
      {"ghcr.io/org/vllm:0.6.3@sha256:" + hex, true},
      {"@sha256:" + hex, true},
      {"ghcr.io/org/vllm:0.6.3", false},
      {"ghcr.io/org/vllm@sha256:" + hex.substr(1), false},  // 63 digits
      {"ghcr.io/org/vllm@sha256:" + hex + "0", false},      // 65 digits
      {"ghcr.io/org/vllm@sha256:" + std::string(64, 'A'), false},
      {"ghcr.io/org/vllm@sha256:" + std::string(63, 'a') + "g", false},
      {"ghcr.io/org/vllm@sha256:" + hex + "\n", false},
      {"ghcr.io/org/vllm:sha256:" + hex, false},
      {"ghcr.io/org/vllm@sha512:" + hex, false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageIsDigestPinned(c.reference), c.want) << c.reference;
  }
}

// An explicit Profile wins. Otherwise a Model gives "serving" even when a workspace volume is set.
// Otherwise a Serving with a Workspace gives "workspace". Anything else, including no Serving at
// all, gives "generic".
TEST(EffectiveProfileTest, ExplicitProfileThenModelThenWorkspaceThenGeneric) {
  apitypes::Placement withProfile{.Name = "p", .Model = "m", .Profile = "workbench"};

  apitypes::Placement withModel{.Name = "p", .Model = "m"};
  withModel.Serving = apitypes::Serving{.Workspace = apitypes::Workspace{.Size = "50Gi"}};

  apitypes::Placement withWorkspace{.Name = "p"};
  withWorkspace.Serving = apitypes::Serving{.Image = "img", .Workspace = apitypes::Workspace{.Size = "50Gi"}};

  apitypes::Placement servingOnly{.Name = "p"};
  servingOnly.Serving = apitypes::Serving{.Image = "img"};

  struct Case {
    const char* name;
    apitypes::Placement placement;
    std::string want;
  };
  const Case cases[] = {
      {"explicit profile", withProfile, "workbench"},
      {"model", withModel, "serving"},
      {"workspace volume", withWorkspace, "workspace"},
      {"serving without volume", servingOnly, "generic"},
      {"nothing", apitypes::Placement{.Name = "p"}, "generic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apitypes::EffectiveProfile(c.placement), c.want) << c.name;
  }
}

// Only suspend looks at After, so "none" and an empty action accept any text, and an absent policy
// is valid. 900s equals 15m and passes, while 14m59s is one second short. Zero and negative values
// parse and then fail the minimum, shown in normalised form such as -2h0m0s. "2" without a unit
// fails parsing. Action matching is case-sensitive.
TEST(IdlePolicyValidateTest, SuspendNeedsADurationOfAtLeastFifteenMinutes) {
  struct Case {
    std::optional<apitypes::IdlePolicy> policy;
    std::string wantError;  // empty: valid
  };
  using apitypes::IdlePolicy;
  const Case cases[] = {
      {std::nullopt, ""},
      {IdlePolicy{}, ""},
      {IdlePolicy{.After = "not a duration"}, ""},
      {IdlePolicy{.Action = "none", .After = "1m"}, ""},
      {IdlePolicy{.Action = "none", .After = "garbage"}, ""},
      {IdlePolicy{.Action = "suspend", .After = "15m"}, ""},
      {IdlePolicy{.Action = "suspend", .After = "900s"}, ""},
      {IdlePolicy{.Action = "suspend", .After = "1h30m"}, ""},
      {IdlePolicy{.Action = "suspend", .After = "14m59s"}, "idlePolicy.after must be at least 15m0s (got 14m59s)"},
      {IdlePolicy{.Action = "suspend", .After = "-2h"}, "idlePolicy.after must be at least 15m0s (got -2h0m0s)"},
      {IdlePolicy{.Action = "suspend", .After = "0"}, "idlePolicy.after must be at least 15m0s (got 0s)"},
      {IdlePolicy{.Action = "suspend"}, R"(idlePolicy.after must be a duration like 2h (got ""))"},
      {IdlePolicy{.Action = "suspend", .After = "2 hours"}, R"(idlePolicy.after must be a duration like 2h (got "2 hours"))"},
      {IdlePolicy{.Action = "suspend", .After = "2"}, R"(idlePolicy.after must be a duration like 2h (got "2"))"},
      {IdlePolicy{.Action = "Suspend", .After = "2h"}, R"(idlePolicy.action must be none or suspend (got "Suspend"))"},
      {IdlePolicy{.Action = "stop\n"}, R"(idlePolicy.action must be none or suspend (got "stop\n"))"},
  };
  for (const Case& c : cases) {
    // Labels each case by action and duration, since a case has no name.
    std::string label = c.policy ? c.policy->Action + "/" + c.policy->After : "absent";
    core::Status got = apitypes::Validate(c.policy);
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << label << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error().message(), c.wantError) << label;
    }
  }
}

}  // namespace
