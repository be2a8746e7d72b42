#pragma once
// Key presses decoded from a terminal's raw input bytes: the one decoder
// of the forms and of the full-screen program loop.
//
//   term::KeyReader keys;
//   keys.Add(bytesOfOneRead);
//   while (auto key = keys.Next()) Handle(*key);
//   ... nothing more came within kKeyWait:
//   while (auto key = keys.Next(/*final=*/true)) Handle(*key);
//
// A byte that cannot start a UTF-8 character, a character cut short by
// something that cannot continue it, an overlong or otherwise invalid
// encoding, a C1 control and an escape sequence of no key we know are
// dropped, and the next byte starts the next key: a stray byte never
// swallows the key typed after it. A key's start that a read cut off waits
// for the next read; once nothing more comes in time it is taken as it is
// (a lone ESC is the escape key, a cut character is dropped).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace term {

/// One key press.
struct KeyMsg {
  std::string runes;  // the characters typed; empty for a named key
  std::string name;   // the keystroke's name: "tab", "shift+tab", "esc", "ctrl+c", "left", "space", ...
  /// The characters typed, or the name when they are empty or one blank.
  std::string Text() const { return runes.empty() || runes == " " ? name : runes; }
};

/// Decodes the first key press of `input`; with the bytes it used. nullopt
/// when `input` holds only the start of a key (`final` false) — with
/// `final` set the start is taken as it is (a lone ESC is "esc"). A
/// sequence that is no key we know uses its bytes and gives no key.
struct DecodedKey {
  std::optional<KeyMsg> key;
  size_t used = 0;
};
std::optional<DecodedKey> DecodeKeyPress(std::string_view input, bool final);

/// How long the start of a key waits for its rest: a lone ESC is the escape
/// key when nothing follows it this soon.
inline constexpr std::chrono::milliseconds kKeyWait{50};

/// The key presses of a terminal's input, handed over in reads of any size.
class KeyReader {
 public:
  /// Takes the bytes of one read.
  void Add(std::string_view bytes) { pending_.append(bytes); }
  /// The next key press of the bytes taken, dropping those that make none;
  /// nullopt when no whole key is left. With `final` (nothing more came
  /// within kKeyWait) the start of a key is taken as it is.
  std::optional<KeyMsg> Next(bool final = false);
  /// Whether bytes are left: once Next gave nullopt, the start of a key
  /// that waits for its rest.
  bool Waiting() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

/// A key press as the forms see it.
struct Key {
  enum class Type { Rune, Enter, Tab, BackTab, Backspace, Escape, Left, Right, Up, Down, CtrlC, CtrlD, CtrlU, Other };
  Type type = Type::Other;
  std::string text;  // the character(s) of a Rune key; the keystroke's name of another (empty: bytes of no key)
  bool operator==(const Key&) const = default;
};

/// Decodes the first key at the start of `input`; returns it with the number
/// of bytes it used (an Other key for bytes that make no key), or nullopt
/// when `input` holds only the start of a key.
std::optional<std::pair<Key, size_t>> DecodeKey(std::string_view input);

/// Reads and decodes the next key from `fd` (a terminal in raw mode), one
/// byte at a time, so that what follows the key stays in the terminal for
/// the next reader; the start of a key is taken as it is when nothing
/// follows within kKeyWait or the input ends. nullopt on end of input or a
/// read error.
std::optional<Key> ReadKey(int fd, KeyReader& keys);

}  // namespace term
