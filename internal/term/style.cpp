/*
 * Turns a Style into ANSI-escaped text. Prefix joins the attributes that are set into one escape
 * sequence. Render paints each line on its own through Paint, so every styled line closes with
 * kReset. With a border or any padding, Render first pads each line to the widest display width
 * and adds blank rows and columns outside the paint. For a border it then draws the frame in a
 * separate style that carries only borderForeground.
 */
#include "internal/term/style.h"

#include <vector>

#include "core/ascii.h"

#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace term {

namespace {

std::string Paint(std::string_view prefix, std::string_view text) {
  // An empty prefix means no attributes, so no reset is added; an empty line gets no escape pair
  // either.
  if (prefix.empty() || text.empty()) return std::string(text);
  std::string out;
  out.reserve(prefix.size() + text.size() + kReset.size());
  out.append(prefix).append(text).append(kReset);
  return out;
}

}  // namespace

Color Color::Hex(std::string_view hex) {
  Color c;
  // Any other length or a missing '#' gives the default, black; so does a bad digit further on.
  if (hex.size() != 7 || hex[0] != '#') return c;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = core::HexDigitValue(hex[1 + i]);
    if (v[i] < 0) return Color{};
  }
  // Two hex digits per channel: "#1A2B3C" gives r = 1*16+10 = 26, g = 43, b = 60.
  c.r = static_cast<uint8_t>(v[0] * 16 + v[1]);
  c.g = static_cast<uint8_t>(v[2] * 16 + v[3]);
  c.b = static_cast<uint8_t>(v[4] * 16 + v[5]);
  return c;
}

std::string Style::Prefix() const {
  std::string params;
  auto add = [&](const std::string& p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  if (bold) add("1");
  if (faint) add("2");
  if (foreground) {
    // Bold with a red foreground of 255,0,0 yields "\x1b[1;38;2;255;0;0m".
    add("38;2;" + std::to_string(foreground->r) + ";" + std::to_string(foreground->g) + ";" +
        std::to_string(foreground->b));
  }
  if (params.empty()) return "";
  return "\x1b[" + params + "m";
}

std::string Style::Render(std::string_view text) const {
  const std::string prefix = Prefix();
  const std::vector<std::string> lines = SplitLines(text);
  const bool boxed = border || paddingTop || paddingBottom || paddingLeft || paddingRight;
  if (!boxed) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += Paint(prefix, lines[i]);
    }
    return out;
  }
  size_t inner = 0;
  for (const auto& line : lines) inner = std::max(inner, DisplayWidth(line));
  std::vector<std::string> body;
  // Padding columns are plain blanks outside the painted text, so they carry no colour.
  const std::string blankLine(inner + paddingLeft + paddingRight, ' ');
  for (int i = 0; i < paddingTop; ++i) body.push_back(blankLine);
  for (const auto& line : lines) {
    body.push_back(std::string(paddingLeft, ' ') + Paint(prefix, PadRight(line, inner)) +
                   std::string(paddingRight, ' '));
  }
  for (int i = 0; i < paddingBottom; ++i) body.push_back(blankLine);
  std::string out;
  if (!border) {
    for (size_t i = 0; i < body.size(); ++i) {
      if (i) out += '\n';
      out += body[i];
    }
    return out;
  }
  Style edge;
  edge.foreground = borderForeground;
  const std::string edgePrefix = edge.Prefix();
  const size_t width = inner + paddingLeft + paddingRight;
  // The dashes span the inner width plus both paddings: a widest line of 5 columns with padding 1
  // on each side gives 7 dashes between the corners.
  out += Paint(edgePrefix, "┌" + Repeat("─", width) + "┐");
  for (const auto& line : body) {
    out += '\n';
    out += Paint(edgePrefix, "│") + line + Paint(edgePrefix, "│");
  }
  out += '\n';
  out += Paint(edgePrefix, "└" + Repeat("─", width) + "┘");
  return out;
}

}  // namespace term
