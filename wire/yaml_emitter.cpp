// The YAML writer: what Go's yaml.v3 (v3.0.1) Marshal writes with an
// indentation of four, byte for byte.
//
// Implementation details. The value is first turned, through its field
// tables, into a small document tree (wire/yaml_layout.h); this step applies
// the omission rules, the key order and the style that yaml.v3 asks for each
// text: plain, double-quoted when the plain form would read back as another
// type, a literal block when it holds a line feed. The layout then writes
// the tree as libyaml does.
//
// Raw JSON fields (wire::RawJSON) are parsed and written as YAML structure
// rather than as one text, so that `-o yaml` shows their content in the same
// form as the rest of the document. A number there beyond a double's range
// (1e400) is written as its text, as `-o json` writes the raw bytes.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "wire/json.h"
#include "wire/json_document.h"
#include "wire/yaml.h"
#include "wire/yaml_layout.h"
#include "wire/yaml_resolve.h"

namespace wire {

namespace {

using yaml::Node;
using yaml::Style;

Node Scalar(std::string text, Style style = Style::Plain) {
  Node n;
  n.text = std::move(text);
  n.style = style;
  return n;
}

Node Collection(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// `s` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD. (yaml.v3 would switch such a text to base64 under !!binary; texts
// of the API never hold invalid UTF-8, so the simpler, readable form wins.)
std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const core::DecodedRune rune = core::DecodeRune(s.substr(i));
    if (!rune.valid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, rune.length));
    }
    i += rune.length;
  }
  return out;
}

Node Text(std::string_view raw) {
  std::string s = ValidUTF8(raw);
  Style style;
  if (s.find('\n') != std::string::npos) {
    style = Style::Literal;
  } else if (yaml::PlainKeepsText(s)) {
    style = Style::Plain;
  } else {
    style = Style::DoubleQuoted;
  }
  return Scalar(std::move(s), style);
}

// A mapping key: a text, except that "<<" goes into double quotes, since a
// plain "<<" key is a merge for every reader (yaml.v3 writes it plain, and
// such a map does not read back).
Node Key(std::string_view raw) {
  if (raw == "<<") return Scalar(std::string(raw), Style::DoubleQuoted);
  return Text(raw);
}

Node Null() { return Scalar("null"); }

// Go's strconv.FormatFloat(d, 'g', -1, 64), with YAML's names for the
// values that are not finite.
std::string FormatFloat(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view s(buf, static_cast<size_t>(end - buf));  // "-1.25e+08": shortest digits
  std::string out;
  if (s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view expText = s.substr(e + 1);
  if (expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);

  const int nd = static_cast<int>(digits.size());
  // Go uses the exponent form below 1e-4 and from 1e6 (precision 6 for the
  // decision when printing the shortest form).
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  if (dp > 0) {
    for (int i = 0; i < dp; i++) out += i < nd ? digits[static_cast<size_t>(i)] : '0';
  } else {
    out += '0';
  }
  if (nd > dp) {
    out += '.';
    for (int i = dp; i < nd; i++) out += i < 0 ? '0' : digits[static_cast<size_t>(i)];
  }
  return out;
}


// The sequence of `items` of a generic value, each the node `convert`
// makes of it.
template <class Items, class Convert>
Node SequenceOf(const Items& items, Convert&& convert) {
  Node n = Collection(Node::Kind::Sequence);
  for (const auto& item : items) n.items.push_back(convert(item));
  return n;
}

// The members of a mapping, a key and its value each, in any order.
template <class V>
using Entries = std::vector<std::pair<const std::string*, V>>;

// The mapping of `entries` with the keys in yaml.v3's order (yaml::KeyLess),
// each value the node `convert` makes of it (a Node or a core::Result<Node>).
template <class V, class Convert>
core::Result<Node> SortedMapping(Entries<V> entries, Convert&& convert) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return yaml::KeyLess(*a.first, *b.first); });
  Node n = Collection(Node::Kind::Mapping);
  for (const auto& [key, value] : entries) {
    n.items.push_back(Key(*key));
    n.items.push_back(TRY(core::Result<Node>(convert(value))));
  }
  return n;
}

Node FromValue(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return Null();
    case Value::Type::Bool: return Scalar(v.asBool() ? "true" : "false");
    case Value::Type::Number: return Scalar(FormatFloat(v.asNumber()));
    case Value::Type::String: return Text(v.asString());
    case Value::Type::Array: return SequenceOf(v.asArray(), FromValue);
    case Value::Type::Object: {
      Entries<const Value*> entries;
      for (const auto& [key, member] : v.asObject()) entries.emplace_back(&key, &member);
      return *SortedMapping(std::move(entries), [](const Value* member) { return FromValue(*member); });
    }
  }
  return Null();
}

