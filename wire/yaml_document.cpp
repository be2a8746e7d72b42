// Parsing YAML into the node tree of the reader (see yaml_document.h).

#include "wire/yaml_document.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include <yaml-cpp/binary.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "core/utf8.h"

namespace wire::yaml {

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

struct BuildError {
  std::string message;
};

// yaml-cpp decodes the escapes \N (U+0085) and \_ (U+00A0) of a
// double-quoted text as the single bytes 0x85 and 0xA0 instead of their UTF-8
// form. The document is valid UTF-8 (CheckCharacters), so such a byte outside
// a valid sequence can only come from one of these escapes.
std::string RepairEscapes(const std::string& value) {
  auto continuation = [&](size_t i) { return i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80; };
  std::string out;
  for (size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    const size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool valid = width != 0;
    for (size_t k = 1; valid && k < width; k++) valid = continuation(i + k);
    if (valid) {
      out.append(value, i, width);
      i += width;
    } else {
      if (c == 0x85 || c == 0xA0) out += '\xC2';  // the first byte of U+0085 and U+00A0
      out += value[i];
      i++;
    }
  }
  return out;
}

class Builder final : public YAML::EventHandler {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Add(Make(YNode::Kind::Null, mark), anchor, false);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw BuildError{Where(mark) + "unknown anchor referenced"};
    if (doc_.nodes[it->second].open) throw BuildError{Where(mark) + "anchor value contains itself"};
    YNode n = Make(YNode::Kind::Alias, mark);
    n.target = it->second;
    Add(std::move(n), YAML::NullAnchor, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YNode n = Make(YNode::Kind::Scalar, mark);
    n.tag = tag;
    n.value = RepairEscapes(value);
    Add(std::move(n), anchor, false);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YNode::Kind::Sequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YNode::Kind::Mapping, mark, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  Document& doc_;
  std::vector<uint32_t> open_;
  std::map<YAML::anchor_t, uint32_t> anchors_;

  static std::string Where(const YAML::Mark& mark) { return At(mark.line + 1, mark.column + 1); }

  static YNode Make(YNode::Kind kind, const YAML::Mark& mark) {
    YNode n;
    n.kind = kind;
    if (mark.line >= 0) {
      n.line = mark.line + 1;
      n.column = mark.column + 1;
    }
    return n;
  }

  void Add(YNode n, YAML::anchor_t anchor, bool opens) {
    const auto id = static_cast<uint32_t>(doc_.nodes.size());
    doc_.nodes.push_back(std::move(n));
    if (anchor != YAML::NullAnchor) anchors_[anchor] = id;
    if (!open_.empty()) {
      doc_.nodes[open_.back()].children.push_back(id);
    } else if (doc_.root < 0) {
      doc_.root = id;
    }
    if (opens) {
      doc_.nodes[id].open = true;
      open_.push_back(id);
    }
  }

  // A sequence or mapping, which takes the nodes up to its Close.
  void Open(YNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    YNode n = Make(kind, mark);
    n.tag = tag;
    Add(std::move(n), anchor, true);
  }

  void Close() {
    if (open_.empty()) return;
    doc_.nodes[open_.back()].open = false;
    open_.pop_back();
  }
};

// Refuses what a YAML document may not hold, before yaml-cpp sees it (it
// would read a NUL as the end of a line and drop a DEL): bytes that are no
// UTF-8, and characters outside YAML's printable set, which leaves tab, line
// feed, carriage return, U+0085 and the printable characters. The position is
// 1-based, the column counted in characters; the character itself is not
// named, since it may belong to a secret.
core::Status CheckCharacters(std::string_view text) {
  int line = 1, column = 1;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t width = 1;
    char32_t cp = c;
    if (c >= 0x80) {
      const core::DecodedRune rune = core::DecodeRune(text.substr(i));
      if (!rune.valid) return core::Fail(At(line, column) + "invalid UTF-8");
      width = rune.length;
      cp = rune.codePoint;
    }
    const bool printable = cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
                           (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!printable) return core::Fail(At(line, column) + "control characters are not allowed");
    if (cp == '\n' || (cp == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      line++;
      column = 1;
    } else {
      column++;
    }
    i += width;
  }
  return core::Ok();
}

}  // namespace

core::Result<Document> Parse(std::string_view text) {
  TRY(CheckCharacters(text));
  Document doc;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder(doc);
    parser.HandleNextDocument(builder);  // the first document only
  } catch (const BuildError& e) {
    return core::Fail(e.message);
  } catch (const YAML::DeepRecursion& e) {
    return core::Fail(At(e.mark.line + 1, e.mark.column + 1) + "document nested too deeply");
  } catch (const YAML::Exception& e) {
    return core::Fail(At(e.mark.line + 1, e.mark.column + 1) + e.msg);
  } catch (const std::exception& e) {
    return core::Fail(std::string("reading yaml: ") + e.what());
  }
  return doc;
}

