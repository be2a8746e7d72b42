#include "apitypes/platform.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using apitypes::SSOInfo;

SSOInfo Provider(std::string issuer, std::string displayName) {
  return SSOInfo{
      .Issuer = std::move(issuer),
      .ClientID = "halvon-cli",
      .DeviceAuthorizationEndpoint = "https://id.example.com/device",
      .TokenEndpoint = "https://id.example.com/token",
      .DisplayName = std::move(displayName),
  };
}

std::vector<std::string> Issuers(const std::vector<SSOInfo>& list) {
  std::vector<std::string> out;
  for (const SSOInfo& info : list) out.push_back(info.Issuer);
  return out;
}

TEST(AllTest, ProvidersFirstThenTheSingleIssuerElseNothing) {
  SSOInfo withProviders = Provider("https://outer.example.com", "Outer");
  withProviders.Providers = {Provider("https://a.example.com", "A"), Provider("https://b.example.com", "B")};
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
    EXPECT_EQ(Issuers(apitypes::All(&c.info)), c.want) << c.name;
    EXPECT_EQ(Issuers(apitypes::All(std::optional<SSOInfo>(c.info))), c.want) << c.name;
  }
}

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
  EXPECT_TRUE(apitypes::All(static_cast<const SSOInfo*>(nullptr)).empty());
  EXPECT_TRUE(apitypes::All(std::optional<SSOInfo>()).empty());
}

}  // namespace
