#pragma once
// Platform records of the command frame: the control plane's version, the
// release list of this program, and single sign-on discovery and exchange.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct VersionInfo {
  std::string Version;  // the control plane's build version
  std::string APIVersion;
};
WIRE_RECORD(VersionInfo);

/// One downloadable build of this program.
struct CLIArtifact {
  std::string Name;
  std::string OS;
  std::string Arch;
  int64_t Size = 0;    // bytes
  std::string SHA256;  // hex digest of the file
  std::string URL;
};
WIRE_RECORD(CLIArtifact);

struct CLIRelease {
  std::string Version;
  wire::NullableList<CLIArtifact> Artifacts;
  std::string ChecksumsURL;
};
WIRE_RECORD(CLIRelease);

/// Single sign-on discovery: one identity provider with the endpoints of its
/// device authorization grant, or several in `Providers`, each of the same
/// form. `All` gives the list to offer.
struct SSOInfo {
  std::string Issuer;
  std::string ClientID;
  std::string DeviceAuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string Tenant;
  std::string DisplayName;  // the name offered to the user
  std::vector<SSOInfo> Providers;
};
WIRE_RECORD(SSOInfo);

struct SSOExchangeRequest {
  std::string AccessToken;  // the identity provider's access token
};
WIRE_RECORD(SSOExchangeRequest);

struct SSOExchangeResponse {
  std::string Token;  // the platform token
  std::string Tenant;
  std::string Subject;
  core::Time ExpiresAt;
};
WIRE_RECORD(SSOExchangeResponse);

/// The providers to offer for `info`: none when `info` is null; its
/// `Providers` when it has any; else, when it names an issuer, a copy of it
/// alone (with no providers); else none.
std::vector<SSOInfo> All(const SSOInfo* info);
/// Like the pointer form, for a discovery answer that may be absent.
std::vector<SSOInfo> All(const std::optional<SSOInfo>& info);

}  // namespace apitypes
