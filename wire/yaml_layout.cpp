// Layout of the YAML writer: the document tree as libyaml, inside Go's
// yaml.v3 (v3.0.1), writes it with an indentation of four and no line width.
//
// Implementation details. The writer tracks libyaml's column, "whitespace"
// (the last thing written separates what follows) and "indention" (the line
// holds only indentation and indicators so far) flags and applies its rules
// for line breaks and indentation: what a node opens is indented to the next
// multiple of four, except right after "- ", where it is two more; a
// scalar's continuation lines get four at the root. A scalar's style is
// chosen from an analysis of its characters, as libyaml's
// analyze_scalar/select_scalar_style do, and long lines are never folded
// (yaml.v3 sets no width).

#include "wire/yaml_layout.h"

#include <string>
#include <string_view>
#include <utility>

namespace wire::yaml {

namespace {

constexpr int kIndent = 4;

// ---- Scalar analysis ----------------------------------------------------------
// Byte tests on valid UTF-8, as libyaml makes them.

size_t Width(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  return 4;
}

unsigned char At(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

bool IsBreak(std::string_view s, size_t i) {
  unsigned char c = At(s, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && At(s, i + 1) == 0x85) ||
         (c == 0xE2 && At(s, i + 1) == 0x80 && (At(s, i + 2) == 0xA8 || At(s, i + 2) == 0xA9));
}
bool IsSpace(std::string_view s, size_t i) { return At(s, i) == ' '; }
bool IsBlank(std::string_view s, size_t i) { return At(s, i) == ' ' || At(s, i) == '\t'; }
bool IsBlankOrEnd(std::string_view s, size_t i) { return IsBlank(s, i) || IsBreak(s, i) || At(s, i) == 0; }
bool IsBOM(std::string_view s, size_t i) { return At(s, i) == 0xEF && At(s, i + 1) == 0xBB && At(s, i + 2) == 0xBF; }

// Characters that may stand unescaped: line feed, printable ASCII and most
// of the Basic Multilingual Plane. Characters beyond it count as special,
// so yaml.v3 writes them as \U escapes in double quotes.
bool IsPrintable(std::string_view s, size_t i) {
  unsigned char c = At(s, i), c1 = At(s, i + 1), c2 = At(s, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && c1 >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && c1 < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(c1 == 0xBB && c2 == 0xBF) && !(c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)));
}

struct Analysis {
  bool multiline = false;
  bool plainAllowed = true;
  bool singleQuotedAllowed = true;
  bool blockAllowed = true;
};

Analysis Analyze(std::string_view v) {
  Analysis a;
  if (v.empty()) {
    a.blockAllowed = false;
    return a;
  }
  bool indicators = v.starts_with("---") || v.starts_with("...");
  bool lineBreaks = false, special = false, tabs = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false;
  bool precededByWhitespace = true, previousSpace = false, previousBreak = false;

  for (size_t i = 0, w = 0; i < v.size(); i += w) {
    w = Width(At(v, i));
    const bool followedByWhitespace = i + w >= v.size() || IsBlank(v, i + w);
    const char c = v[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          indicators = true;
          break;
        case '?': case ':': case '-':
          if (followedByWhitespace) indicators = true;
          break;
        default:
          break;
      }
    } else if ((c == ':' && followedByWhitespace) || (c == '#' && precededByWhitespace)) {
      indicators = true;
    }

    if (c == '\t') {
      tabs = true;
    } else if (!IsPrintable(v, i) || (IsBreak(v, i) && c != '\n')) {
      // Besides what libyaml counts as special, the line and paragraph
      // separators U+2028 and U+2029: libyaml takes them for line breaks,
      // yaml-cpp (YAML 1.2) for ordinary characters, so only their escapes
      // read back the same everywhere.
      special = true;
    }
    if (IsSpace(v, i)) {
      if (i == 0) leadingSpace = true;
      if (i + w == v.size()) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (IsBreak(v, i)) {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (i + w == v.size()) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = false;
      previousBreak = false;
    }
    precededByWhitespace = IsBlankOrEnd(v, i);
  }

  a.multiline = lineBreaks;
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) a.plainAllowed = false;
  if (trailingSpace) a.blockAllowed = false;
  if (breakSpace) a.plainAllowed = a.singleQuotedAllowed = false;
  if (spaceBreak || tabs || special) a.plainAllowed = a.singleQuotedAllowed = false;
  if (spaceBreak || special) a.blockAllowed = false;
  if (lineBreaks || indicators) a.plainAllowed = false;
  return a;
}

// ---- Layout -----------------------------------------------------------------

// Where a node stands; it decides the indentation of what the node opens.
enum class Place { Root, SequenceItem, MappingValue, SimpleKey, ComplexKey };

class Writer {
 public:
  std::string out;