std::string At(int line, int column) {
  if (line <= 0) return "";
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

namespace {

bool IsCoreTag(const std::string& tag, std::string_view name) {
  return tag.size() == kTagPrefix.size() + name.size() && tag.starts_with(kTagPrefix) && tag.ends_with(name);
}

std::string ShortTag(const std::string& tag) {
  if (tag.starts_with(kTagPrefix)) return "!!" + tag.substr(kTagPrefix.size());
  return tag;
}

std::string_view PlainTypeTag(PlainType t) {
  switch (t) {
    case PlainType::Null: return "!!null";
    case PlainType::Bool: return "!!bool";
    case PlainType::Int: return "!!int";
    case PlainType::Float: return "!!float";
    case PlainType::Timestamp: return "!!timestamp";
    case PlainType::String: return "!!str";
  }
  return "!!str";
}

}  // namespace

core::Result<Typed> Type(const YNode& n) {
  Typed t;
  if (n.kind == YNode::Kind::Null) {
    t.plain.type = PlainType::Null;
    t.tag = "!!null";
    return t;
  }
  if (n.tag == "?") {
    t.plain = ResolvePlain(n.value);
    t.tag = PlainTypeTag(t.plain.type);
    return t;
  }
  if (n.tag == "!" || IsCoreTag(n.tag, "str")) {
    t.quoted = true;
    t.tag = "!!str";
    return t;
  }
  if (IsCoreTag(n.tag, "binary")) {
    t.quoted = true;
    t.binary = true;
    t.tag = "!!binary";
    return t;
  }
  PlainType wanted;
  if (IsCoreTag(n.tag, "null")) {
    wanted = PlainType::Null;
  } else if (IsCoreTag(n.tag, "bool")) {
    wanted = PlainType::Bool;
  } else if (IsCoreTag(n.tag, "int")) {
    wanted = PlainType::Int;
  } else if (IsCoreTag(n.tag, "float")) {
    wanted = PlainType::Float;
  } else if (IsCoreTag(n.tag, "timestamp")) {
    wanted = PlainType::Timestamp;
  } else {
    // Any other tag leaves the text as it is.
    t.quoted = true;
    t.tag = ShortTag(n.tag);
    return t;
  }
  t.plain = ResolvePlain(n.value);
  // Only an untagged or !!timestamp scalar is read as a timestamp.
  if (t.plain.type == PlainType::Timestamp && wanted != PlainType::Timestamp) t.plain = Plain{};
  if (wanted == PlainType::Float && t.plain.type == PlainType::Int) {
    t.plain.type = PlainType::Float;
    t.plain.number = t.plain.aboveInt64 ? static_cast<double>(t.plain.unsignedInteger)
                                        : static_cast<double>(t.plain.integer);
  }
  if (t.plain.type != wanted) {
    return core::Fail(At(n) + "cannot decode " + std::string(PlainTypeTag(t.plain.type)) + " as a " +
                      std::string(PlainTypeTag(wanted)));
  }
  t.tag = PlainTypeTag(wanted);
  return t;
}

core::Result<std::string> TextOf(const YNode& n, const Typed& t) {
  if (n.kind == YNode::Kind::Null) return std::string();
  if (!t.binary) return n.value;
  // yaml-cpp's decoder indexes its table with every byte of the text and
  // reads past it for bytes from 0x80 up: refuse them first.
  for (char c : n.value) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::Fail(At(n) + "!!binary value contains invalid base64 data");
  }
  std::vector<unsigned char> bytes = YAML::DecodeBase64(n.value);
  std::string compact;
  for (char c : n.value) {
    if (c != '\n' && c != '\r' && c != ' ') compact += c;
  }
  if (bytes.empty() && !compact.empty()) return core::Fail(At(n) + "!!binary value contains invalid base64 data");
  return std::string(bytes.begin(), bytes.end());
}

core::Time TimeOf(const Timestamp& ts) {
  // Through the RFC 3339 reader where the text is one, so that a time read
  // from YAML is the same value as the time read from JSON.
  char zone[8] = "Z";
  if (ts.offsetSeconds != 0) {
    const int offset = ts.offsetSeconds < 0 ? -ts.offsetSeconds : ts.offsetSeconds;
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", ts.offsetSeconds < 0 ? '-' : '+', offset / 3600 % 100,
                  offset / 60 % 60);
  }
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09d%s", ts.year, ts.month, ts.day,
                              ts.hour, ts.minute, ts.second, ts.nanos, zone);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    if (auto t = core::Time::ParseRFC3339(std::string_view(buf, static_cast<size_t>(n)))) return *t;
  }
  int64_t seconds = core::DaysFromCivil(ts.year, ts.month, ts.day) * 86400 +
                    ts.hour * 3600 + ts.minute * 60 + ts.second - ts.offsetSeconds;
  return core::Time::FromUnix(seconds, ts.nanos, ts.offsetSeconds);
}

}  // namespace wire::yaml
