#pragma once
// Styled terminal text: 24-bit foreground colours, bold and faint as ANSI
// escape sequences inside the text, and boxes with a square single-line
// border and padding. Colours are written as given, not adapted to what the
// terminal supports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace term {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  /// "#RRGGBB"; anything else gives black.
  static Color Hex(std::string_view hex);
  bool operator==(const Color&) const = default;
};

struct Style {
  std::optional<Color> foreground;
  bool bold = false;
  bool faint = false;
  /// A square single-line border (─ │ ┌ ┐ └ ┘) on all four sides.
  bool border = false;
  std::optional<Color> borderForeground;
  int paddingTop = 0, paddingBottom = 0, paddingLeft = 0, paddingRight = 0;

  /// `text` in this style. Each line is styled on its own, so a line break
  /// never carries colour into the next line. With a border or padding the
  /// lines are padded to the widest one first.
  std::string Render(std::string_view text) const;

  /// The escape sequence that starts this style's text attributes, or "".
  std::string Prefix() const;
};

/// Resets every text attribute.
inline constexpr std::string_view kReset = "\x1b[0m";

}  // namespace term
