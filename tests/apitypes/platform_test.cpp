/*
 * Checks apitypes::All, which turns an SSO discovery record into the list of providers to offer.
 * It returns the record's Providers when there are any, otherwise a one-element copy of the record
 * when it has an Issuer, otherwise nothing. The pointer and optional overloads are checked against
 * the same cases, including null and empty input. The platform answer records then go through JSON
 * and YAML with the recordtest helpers, and the tests pin which keys an empty record still writes
 * and how a leniently read discovery answer feeds All.
 */
#include "apitypes/platform.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using apitypes::SSOInfo;

// Every field but issuer and display name is fixed, so two providers differ only in what a case
// looks at.
SSOInfo Provider(std::string issuer, std::string displayName) {
  return SSOInfo{
      .Issuer = std::move(issuer),
      .ClientID = "halvon-cli",
      .DeviceAuthorizationEndpoint = "https://id.example.com/device",
      .TokenEndpoint = "https://id.example.com/token",
      .DisplayName = std::move(displayName),
  };
}

// Reduces a result to its issuers in order, so EXPECT_EQ checks the order as well as the content
// and prints a readable diff.
std::vector<std::string> Issuers(const std::vector<SSOInfo>& list) {
  std::vector<std::string> out;
  for (const SSOInfo& info : list) out.push_back(info.Issuer);
  return out;
}

TEST(AllTest, ProvidersFirstThenTheSingleIssuerElseNothing) {
  SSOInfo withProviders = Provider("https://outer.example.com", "Outer");
  withProviders.Providers = {Provider("https://a.example.com", "A"), Provider("https://b.example.com", "B")};
  // No issuer at the top level, so the list alone decides the result.
  SSOInfo providersOnly;
  providersOnly.Providers = {Provider("https://a.example.com", "A")};
  SSOInfo nothing;
  nothing.ClientID = "halvon-cli";  // no issuer: not a usable provider
  nothing.TokenEndpoint = "https://id.example.com/token";

  struct Case {
    std::string name;
    SSOInfo info;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"providers win over the issuer", withProviders, {"https://a.example.com", "https://b.example.com"}},
      {"providers without an issuer", providersOnly, {"https://a.example.com"}},
      {"single issuer", Provider("https://id.example.com", "Corp"), {"https://id.example.com"}},
      {"neither providers nor issuer", nothing, {}},
      {"empty record", SSOInfo{}, {}},
  };
  for (const Case& c : cases) {
    // Both overloads must agree on every case; the optional copy makes sure the second call takes
    // the by-value path.
    EXPECT_EQ(Issuers(apitypes::All(&c.info)), c.want) << c.name;
    EXPECT_EQ(Issuers(apitypes::All(std::optional<SSOInfo>(c.info))), c.want) << c.name;
  }
}

// The fallback element carries every field of the record, Tenant and DisplayName included, but its
// own Providers list must be empty.
TEST(AllTest, SingleIssuerIsACopyWithoutProviders) {
  SSOInfo info = Provider("https://id.example.com", "Corp");
  info.Tenant = "acme";
  const std::vector<SSOInfo> got = apitypes::All(&info);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Issuer, info.Issuer);
  EXPECT_EQ(got[0].ClientID, info.ClientID);
  EXPECT_EQ(got[0].DeviceAuthorizationEndpoint, info.DeviceAuthorizationEndpoint);
  EXPECT_EQ(got[0].TokenEndpoint, info.TokenEndpoint);
  EXPECT_EQ(got[0].Tenant, "acme");
  EXPECT_EQ(got[0].DisplayName, "Corp");
  EXPECT_TRUE(got[0].Providers.empty());
}

// Only the first level is returned, so a nested provider stays inside its parent instead of being
// lifted into the result.
TEST(AllTest, ProvidersComeBackAsListed) {
  SSOInfo nested = Provider("https://b.example.com", "B");
  nested.Providers = {Provider("https://deep.example.com", "Deep")};
  SSOInfo info;
  info.Providers = {Provider("https://a.example.com", "A"), nested};
  const std::vector<SSOInfo> got = apitypes::All(&info);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].DisplayName, "A");
  EXPECT_EQ(got[1].DisplayName, "B");
  ASSERT_EQ(got[1].Providers.size(), 1u);  // taken as they are, not flattened
}