// A raw JSON value, like FromValue of its generic value, except that a
// number keeps its text where no double holds it.
Node FromJson(const JsonNode& v) {
  switch (v.type()) {
    case JsonNode::Type::Null: return Null();
    case JsonNode::Type::Bool: return Scalar(v.asBool() ? "true" : "false");
    case JsonNode::Type::Number:
      if (auto d = v.asDouble()) return Scalar(FormatFloat(*d));
      return Scalar(std::string(v.raw()));
    case JsonNode::Type::String: return Text(v.asString());
    case JsonNode::Type::Array: return SequenceOf(v.elements(), FromJson);
    case JsonNode::Type::Object: {
      std::map<std::string, JsonNode> byName;  // the last duplicate wins
      for (const JsonMember& m : v.members()) byName.insert_or_assign(m.name(), m.value);
      Entries<const JsonNode*> entries;
      for (const auto& [key, member] : byName) entries.emplace_back(&key, &member);
      return *SortedMapping(std::move(entries), [](const JsonNode* member) { return FromJson(*member); });
    }
  }
  return Null();
}

core::Result<Node> Build(const TypeOps* t, const void* v);

core::Result<Node> BuildRecord(const Table& table, const void* v) {
  Node n = Collection(Node::Kind::Mapping);
  const auto& yamlKeys = table.hooks.yamlKeys;
  for (size_t i = 0; i < table.fields.size(); i++) {
    const Field& field = table.fields[i];
    const void* member = field.cget(v);
    const bool renamed = i < yamlKeys.size();
    if (!renamed && (field.flags & kOmitEmpty) && IsEmptyValue(field.type, member)) continue;
    n.items.push_back(Key(renamed ? yamlKeys[i] : field.key));
    n.items.push_back(TRY(Build(field.type, member)));
  }
  return n;
}

core::Result<Node> Build(const TypeOps* t, const void* v) {
  switch (t->kind) {
    case Kind::String: return Text(*static_cast<const std::string*>(v));
    case Kind::Bool: return Scalar(*static_cast<const bool*>(v) ? "true" : "false");
    case Kind::Int32: return Scalar(std::to_string(*static_cast<const int32_t*>(v)));
    case Kind::Int64: return Scalar(std::to_string(*static_cast<const int64_t*>(v)));
    case Kind::Double: return Scalar(FormatFloat(*static_cast<const double*>(v)));
    case Kind::Time: return Scalar(static_cast<const core::Time*>(v)->FormatRFC3339Nano());
    case Kind::Record: return BuildRecord(t->table(), v);
    case Kind::Optional:
      if (t->has(v)) return Build(t->elem, t->get(v));
      // An absent list or map reads like an empty one in YAML, as Go's nil
      // slices and maps do; an absent record or scalar is null.
      if (t->elem->kind == Kind::List) return Collection(Node::Kind::Sequence);
      if (t->elem->kind == Kind::Map) return Collection(Node::Kind::Mapping);
      return Null();
    case Kind::List: {
      Node n = Collection(Node::Kind::Sequence);
      const size_t size = t->size(v);
      for (size_t i = 0; i < size; i++) n.items.push_back(TRY(Build(t->elem, t->at(v, i))));
      return n;
    }
    case Kind::Map: {
      Entries<const void*> entries;
      t->forEach(v, &entries, [](void* ctx, const std::string& key, const void* value) {
        static_cast<Entries<const void*>*>(ctx)->emplace_back(&key, value);
      });
      return SortedMapping(std::move(entries), [t](const void* value) { return Build(t->elem, value); });
    }
    case Kind::Any: return FromValue(*static_cast<const Value*>(v));
    case Kind::Raw: {
      const std::string& text = static_cast<const RawJSON*>(v)->text;
      if (text.empty()) return Null();
      auto parsed = JsonDocument::Parse(text);
      if (!parsed) return core::Fail(core::Error::Wrap("yaml: raw json field", parsed.error()));
      return FromJson(parsed->root());
    }
  }
  return Null();
}


}  // namespace

core::Result<std::string> EncodeYAML(const TypeOps* type, const void* value) {
  Node root = TRY(Build(type, value));
  return yaml::Lay(root);
}

core::Result<std::string> EncodeYAMLValue(const Value& value) { return yaml::Lay(FromValue(value)); }

}  // namespace wire
