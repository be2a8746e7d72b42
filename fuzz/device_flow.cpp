// Answers of the identity provider to the browser login, with any status:
// the device authorization answer and the token endpoint's answer. A grant
// always has both codes, a positive interval and bounded times; a token is
// never empty; every message built from the provider's answer is fit to
// print (the program writes error messages to the terminal as they are),
// and the provider's text is cut.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/cli/login/sso_flow.h"

namespace {

// The longest interval and lifetime the flow takes from a provider.
constexpr int64_t kLongestWait = 1'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the status, the rest is the body.
  static constexpr int kStatuses[] = {200, 400, 401, 403, 429, 500, 502};
  const int status = size > 0 ? kStatuses[data[0] % std::size(kStatuses)] : 200;
  const std::string_view body =
      size > 0 ? std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string_view();

  if (auto grant = cli::readDeviceGrant(status, body)) {
    fuzz::Check(status == 200, "a grant from a refusal");
    fuzz::Check(!grant->DeviceCode.empty() && !grant->UserCode.empty(), "a grant without its codes");
    fuzz::Check(grant->Interval > 0 && grant->Interval <= kLongestWait, "an interval out of range");
    fuzz::Check(grant->ExpiresIn <= kLongestWait, "a lifetime out of range");
  } else {
    fuzz::Check(fuzz::TerminalSafe(grant.error().message()), "a device authorization error that is not fit to print",
                grant.error().message());
  }

  const cli::tokenAnswer answer = cli::readTokenAnswer(status, body);
  if (answer.kind == cli::tokenAnswer::Kind::Token) fuzz::Check(!answer.text.empty(), "an empty token");
  if (answer.kind == cli::tokenAnswer::Kind::Failed) {
    fuzz::Check(fuzz::TerminalSafe(answer.text), "a token endpoint message that is not fit to print", answer.text);
  }

  const std::string shown = cli::providerText(body);
  fuzz::Check(fuzz::TerminalSafe(shown), "provider text that is not fit to print", shown);
  // At most 512 bytes kept, each shown as at most four (\xHH), and the "…".
  fuzz::Check(shown.size() <= 4 * 512 + 3, "provider text not cut", shown);
  return 0;
}