  void Document(const Node& root) {
    Emit(root, -1, Place::Root);
    Indent(0);  // the end of the document
  }

 private:
  int column_ = 0;
  bool whitespace_ = true;  // the last thing written separates what follows
  bool indention_ = true;   // nothing but indentation and indicators on this line

  void Put(char c) {
    out += c;
    column_++;
  }
  void PutBreak() {
    out += '\n';
    column_ = 0;
    indention_ = true;
  }
  // Copies the character at `*i` and moves past it.
  void Copy(std::string_view s, size_t* i) {
    size_t w = Width(At(s, *i));
    out.append(s.substr(*i, w));
    column_++;
    *i += w;
  }
  void CopyBreak(std::string_view s, size_t* i) {
    if (s[*i] == '\n') {
      PutBreak();
      ++*i;
      return;
    }
    Copy(s, i);
    column_ = 0;
    indention_ = true;
  }
  void Indent(int indent) {
    if (indent < 0) indent = 0;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
  }
  void Indicator(std::string_view s, bool needWhitespace, bool isWhitespace, bool isIndention) {
    if (needWhitespace && !whitespace_) Put(' ');
    out += s;
    column_ += static_cast<int>(s.size());
    whitespace_ = isWhitespace;
    indention_ = indention_ && isIndention;
  }

  // An empty collection in flow style, "[]" or "{}".
  void EmptyFlow(std::string_view open, std::string_view close) {
    Indicator(open, true, true, false);
    Indicator(close, false, false, false);
  }

  // The indentation of what a node at `parent` opens: nothing at the root
  // (four for a scalar's continuation lines), two past "- " inside a
  // sequence item, else the next multiple of four.
  static int Inner(int parent, Place place, bool scalar) {
    if (parent < 0) return scalar ? kIndent : 0;
    if (place == Place::SequenceItem) return parent + 2;
    return kIndent * ((parent + kIndent) / kIndent);
  }

  static bool SimpleKey(const Node& key) {
    if (key.kind != Node::Kind::Scalar) return key.items.empty();
    return !Analyze(key.text).multiline && key.text.size() <= 128;
  }

  void Emit(const Node& n, int parent, Place place) {
    switch (n.kind) {
      case Node::Kind::Scalar: EmitScalar(n, parent, place); break;
      case Node::Kind::Sequence: EmitSequence(n, parent, place); break;
      case Node::Kind::Mapping: EmitMapping(n, parent, place); break;
    }
  }

  void EmitSequence(const Node& n, int parent, Place place) {
    if (n.items.empty()) {
      EmptyFlow("[", "]");
      return;
    }
    const int indent = Inner(parent, place, false);
    for (const Node& item : n.items) {
      Indent(indent);
      Indicator("-", true, false, true);
      Emit(item, indent, Place::SequenceItem);
    }
  }

  void EmitMapping(const Node& n, int parent, Place place) {
    if (n.items.empty()) {
      EmptyFlow("{", "}");
      return;
    }
    const int indent = Inner(parent, place, false);
    for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const Node& key = n.items[i];
      const Node& value = n.items[i + 1];
      Indent(indent);
      if (SimpleKey(key)) {
        Emit(key, indent, Place::SimpleKey);
        Indicator(":", false, false, false);
      } else {
        Indicator("?", true, false, true);
        Emit(key, indent, Place::ComplexKey);
        Indent(indent);
        Indicator(":", true, false, true);
      }
      Emit(value, indent, Place::MappingValue);
    }
  }

  void EmitScalar(const Node& n, int parent, Place place) {
    const std::string_view v = n.text;
    const Analysis a = Analyze(v);
    const bool simpleKey = place == Place::SimpleKey;
    enum class Final { Plain, Single, Double, Literal } style = Final::Plain;
    switch (n.style) {
      case Style::Plain: style = Final::Plain; break;
      case Style::DoubleQuoted: style = Final::Double; break;
      case Style::Literal: style = Final::Literal; break;
    }
    if (simpleKey && a.multiline) style = Final::Double;
    if (style == Final::Plain && (!a.plainAllowed || (v.empty() && simpleKey))) style = Final::Single;
    if (style == Final::Single && !a.singleQuotedAllowed) style = Final::Double;
    if (style == Final::Literal && (!a.blockAllowed || simpleKey)) style = Final::Double;

    const int indent = Inner(parent, place, true);
    switch (style) {
      case Final::Plain: WritePlain(v); break;
      case Final::Single: WriteSingleQuoted(v, indent); break;
      case Final::Double: WriteDoubleQuoted(v); break;
      // A reader counts a block's indentation indicator from the indentation
      // of the collection that holds the block (the column of its "-" or of
      // its keys), or from nothing at the root.
      case Final::Literal: WriteLiteral(v, indent, parent < 0 ? indent : indent - parent); break;
    }
  }

