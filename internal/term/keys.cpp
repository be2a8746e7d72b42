#include "internal/term/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "internal/term/width.h"

namespace term {

namespace {

KeyMsg Named(std::string name) { return KeyMsg{{}, std::move(name)}; }

DecodedKey Got(KeyMsg key, size_t used) { return DecodedKey{std::move(key), used}; }

// "ctrl+", "alt+" and "shift+" for the modifier parameter of a CSI key
// (1 + the sum of shift 1, alt 2, ctrl 4).
std::string Modifiers(int param) {
  if (param < 2 || param > 8) return "";
  int bits = param - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

// A CSI sequence ESC [ params final: the arrows, home/end, the editing keys,
// page up/down and shift+tab; every other one gives no key.
DecodedKey Csi(std::string_view params, char final, size_t used) {
  int first = 0, second = 0;
  bool inSecond = false, valid = true;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      int& v = inSecond ? second : first;
      v = std::min(v * 10 + (c - '0'), 1000);
    } else if (c == ';' && !inSecond) {
      inSecond = true;
    } else {
      valid = false;
    }
  }
  if (!valid) return DecodedKey{std::nullopt, used};
  std::string name;
  switch (final) {
    case 'A': name = "up"; break;
    case 'B': name = "down"; break;
    case 'C': name = "right"; break;
    case 'D': name = "left"; break;
    case 'H': name = "home"; break;
    case 'F': name = "end"; break;
    case 'Z': return Got(Named("shift+tab"), used);
    case '~':
      switch (first) {
        case 1: case 7: name = "home"; break;
        case 2: name = "insert"; break;
        case 3: name = "delete"; break;
        case 4: case 8: name = "end"; break;
        case 5: name = "pgup"; break;
        case 6: name = "pgdown"; break;
        default: return DecodedKey{std::nullopt, used};
      }
      break;
    default:
      return DecodedKey{std::nullopt, used};
  }
  return Got(Named(Modifiers(second) + name), used);
}

std::string ControlName(unsigned char c) {
  switch (c) {
    case 0x00: return "ctrl+@";
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// Length of the UTF-8 sequence its lead byte announces; 0 for a byte that
// cannot lead one.
size_t Utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::optional<DecodedKey> DecodeKeyPress(std::string_view in, bool final) {
  if (in.empty()) return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(in[0]);
  if (c == 0x1b) {
    if (in.size() == 1) return final ? std::optional(Got(Named("esc"), 1)) : std::nullopt;
    if (in[1] == '[') {
      size_t end = 2;
      while (end < in.size() && static_cast<unsigned char>(in[end]) >= 0x20 &&
             static_cast<unsigned char>(in[end]) < 0x40) {
        ++end;
      }
      if (end == in.size()) return final ? std::optional(Got(Named("esc"), 1)) : std::nullopt;
      const unsigned char last = static_cast<unsigned char>(in[end]);
      if (last < 0x40 || last > 0x7e) return DecodedKey{std::nullopt, end};  // broken: drop what came
      return Csi(in.substr(2, end - 2), static_cast<char>(last), end + 1);
    }
    if (in[1] == 'O') {
      if (in.size() < 3) return final ? std::optional(Got(Named("esc"), 1)) : std::nullopt;
      switch (in[2]) {
        case 'A': return Got(Named("up"), 3);
        case 'B': return Got(Named("down"), 3);
        case 'C': return Got(Named("right"), 3);
        case 'D': return Got(Named("left"), 3);
        case 'H': return Got(Named("home"), 3);
        case 'F': return Got(Named("end"), 3);
        default: return DecodedKey{std::nullopt, 3};
      }
    }
    if (in[1] == 0x1b) return Got(Named("esc"), 1);
    // ESC before a key is that key with alt held.
    auto rest = DecodeKeyPress(in.substr(1), final);
    if (!rest) return std::nullopt;
    if (!rest->key) return DecodedKey{std::nullopt, rest->used + 1};
    return Got(Named("alt+" + rest->key->Text()), rest->used + 1);
  }
  if (c < 0x20 || c == 0x7f) return Got(Named(ControlName(c)), 1);
  if (c == ' ') return Got(KeyMsg{" ", "space"}, 1);
  const size_t n = Utf8Length(c);
  if (n == 0) return DecodedKey{std::nullopt, 1};
  if (in.size() < n) {
    for (size_t i = 1; i < in.size(); ++i) {
      if ((static_cast<unsigned char>(in[i]) & 0xc0) != 0x80) return DecodedKey{std::nullopt, i};
    }
    return final ? std::optional(DecodedKey{std::nullopt, in.size()}) : std::nullopt;
  }
  int32_t rune = 0;
  if (DecodeRune(in, &rune) != n || rune == 0xfffd) {
    if (in.substr(0, n) != "\xef\xbf\xbd") return DecodedKey{std::nullopt, 1};
  }
  if (rune >= 0x80 && rune < 0xa0) return DecodedKey{std::nullopt, n};  // C1 controls are no keys
  return Got(KeyMsg{std::string(in.substr(0, n)), {}}, n);
}

std::optional<KeyMsg> KeyReader::Next(bool final) {
  while (auto decoded = DecodeKeyPress(pending_, final)) {
    pending_.erase(0, decoded->used);
    if (decoded->key) return std::move(decoded->key);
  }
  return std::nullopt;
}

// ---- the forms' keys -------------------------------------------------------------

namespace {

Key FormKey(const KeyMsg& key) {
  using T = Key::Type;
  if (!key.runes.empty()) return {T::Rune, key.runes};
  struct NamedKey {
    std::string_view name;
    T type;
  };
  // A line feed is what Enter sends on a terminal that maps it (and in a
  // pipe), a ^H what Backspace sends on some terminals.
  static constexpr NamedKey kNamed[] = {
      {"enter", T::Enter},     {"ctrl+j", T::Enter},   {"tab", T::Tab},       {"shift+tab", T::BackTab},
      {"backspace", T::Backspace}, {"ctrl+h", T::Backspace}, {"esc", T::Escape}, {"left", T::Left},
      {"right", T::Right},     {"up", T::Up},          {"down", T::Down},     {"ctrl+c", T::CtrlC},
      {"ctrl+d", T::CtrlD},    {"ctrl+u", T::CtrlU},
  };
  for (const NamedKey& n : kNamed) {
    if (key.name == n.name) return {n.type, key.name};
  }
  return {T::Other, key.name};
}

}  // namespace

std::optional<std::pair<Key, size_t>> DecodeKey(std::string_view input) {
  auto decoded = DecodeKeyPress(input, false);
  if (!decoded) return std::nullopt;
  return std::make_pair(decoded->key ? FormKey(*decoded->key) : Key{}, decoded->used);
}

std::optional<Key> ReadKey(int fd, KeyReader& keys) {
  for (;;) {
    if (auto key = keys.Next()) return FormKey(*key);
    if (keys.Waiting()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(kKeyWait.count())) <= 0) {
        if (auto key = keys.Next(true)) return FormKey(*key);
        continue;
      }
    }
    // The wait is a poll, not the read: a read that a continue starts
    // again in the background would stop the program (SIGTTIN) before the
    // signal that came with the continue (`kill %1`: SIGTERM, then SIGCONT)
    // is taken. Only a key that is there is read.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    // One byte at a time: whatever follows the key stays in the terminal's
    // buffer for the next reader (the next form), so keys typed ahead are
    // not lost between two forms.
    char byte;
    if (read(fd, &byte, 1) != 1) {
      if (auto key = keys.Next(true)) return FormKey(*key);
      return std::nullopt;
    }
    keys.Add(std::string_view(&byte, 1));
  }
}

}  // namespace term
