#include "internal/term/keys.h"

#include <poll.h>
#include <unistd.h>

namespace term {

std::optional<std::pair<Key, size_t>> DecodeKey(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(in[0]);
  auto one = [](Key::Type t, size_t n) { return std::make_optional(std::make_pair(Key{t, {}}, n)); };
  switch (c) {
    case '\r':
    case '\n':
      return one(Key::Type::Enter, 1);
    case '\t':
      return one(Key::Type::Tab, 1);
    case 0x03:
      return one(Key::Type::CtrlC, 1);
    case 0x04:
      return one(Key::Type::CtrlD, 1);
    case 0x15:
      return one(Key::Type::CtrlU, 1);
    case 0x7f:
    case 0x08:
      return one(Key::Type::Backspace, 1);
    case 0x1b: {
      if (in.size() == 1) return std::nullopt;
      if (in[1] == '[' || in[1] == 'O') {
        if (in.size() < 3) return std::nullopt;
        size_t end = 2;
        while (end < in.size() && !(in[end] >= 0x40 && in[end] <= 0x7e)) ++end;
        if (end == in.size()) return std::nullopt;
        Key::Type t = Key::Type::Other;
        switch (in[end]) {
          case 'A': t = Key::Type::Up; break;
          case 'B': t = Key::Type::Down; break;
          case 'C': t = Key::Type::Right; break;
          case 'D': t = Key::Type::Left; break;
          case 'Z': t = Key::Type::BackTab; break;
          default: break;
        }
        return one(t, end + 1);
      }
      return one(Key::Type::Escape, 1);
    }
    default:
      break;
  }
  if (c < 0x20) return one(Key::Type::Other, 1);
  size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  if (in.size() < n) return std::nullopt;
  return std::make_pair(Key{Key::Type::Rune, std::string(in.substr(0, n))}, n);
}

std::optional<Key> ReadKey(int fd, std::string& pending) {
  for (;;) {
    if (auto k = DecodeKey(pending)) {
      pending.erase(0, k->second);
      return k->first;
    }
    if (pending == "\x1b") {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        pending.clear();
        return Key{Key::Type::Escape, {}};
      }
    }
    // One byte at a time: whatever follows the key stays in the terminal's
    // buffer for the next reader (the next form), so keys typed ahead are
    // not lost between two forms.
    char byte;
    if (read(fd, &byte, 1) != 1) return std::nullopt;
    pending.push_back(byte);
  }
}

}  // namespace term