  void WritePlain(std::string_view v) {
    if (!v.empty() && !whitespace_) Put(' ');
    for (size_t i = 0; i < v.size();) Copy(v, &i);
    if (!v.empty()) whitespace_ = false;
    indention_ = false;
  }

  void WriteSingleQuoted(std::string_view v, int indent) {
    Indicator("'", true, false, false);
    bool breaks = false;
    for (size_t i = 0; i < v.size();) {
      if (IsSpace(v, i)) {
        Copy(v, &i);
      } else if (IsBreak(v, i)) {
        if (!breaks && v[i] == '\n') PutBreak();
        CopyBreak(v, &i);
        breaks = true;
      } else {
        if (breaks) Indent(indent);
        if (v[i] == '\'') Put('\'');
        Copy(v, &i);
        indention_ = false;
        breaks = false;
      }
    }
    Indicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteDoubleQuoted(std::string_view v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Indicator("\"", true, false, false);
    for (size_t i = 0; i < v.size();) {
      const unsigned char c = At(v, i);
      if (IsPrintable(v, i) && !IsBOM(v, i) && !IsBreak(v, i) && c != '"' && c != '\\') {
        Copy(v, &i);
        continue;
      }
      const size_t w = Width(c);
      char32_t cp = w == 1 ? c : w == 2 ? (c & 0x1F) : w == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < w; k++) cp = (cp << 6) | (At(v, i + k) & 0x3F);
      i += w;
      Put('\\');
      switch (cp) {
        case 0x00: Put('0'); break;
        case 0x07: Put('a'); break;
        case 0x08: Put('b'); break;
        case 0x09: Put('t'); break;
        case 0x0A: Put('n'); break;
        case 0x0B: Put('v'); break;
        case 0x0C: Put('f'); break;
        case 0x0D: Put('r'); break;
        case 0x1B: Put('e'); break;
        case 0x22: Put('"'); break;
        case 0x5C: Put('\\'); break;
        case 0x85: Put('N'); break;
        case 0xA0: Put('_'); break;
        case 0x2028: Put('L'); break;
        case 0x2029: Put('P'); break;
        default: {
          int digits;
          if (cp <= 0xFF) {
            Put('x');
            digits = 2;
          } else if (cp <= 0xFFFF) {
            Put('u');
            digits = 4;
          } else {
            Put('U');
            digits = 8;
          }
          for (int k = (digits - 1) * 4; k >= 0; k -= 4) Put(kHex[(cp >> k) & 0x0F]);
        }
      }
    }
    Indicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  // `step` is the indentation of the content relative to the block's
  // parent, what an indentation indicator says. (libyaml always writes its
  // indentation setting there, which is wrong inside a sequence item, where
  // the content is only two columns in, and inside a mapping whose keys do
  // not stand at a multiple of four.)
  void WriteLiteral(std::string_view v, int indent, int step) {
    Indicator("|", true, false, false);
    // An indentation indicator when the text starts with a blank or a line
    // break, which would otherwise be taken for indentation.
    if (IsSpace(v, 0) || IsBreak(v, 0)) {
      const char hint[] = {static_cast<char>('0' + step), 0};
      Indicator(hint, false, false, false);
    }
    // Chomping: "-" without a final line break, "+" with more than one.
    size_t last = v.size() - 1;
    while (last > 0 && (At(v, last) & 0xC0) == 0x80) last--;
    if (!IsBreak(v, last)) {
      Indicator("-", false, false, false);
    } else if (last == 0) {
      Indicator("+", false, false, false);
    } else {
      size_t before = last - 1;
      while (before > 0 && (At(v, before) & 0xC0) == 0x80) before--;
      if (IsBreak(v, before)) Indicator("+", false, false, false);
    }
    PutBreak();
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < v.size();) {
      if (IsBreak(v, i)) {
        CopyBreak(v, &i);
        breaks = true;
      } else {
        if (breaks) Indent(indent);
        Copy(v, &i);
        indention_ = false;
        breaks = false;
      }
    }
  }
};

}  // namespace

std::string Lay(const Node& root) {
  Writer w;
  w.Document(root);
  return std::move(w.out);
}

}  // namespace wire::yaml
