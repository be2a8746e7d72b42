#pragma once
// Key presses decoded from a terminal's raw input bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace term {

struct Key {
  enum class Type { Rune, Enter, Tab, BackTab, Backspace, Escape, Left, Right, Up, Down, CtrlC, CtrlD, CtrlU, Other };
  Type type = Type::Other;
  std::string text;  // the character(s) of a Rune key
  bool operator==(const Key&) const = default;
};

/// Decodes the first key at the start of `input`; returns it with the number
/// of bytes it used, or nullopt when `input` holds only the start of a key.
std::optional<std::pair<Key, size_t>> DecodeKey(std::string_view input);

/// Reads and decodes the next key from `fd` (a terminal in raw mode); a lone
/// escape byte is an Escape key when nothing follows within 50 ms. nullopt
/// on end of input or a read error.
std::optional<Key> ReadKey(int fd, std::string& pending);

}  // namespace term
