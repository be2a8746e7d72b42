/*
 * Wraps, boxes and cleans terminal text, measuring everything in display columns. HardWrap and
 * WordWrap both cut lines with HardWrapLine. When some piece holds an escape byte, CarryStyles
 * then starts each piece with the SGR sequences in force at its start and closes it with kReset.
 * Box word-wraps its body, then pads, tints and frames each row. FrameText stands apart: it
 * reduces one line of outside text to printable characters plus SGR sequences.
 */
#include "internal/term/layout.h"

#include <algorithm>

#include "core/sanitize.h"
#include "core/text.h"
#include "internal/term/width.h"

namespace term {

namespace {

// A CSI sequence that sets text attributes (colour, bold, ...): ESC [
// parameters of digits, ';' and ':' only, then 'm'.
bool IsSGR(std::string_view seq) {
  // The shortest SGR is ESC [ m, three bytes with no parameters. The loop checks only the bytes
  // between the '[' and the final 'm'.
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != 'm') return false;
  for (char c : seq.substr(2, seq.size() - 3)) {
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  return true;
}

// Only these two forms clear the carried styles. A combined sequence such as ESC[0;1m counts as an
// ordinary SGR and is appended to `active`.
bool IsSGRReset(std::string_view seq) { return seq == "\x1b[m" || seq == "\x1b[0m"; }

// Closes and reopens the attributes that are in force where `pieces` were
// cut apart, so that every piece stands on its own.
void CarryStyles(std::vector<std::string>& pieces) {
  std::string active;  // the SGR sequences since the last reset
  for (std::string& piece : pieces) {
    // The prefix is the style state before this piece's own sequences are scanned. For pieces
    // "ESC[31mab" and "cd", the second becomes "ESC[31mcd", and each piece gets a kReset at its
    // end.
    std::string out = active;
    out += piece;
    for (size_t i = 0; i < piece.size();) {
      size_t esc = EscapeSequenceLength(std::string_view(piece).substr(i));
      if (esc == 0) {
        ++i;
        continue;
      }
      std::string_view seq = std::string_view(piece).substr(i, esc);
      if (IsSGRReset(seq)) {
        active.clear();
      } else if (IsSGR(seq)) {
        active.append(seq);
      }
      i += esc;
    }
    // A piece whose styles were all reset by its end needs no closing reset.
    if (!active.empty()) out.append(kReset);
    piece = std::move(out);
  }
}

bool HasEscape(const std::vector<std::string>& pieces) {
  for (const auto& p : pieces) {
    if (p.find('\x1b') != std::string::npos) return true;
  }
  return false;
}

// HardWrap of one line without line breaks, appended to `out`.
void HardWrapLine(std::string_view line, size_t width, std::vector<std::string>& out) {
  std::string cur;
  size_t used = 0;
  // The `visible` flag keeps a piece from being cut before it holds a character. So a character
  // wider than `width`, such as a wide one at width 1, still lands on its own piece.
  bool visible = false;  // `cur` holds a character (not only escapes)
  for (size_t i = 0; i < line.size();) {
    if (size_t esc = EscapeSequenceLength(line.substr(i)); esc > 0) {
      cur.append(line.substr(i, esc));
      i += esc;
      continue;
    }
    int32_t cp;
    // Whole runes are copied, so a cut never splits a UTF-8 sequence.
    size_t n = DecodeRune(line.substr(i), &cp);
    size_t w = RuneWidth(cp);
    if (visible && used + w > width) {
      out.push_back(std::move(cur));
      cur.clear();
      used = 0;
      visible = false;
      if (cp == ' ') {  // a blank never opens a continuation piece
        i += n;
        continue;
      }
    }
    cur.append(line.substr(i, n));
    used += w;
    visible = true;
    i += n;
  }
  // The last piece is pushed even when empty, so an empty line yields one empty piece.
  out.push_back(std::move(cur));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    // Text ending in a line feed yields a final empty line: "a\n" gives "a" and "".
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string> HardWrap(std::string_view text, size_t width) {
  // A width of 0 is treated as 1.
  width = std::max<size_t>(width, 1);
  std::vector<std::string> out;
  // Each line is wrapped separately, so a line break always starts a new piece.
  for (const std::string& line : SplitLines(text)) HardWrapLine(line, width, out);
  if (HasEscape(out)) CarryStyles(out);
  return out;
}

std::vector<std::string> WordWrap(std::string_view text, size_t width) {
  width = std::max<size_t>(width, 1);
  std::vector<std::string> out;
  std::string cur;
  size_t curWidth = 0;
  for (size_t i = 0; i < text.size();) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) {
      // An escape sequence may hold no blank, but skip it whole all the same.
      size_t esc = EscapeSequenceLength(text.substr(end));
      end += esc > 0 ? esc : 1;
    }
    std::string_view word = text.substr(i, std::min(end, text.size()) - i);
    i = end;
    size_t w = DisplayWidth(word);
    // The 1 is the joining blank. At width 10, "hello" plus "world" gives 5 + 1 + 5 = 11, which is
    // too wide, so "world" starts a new line.
    if (!cur.empty() && curWidth + 1 + w > width) {
      out.push_back(std::move(cur));
      cur.clear();
      curWidth = 0;
    }
    if (!cur.empty()) {
      cur += ' ';
      ++curWidth;
    }
    cur.append(word);
    curWidth += w;
    // A word wider than the line is hard-wrapped, and only its last piece keeps filling. At width
    // 4, "abcdefghij" emits "abcd" and "efgh", and continues with "ij" at width 2.
    if (curWidth > width) {
      std::vector<std::string> pieces;
      HardWrapLine(cur, width, pieces);
      for (size_t p = 0; p + 1 < pieces.size(); ++p) out.push_back(std::move(pieces[p]));
      cur = std::move(pieces.back());
      curWidth = DisplayWidth(cur);
    }
  }
  out.push_back(std::move(cur));
  if (HasEscape(out)) CarryStyles(out);
  return out;
}

std::string Tint(const Style& style, std::string_view line) {
  const std::string prefix = style.Prefix();
  // An empty line comes back unchanged, with no prefix and no reset.
  if (prefix.empty() || line.empty()) return std::string(line);
  std::string out = prefix;
  for (size_t i = 0; i < line.size();) {
    size_t esc = EscapeSequenceLength(line.substr(i));
    if (esc == 0) {
      out += line[i++];
      continue;
    }
    std::string_view seq = line.substr(i, esc);
    out.append(seq);
    // The style is reopened only when more text follows the reset. A trailing reset is covered by
    // the final kReset.
    if (IsSGRReset(seq) && i + esc < line.size()) out.append(prefix);
    i += esc;
  }
  out.append(kReset);
  return out;
}

std::string Box(std::string_view title, const std::vector<std::string>& lines, const BoxOptions& options) {
  // For width 40 and padding 1, the frame is 2 border columns plus 2 blanks, so inner is 36.
  const size_t frame = 2 + 2 * options.padding;
  const size_t inner = options.width > frame ? options.width - frame : 1;
  std::vector<std::string> body;
  auto add = [&](std::string_view line) {
    // Lines that already fit skip WordWrap, which would collapse their inner runs of blanks.
    if (DisplayWidth(line) <= inner) {
      body.emplace_back(line);
      return;
    }
    for (auto& piece : WordWrap(line, inner)) body.push_back(std::move(piece));
  };
  if (!title.empty()) add(options.title.Render(title));
  for (const auto& line : lines) {
    for (const auto& part : SplitLines(line)) add(part);
  }

  Style edge;
  edge.foreground = options.border.foreground;
  // The rule spans inner plus both paddings, so with the corners the top and bottom rows are
  // exactly inner plus frame columns wide.
  const std::string rule = Repeat("─", inner + 2 * options.padding);
  const std::string side = edge.Render("│");
  const std::string margin(options.padding, ' ');
  std::string out = edge.Render("┌" + rule + "┐");
  for (const auto& line : body) {
    out += '\n';
    out += side;
    out += margin;
    // Padding happens before Tint, so the fill blanks carry the text style too.
    out += Tint(options.text, PadRight(line, inner));
    out += margin;
    out += side;
  }
  out += '\n';
  out += edge.Render("└" + rule + "┘");
  return out;
}

std::string FrameText(std::string_view text) {
  text = core::TrimRightLineBreaks(text);
  // The trailing breaks are trimmed first, so "50%\r100%\r\n" keeps "100%" rather than nothing.
  if (size_t cr = text.rfind('\r'); cr != std::string_view::npos) text = text.substr(cr + 1);
  std::string out;
  out.reserve(text.size());
  size_t column = 0;
  bool styled = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t esc = EscapeSequenceLength(text.substr(i)); esc > 0) {
      std::string_view seq = text.substr(i, esc);
      if (IsSGR(seq)) {
        out.append(seq);
        // Only the last SGR seen decides whether a closing reset is needed.
        styled = !IsSGRReset(seq);
      }
      i += esc;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      // At column 3 the tab reaches column 8, so 5 blanks are written.
      size_t next = (column / 8 + 1) * 8;
      out.append(next - column, ' ');
      column = next;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++column;
      ++i;
      continue;
    }
    int32_t cp;
    size_t n = DecodeRune(text.substr(i), &cp);
    // C1 controls, and the bidirectional ones, which would reorder the
    // rest of the frame's line.
    if ((cp >= 0x80 && cp <= 0x9f) || core::IsBidiControl(static_cast<char32_t>(cp))) {
      i += n;
      continue;
    }
    // A one-byte U+FFFD is a byte that did not decode. A real U+FFFD takes three bytes, so this
    // case writes the replacement's three-byte encoding instead of the raw byte.
    if (cp == 0xFFFD && n == 1) {
      out += "\xef\xbf\xbd";
    } else {
      out.append(text.substr(i, n));
    }
    column += RuneWidth(cp);
    i += n;
  }
  if (styled) out.append(kReset);
  return out;
}

}  // namespace term
