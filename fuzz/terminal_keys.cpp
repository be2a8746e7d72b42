// The one key decoder of the forms and the terminal program loop: any bytes
// a terminal (or a paste into it) can send. Every step uses at least one
// byte and no more than it was given, a key's text is valid UTF-8, and a
// sequence cut short decodes as something once nothing more can come.
// Through the key reader, the input in one read (as the program loop reads)
// gives the same keys as byte by byte (as a form reads) and as cut in two
// reads anywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "fuzz/check.h"
#include "internal/term/keys.h"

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

// The keys of `input` handed to a reader in reads of `step` bytes from
// `first` on (the first read is `first` bytes), the rest taken as it is
// once nothing more comes; one line per key.
std::string Read(std::string_view input, size_t first, size_t step) {
  term::KeyReader reader;
  std::string keys;
  auto take = [&](bool final) {
    while (auto key = reader.Next(final)) keys += key->Text() + "\n";
  };
  for (size_t at = 0; at < input.size();) {
    const size_t n = at == 0 && first > 0 ? first : step;
    reader.Add(input.substr(at, n));
    take(false);
    at += n;
  }
  take(true);
  fuzz::Check(!reader.Waiting(), "bytes left after the final read", input);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Decode(input, false);
  Decode(input, true);
  if (input.empty()) return 0;
  const std::string whole = Read(input, 0, input.size());
  fuzz::Same("byte by byte", whole, Read(input, 0, 1));
  const size_t cut = static_cast<unsigned char>(input[0]) % input.size() + 1;
  fuzz::Same("cut in two reads", whole, Read(input, cut, input.size()));
  return 0;
}