TEST(AllTest, AbsentRecordGivesNothing) {
  // The cast selects the pointer overload for the null case.
  EXPECT_TRUE(apitypes::All(static_cast<const SSOInfo*>(nullptr)).empty());
  EXPECT_TRUE(apitypes::All(std::optional<SSOInfo>()).empty());
}

// ---- the records through JSON and YAML --------------------------------------

using recordtest::JSON;

TEST(PlatformRecordsTest, AnswersRoundTrip) {
  recordtest::ExpectRoundTrip<apitypes::VersionInfo>(R"({"version":"v0.58.0","apiVersion":"v1"})");
  recordtest::ExpectRoundTrip<apitypes::CLIRelease>(
      R"({"version":"v0.58.1","artifacts":[{"name":"halvon-ai_windows_amd64.zip","os":"windows","arch":"amd64",)"
      R"("size":5368709120,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("url":"https://releases.example.com/v0.58.1/halvon-ai_windows_amd64.zip?sig=a\u0026b"},)"
      R"({"name":"halvon-ai_linux_arm64.tar.gz","os":"linux","arch":"arm64","size":0,"url":""}],)"
      R"("checksumsUrl":"https://releases.example.com/v0.58.1/checksums.txt"})");
  // The top-level issuer, client ID and both endpoints are written even when empty, while an empty
  // display name is left out. The second provider has no tenant, so an empty tenant is omitted.
  recordtest::ExpectRoundTrip<apitypes::SSOInfo>(
      R"({"issuer":"","clientID":"","deviceAuthorizationEndpoint":"","tokenEndpoint":"","tenant":"acme",)"
      R"("providers":[{"issuer":"https://login.example.com/acme","clientID":"halvon-cli",)"
      R"("deviceAuthorizationEndpoint":"https://login.example.com/acme/device",)"
      R"("tokenEndpoint":"https://login.example.com/acme/token","tenant":"acme","displayName":"Acme SSO"},)"
      R"({"issuer":"https://accounts.example.org","clientID":"c2","deviceAuthorizationEndpoint":"https://accounts.example.org/d",)"
      R"("tokenEndpoint":"https://accounts.example.org/t","displayName":"Partner login"}]})");
  recordtest::ExpectRoundTrip<apitypes::SSOExchangeRequest>(R"({"accessToken":"eyJhbGciOi.x.y"})");
  // The expiry keeps its fractional seconds and its +01:00 offset exactly as written.
  recordtest::ExpectRoundTrip<apitypes::SSOExchangeResponse>(
      R"({"token":"hv_9c2f","tenant":"acme","subject":"alice@example.com","expiresAt":"2026-03-02T10:00:00.123+01:00"})");
}

TEST(PlatformRecordsTest, EmptyRecordsWriteTheirAlwaysWrittenKeys) {
  // The zero time is written as year 1 in UTC. The empty release writes an absent artifact list as
  // null, which is why it is checked here and not round-tripped through YAML.
  EXPECT_EQ(JSON(SSOInfo{}), R"({"issuer":"","clientID":"","deviceAuthorizationEndpoint":"","tokenEndpoint":""})");
  EXPECT_EQ(JSON(apitypes::SSOExchangeResponse{}),
            R"({"token":"","tenant":"","subject":"","expiresAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(JSON(apitypes::CLIRelease{}), R"({"version":"","artifacts":null})");
}

// Read leniently, an explicit null providers list counts as no providers, so All falls back to the
// single issuer.
TEST(PlatformRecordsTest, DiscoveryAnswerFeedsAll) {
  const SSOInfo info = recordtest::FromJSON<SSOInfo>(
      R"({"issuer":"https://id.example.com","clientID":"halvon-cli","deviceAuthorizationEndpoint":"https://id.example.com/d",)"
      R"("tokenEndpoint":"https://id.example.com/t","providers":null})",
      wire::Strictness::Lenient);
  const std::vector<SSOInfo> all = apitypes::All(&info);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].TokenEndpoint, "https://id.example.com/t");
}

}  // namespace
