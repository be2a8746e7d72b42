// The key decoder of the terminal program loop: any bytes a terminal (or a
// paste into it) can send. Every step uses at least one byte and no more
// than it was given, a key's text is valid UTF-8, and a sequence cut short
// decodes as something once nothing more can come.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/term/program.h"

namespace {

void Decode(std::string_view input, bool final) {
  std::string_view rest = input;
  while (!rest.empty()) {
    auto key = term::DecodeKeyPress(rest, final);
    if (!key) {
      fuzz::Check(!final, "a final decode gave up", rest);
      fuzz::Check(term::DecodeKeyPress(rest, true).has_value(), "a cut sequence never decodes", rest);
      return;
    }
    fuzz::Check(key->used > 0 && key->used <= rest.size(), "a step used no byte or too many", rest);
    if (key->key) {
      fuzz::Check(!key->key->Text().empty(), "a key without text", rest);
      fuzz::Check(fuzz::ValidUTF8(key->key->Text()), "a key text is not UTF-8", key->key->Text());
    }
    rest.remove_prefix(key->used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Decode(input, false);
  Decode(input, true);
  return 0;
}
