// The release list of this program as the server sends it, and the choice
// of the artifact for a platform. A list that reads writes back as JSON that
// reads as the same list; the artifact picked is the first of the list with
// exactly that system and architecture, and a failed pick says so in a
// message fit to print.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apitypes/platform.h"
#include "fuzz/check.h"
#include "internal/selfupdate/selfupdate.h"
#include "wire/json.h"

namespace {

void PickFor(const apitypes::CLIRelease& release, std::string_view os, std::string_view arch) {
  auto picked = selfupdate::Pick(release, os, arch);
  const apitypes::CLIArtifact* first = nullptr;
  for (const apitypes::CLIArtifact& a : release.Artifacts) {
    if (a.OS == os && a.Arch == arch) {
      first = &a;
      break;
    }
  }
  if (!picked) {
    fuzz::Check(first == nullptr, "no artifact picked though one fits");
    fuzz::Check(picked.error().Is(selfupdate::ErrNoMatchingArtifact), "a failed pick without its cause");
    fuzz::Check(fuzz::TerminalSafe(picked.error().message()), "a pick error not fit to print", picked.error().message());
    return;
  }
  fuzz::Check(first != nullptr, "an artifact picked that does not fit");
  fuzz::Same("not the first fitting artifact", wire::ToJSON(*picked).value(), wire::ToJSON(*first).value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  apitypes::CLIRelease release;
  if (!wire::FromJSON(text, release)) {
    fuzz::Same("a failed reading changed the list", wire::ToJSON(release).value(),
               wire::ToJSON(apitypes::CLIRelease{}).value());
    return 0;
  }
  auto written = wire::ToJSON(release, wire::Indent::TwoSpaces);
  fuzz::Check(written.has_value(), "a release list read from JSON does not write");
  apitypes::CLIRelease again;
  fuzz::Check(wire::FromJSON(*written, again).has_value(), "written JSON does not read", *written);
  fuzz::Same("JSON round trip", *written, wire::ToJSON(again, wire::Indent::TwoSpaces).value());

  (void)selfupdate::PickHost(release);
  PickFor(release, selfupdate::HostOS(), selfupdate::HostArch());
  // The platform of the list's first artifact, so that the search also
  // finds what the fuzzer wrote.
  if (!release.Artifacts.empty()) PickFor(release, release.Artifacts[0].OS, release.Artifacts[0].Arch);
  return 0;
}
