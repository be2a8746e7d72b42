#pragma once
// Drawn terminal text without its escape sequences, for comparing what a
// form or table shows.

#include <string>
#include <string_view>

#include "internal/term/width.h"

namespace term_test {

/// `text` without its escape sequences.
inline std::string Plain(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = term::EscapeSequenceLength(text.substr(i)); n > 0) {
      i += n;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace term_test
