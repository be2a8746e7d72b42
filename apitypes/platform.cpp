/*
 * Binds the version, release and single sign-on records to their wire keys, and picks the identity
 * providers to offer from a discovery answer in either its list form or its single-issuer form.
 */
#include "apitypes/platform.h"

namespace apitypes {

WIRE_TABLE(VersionInfo,
    wire::F<&VersionInfo::Version>("version"),
    wire::F<&VersionInfo::APIVersion>("apiVersion"))

WIRE_TABLE(CLIArtifact,
    wire::F<&CLIArtifact::Name>("name"),
    wire::F<&CLIArtifact::OS>("os"),
    wire::F<&CLIArtifact::Arch>("arch"),
    wire::F<&CLIArtifact::Size>("size"),
    wire::F<&CLIArtifact::SHA256>("sha256", wire::kOmitEmpty),
    wire::F<&CLIArtifact::URL>("url"))

WIRE_TABLE(CLIRelease,
    wire::F<&CLIRelease::Version>("version"),
    wire::F<&CLIRelease::Artifacts>("artifacts"),
    wire::F<&CLIRelease::ChecksumsURL>("checksumsUrl", wire::kOmitEmpty))

WIRE_TABLE(SSOInfo,
    wire::F<&SSOInfo::Issuer>("issuer"),
    wire::F<&SSOInfo::ClientID>("clientID"),
    wire::F<&SSOInfo::DeviceAuthorizationEndpoint>("deviceAuthorizationEndpoint"),
    wire::F<&SSOInfo::TokenEndpoint>("tokenEndpoint"),
    wire::F<&SSOInfo::Tenant>("tenant", wire::kOmitEmpty),
    wire::F<&SSOInfo::DisplayName>("displayName", wire::kOmitEmpty),
    wire::F<&SSOInfo::Providers>("providers", wire::kOmitEmpty))

WIRE_TABLE(SSOExchangeRequest,
    wire::F<&SSOExchangeRequest::AccessToken>("accessToken"))

WIRE_TABLE(SSOExchangeResponse,
    wire::F<&SSOExchangeResponse::Token>("token"),
    wire::F<&SSOExchangeResponse::Tenant>("tenant"),
    wire::F<&SSOExchangeResponse::Subject>("subject"),
    wire::F<&SSOExchangeResponse::ExpiresAt>("expiresAt"))

std::vector<SSOInfo> All(const SSOInfo* info) {
  if (info == nullptr) return {};
  // A list of providers wins, so the top-level issuer fields are not offered even when they are
  // set.
  if (!info->Providers.empty()) return info->Providers;
  // An answer with neither providers nor an issuer offers nothing; a default SSOInfo, for example,
  // gives an empty list.
  if (info->Issuer.empty()) return {};
  // The single-issuer form of the discovery answer.
  SSOInfo single = *info;
  single.Providers.clear();
  return {std::move(single)};
}

// An absent answer takes the null path and gives an empty list.
std::vector<SSOInfo> All(const std::optional<SSOInfo>& info) { return All(info ? &*info : nullptr); }

}  // namespace apitypes
