// The splitter of what a terminal sends after the background question: its
// answers mixed with keys the user typed. Every step uses at least one byte
// and no more than it was given, a step that waits for more bytes does so
// only where a longer input could complete it, and a background answer is
// what the colour parser is then given.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "internal/term/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  using Kind = term::TerminalPiece::Kind;
  while (!rest.empty()) {
    const term::TerminalPiece piece = term::SplitTerminalInput(rest);
    if (piece.kind == Kind::Incomplete) {
      fuzz::Check(piece.size == 0, "an incomplete piece with a size", rest);
      fuzz::Check(rest.front() == '\x1b', "a wait for more that is no escape", rest);
      break;
    }
    fuzz::Check(piece.size > 0 && piece.size <= rest.size(), "a step used no byte or too many", rest);
    if (piece.kind == Kind::Key) fuzz::Check(piece.size == 1, "a key of more than one byte", rest);
    if (piece.kind == Kind::Background) (void)term::ParseBackgroundAnswer(rest.substr(0, piece.size));
    rest.remove_prefix(piece.size);
  }
  return 0;
}
