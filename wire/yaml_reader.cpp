// Reading YAML into wire records and generic values.
//
// Implementation details. The first document is parsed into a node tree of
// our own (wire/yaml_document.h). The decoder then walks that tree together
// with the type descriptions, typing plain scalars the way Go's yaml.v3 does
// (wire/yaml_resolve.h), merging "<<" keys, and refusing duplicate keys.
//
// Hostile documents: yaml-cpp caps the nesting it parses; our own recursion
// is capped at kMaxDepth, which also bounds aliases nested into aliases, an
// alias to the node that holds it is refused while the tree is built, and
// alias expansion is budgeted like yaml.v3 does it ("document contains
// excessive aliasing"), so a few lines of anchors cannot make the decoder
// visit billions of nodes.
//
// Error messages name the line, the column, the node's YAML type and the
// target type, never the text of a value: spec files carry secrets.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/numeric.h"
#include "core/time.h"
#include "wire/json.h"
#include "wire/type_name.h"
#include "wire/yaml.h"
#include "wire/yaml_document.h"
#include "wire/yaml_resolve.h"

namespace wire {

namespace {

using yaml::At;
using yaml::Document;
using yaml::Typed;
using yaml::YNode;

// As for JSON: generic values are built and destroyed by recursion.
constexpr size_t kMaxDepth = 512;

// yaml.v3's names.
std::string TypeName(const TypeOps* t) { return detail::GoTypeName(t, "time", "json"); }

// yaml.v3's budget for alias expansion: nearly all of a small document may
// come from aliases, a tenth of a very large one.
double AllowedAliasRatio(size_t decodeCount) {
  constexpr double kLow = 400000, kHigh = 4000000;
  const auto count = static_cast<double>(decodeCount);
  if (count <= kLow) return 0.99;
  if (count >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((count - kLow) / (kHigh - kLow));
}

class Decoder {
 public:
  Decoder(const Document& doc, Strictness strictness) : doc_(doc), strict_(strictness == Strictness::Strict) {}

  core::Status Decode(uint32_t id, const TypeOps* t, void* out) {
    const YNode* n = TRY(Enter(id));
    auto status = DecodeNode(*n, t, out);
    Leave(id);
    return status;
  }

  core::Result<Value> Build(uint32_t id) {
    const YNode* n = TRY(Enter(id));
    auto value = BuildNode(*n);
    Leave(id);
    return value;
  }

  /// True when the node reads as null (through aliases).
  bool IsNull(uint32_t id) const { return IsNullNode(Resolve(id)); }

 private:
  const Document& doc_;
  const bool strict_;
  size_t depth_ = 0;
  size_t aliasDepth_ = 0;
  size_t decodeCount_ = 0;
  size_t aliasCount_ = 0;

  const YNode& Resolve(uint32_t id) const {
    // Alias targets are never aliases, and never the node that holds them.
    const YNode* n = &doc_.nodes[id];
    return n->kind == YNode::Kind::Alias ? doc_.nodes[n->target] : *n;
  }

  // Counts a visit of node `id`, follows an alias, and enters one level.
  core::Result<const YNode*> Enter(uint32_t id) {
    const YNode* n = &doc_.nodes[id];
    TRY(Count(*n));
    if (n->kind == YNode::Kind::Alias) {
      aliasDepth_++;
      n = &doc_.nodes[n->target];
      TRY(Count(*n));
    }
    if (++depth_ > kMaxDepth) {
      depth_--;
      if (doc_.nodes[id].kind == YNode::Kind::Alias) aliasDepth_--;
      return core::Fail(At(*n) + "document nested too deeply");
    }
    return n;
  }

  void Leave(uint32_t id) {
    depth_--;
    if (doc_.nodes[id].kind == YNode::Kind::Alias) aliasDepth_--;
  }

  core::Status Count(const YNode& n) {
    decodeCount_++;
    if (aliasDepth_ > 0) aliasCount_++;
    if (aliasCount_ > 100 && decodeCount_ > 1000 &&
        static_cast<double>(aliasCount_) / static_cast<double>(decodeCount_) > AllowedAliasRatio(decodeCount_)) {
      return core::Fail(At(n) + "document contains excessive aliasing");
    }
    return core::Ok();
  }

  static std::string NodeTag(const YNode& n) {
    switch (n.kind) {
      case YNode::Kind::Sequence: return "!!seq";
      case YNode::Kind::Mapping: return "!!map";
      default: {
        auto t = yaml::Type(n);
        return t ? t->tag : "!!str";
      }
    }
  }

  static core::Status Mismatch(const YNode& n, const TypeOps* t, std::string_view detail = {}) {
    std::string message = At(n) + "cannot unmarshal " + NodeTag(n) + " into " + TypeName(t);
    if (!detail.empty()) message += " (" + std::string(detail) + ")";
    return core::Fail(message);
  }

  static bool IsNullNode(const YNode& n) {
    if (n.kind == YNode::Kind::Null) return true;
    if (n.kind != YNode::Kind::Scalar) return false;
    auto t = yaml::Type(n);
    return t && !t->quoted && t->plain.type == yaml::PlainType::Null;
  }

  static bool IsScalar(const YNode& n) { return n.kind == YNode::Kind::Null || n.kind == YNode::Kind::Scalar; }

  // ---- Mappings: entries, merge keys and duplicates ----

  struct Entry {
    uint32_t key;
    uint32_t value;
    std::string text;  // the key as text
  };

  static bool IsMergeKey(const YNode& key) {
    return key.kind == YNode::Kind::Scalar && key.tag == "?" && key.value == "<<";
  }

  // The text of a key node; keys of records and maps are texts.
  core::Result<std::string> KeyText(uint32_t id) {
    const YNode* n = TRY(Enter(id));
    core::Result<std::string> text = [&]() -> core::Result<std::string> {
      if (!IsScalar(*n)) return core::Fail(At(*n) + "invalid map key: " + NodeTag(*n));
      Typed typed = TRY(yaml::Type(*n));
      return yaml::TextOf(*n, typed);
    }();
    Leave(id);
    return text;
  }

  // The entries of mapping `map`, explicit keys first and then those of
  // its "<<" merges in order; a key already present is skipped when merged
  // and an error when written twice.
  core::Status Entries(const YNode& map, const TypeOps* type, std::vector<Entry>& out, std::set<std::string>& seen,
                       bool merged) {
    std::vector<uint32_t> merges;
    std::map<std::string, int> explicitLines;
    for (size_t i = 0; i + 1 < map.children.size(); i += 2) {
      const uint32_t key = map.children[i], value = map.children[i + 1];
      if (IsMergeKey(doc_.nodes[key])) {
        merges.push_back(value);
        continue;
      }
      std::string text = TRY(KeyText(key));
      if (!merged) {
        auto [it, inserted] = explicitLines.emplace(text, doc_.nodes[key].line);
        if (!inserted) {
          const YNode& k = doc_.nodes[key];
          if (type->kind == Kind::Record) {
            return core::Fail(At(k) + "field \"" + text + "\" already set in type " + TypeName(type));
          }
          return core::Fail(At(k) + "mapping key \"" + text + "\" already defined at line " +
                            std::to_string(it->second));
        }
      }
      if (!seen.insert(text).second) continue;
      out.push_back(Entry{key, value, std::move(text)});
    }
    for (uint32_t merge : merges) {
      const YNode* source = TRY(Enter(merge));
      core::Status status = [&]() -> core::Status {
        if (source->kind != YNode::Kind::Sequence) return Merge(*source, type, out, seen);
        for (uint32_t item : source->children) {
          const YNode* m = TRY(Enter(item));
          core::Status s = Merge(*m, type, out, seen);
          Leave(item);
          TRY(s);
        }
        return core::Ok();
      }();
      Leave(merge);
      TRY(status);
    }
    return core::Ok();
  }

  // The entries of one mapping merged in by "<<".
  core::Status Merge(const YNode& source, const TypeOps* type, std::vector<Entry>& out, std::set<std::string>& seen) {
    if (source.kind != YNode::Kind::Mapping) {
      return core::Fail(At(source) + "map merge requires map or sequence of maps as the value");
    }
    return Entries(source, type, out, seen, true);
  }

  // ---- Typed values ----

  core::Status DecodeNode(const YNode& n, const TypeOps* t, void* out) {
    switch (t->kind) {
      case Kind::String:
      case Kind::Bool:
      case Kind::Int32:
      case Kind::Int64:
      case Kind::Double:
      case Kind::Time:
        return DecodeScalar(n, t, out);
      case Kind::Record:
        if (n.kind == YNode::Kind::Mapping) return DecodeRecord(n, t, out);
        if (IsNullNode(n)) return core::Ok();
        return Mismatch(n, t);
      case Kind::Optional:
        if (IsNullNode(n)) {
          t->reset(out);
          return core::Ok();
        }
        return DecodeNode(n, t->elem, t->emplace(out));
      case Kind::List:
        t->clear(out);
        if (IsNullNode(n)) return core::Ok();
        if (n.kind != YNode::Kind::Sequence) return Mismatch(n, t);
        for (uint32_t item : n.children) TRY(Decode(item, t->elem, t->append(out)));
        return core::Ok();
      case Kind::Map: {
        t->clear(out);
        if (IsNullNode(n)) return core::Ok();
        if (n.kind != YNode::Kind::Mapping) return Mismatch(n, t);
        std::vector<Entry> entries;
        std::set<std::string> seen;
        TRY(Entries(n, t, entries, seen, false));
        if (t->appendUnordered != nullptr) {
          t->reserve(out, entries.size());
          core::Status status = core::Ok();
          for (const Entry& e : entries) {
            status = Decode(e.value, t->elem, t->appendUnordered(out, e.text));
            if (!status) break;
          }
          t->restore(out);
          return status;
        }
        for (const Entry& e : entries) TRY(Decode(e.value, t->elem, t->insert(out, e.text)));
        return core::Ok();
      }
      case Kind::Any:
        *static_cast<Value*>(out) = TRY(BuildNode(n));
        return core::Ok();
      case Kind::Raw: {
        // The YAML structure, kept as JSON text (the reverse of the writer).
        Value v = TRY(BuildNode(n));
        static_cast<RawJSON*>(out)->text = v.isNull() ? std::string() : EncodeValue(v);
        return core::Ok();
      }
    }
    return Mismatch(n, t);
  }

  core::Status DecodeRecord(const YNode& n, const TypeOps* t, void* out) {
    const Table& table = t->table();
    std::vector<Entry> entries;
    std::set<std::string> seen;
    TRY(Entries(n, t, entries, seen, false));
    const auto& yamlKeys = table.hooks.yamlKeys;
    for (const Entry& e : entries) {
      const Field* field = nullptr;
      for (size_t i = 0; i < table.fields.size(); i++) {
        std::string_view key = i < yamlKeys.size() ? yamlKeys[i] : table.fields[i].key;
        if (key == e.text) {
          field = &table.fields[i];
          break;
        }
      }
      if (field == nullptr) {
        if (strict_) {
          return core::Fail(At(doc_.nodes[e.key]) + "field \"" + e.text + "\" not found in type " +
                            std::string(table.name));
        }
        continue;
      }
      TRY(Decode(e.value, field->type, field->access(out)));
    }
    return core::Ok();
  }

  core::Status DecodeScalar(const YNode& n, const TypeOps* t, void* out) {
    if (!IsScalar(n)) return Mismatch(n, t);
    const Typed typed = TRY(yaml::Type(n));
    const yaml::Plain& p = typed.plain;
    using yaml::PlainType;
    // Null leaves a scalar as it is.
    if (!typed.quoted && p.type == PlainType::Null) return core::Ok();

    switch (t->kind) {
      case Kind::String:
        *static_cast<std::string*>(out) = TRY(yaml::TextOf(n, typed));
        return core::Ok();

      case Kind::Bool: {
        bool b;
        if (typed.quoted) return Mismatch(n, t);
        if (p.type == PlainType::Bool) {
          b = p.boolean;
        } else if (p.type == PlainType::String && yaml::IsYAML11Bool(n.value, &b)) {
          // YAML 1.1 words still read into a boolean field.
        } else {
          return Mismatch(n, t);
        }
        *static_cast<bool*>(out) = b;
        return core::Ok();
      }

      case Kind::Int32:
      case Kind::Int64: {
        if (typed.quoted) return Mismatch(n, t);
        const bool wide = t->kind == Kind::Int64;
        const int64_t lo = wide ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();
        const int64_t hi = wide ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
        int64_t v;
        if (p.type == PlainType::Int) {
          if (p.aboveInt64 || p.integer < lo || p.integer > hi) return Mismatch(n, t, "out of range");
          v = p.integer;
        } else if (p.type == PlainType::Float) {
          // A whole number written as a float ("1e3") fits; a fraction is
          // refused rather than cut off.
          if (!std::isfinite(p.number) || core::Trunc(p.number) != p.number) return Mismatch(n, t);
          if (p.number < static_cast<double>(lo) || p.number >= -static_cast<double>(lo) ||
              p.number > static_cast<double>(hi)) {
            return Mismatch(n, t, "out of range");
          }
          v = static_cast<int64_t>(p.number);
        } else {
          return Mismatch(n, t);
        }
        if (wide) {
          *static_cast<int64_t*>(out) = v;
        } else {
          *static_cast<int32_t*>(out) = static_cast<int32_t>(v);
        }
        return core::Ok();
      }

      case Kind::Double: {
        if (typed.quoted) return Mismatch(n, t);
        double d;
        if (p.type == PlainType::Int) {
          d = p.aboveInt64 ? static_cast<double>(p.unsignedInteger) : static_cast<double>(p.integer);
        } else if (p.type == PlainType::Float) {
          d = p.number;
        } else {
          return Mismatch(n, t);
        }
        *static_cast<double*>(out) = d;
        return core::Ok();
      }

      case Kind::Time: {
        auto* time = static_cast<core::Time*>(out);
        if (!typed.quoted && p.type == PlainType::Timestamp) {
          *time = yaml::TimeOf(p.timestamp);
          return core::Ok();
        }
        if (typed.quoted || p.type == PlainType::String) {
          if (auto parsed = core::Time::ParseRFC3339(n.value)) {
            *time = *parsed;
            return core::Ok();
          }
        }
        return Mismatch(n, t);
      }

      default:
        return Mismatch(n, t);
    }
  }

  // ---- Generic values ----

  core::Result<Value> BuildNode(const YNode& n) {
    switch (n.kind) {
      case YNode::Kind::Null:
        return Value();
      case YNode::Kind::Scalar: {
        const Typed typed = TRY(yaml::Type(n));
        if (typed.quoted) return Value(TRY(yaml::TextOf(n, typed)));
        const yaml::Plain& p = typed.plain;
        switch (p.type) {
          case yaml::PlainType::Null: return Value();
          case yaml::PlainType::Bool: return Value(p.boolean);
          case yaml::PlainType::Int:
            return Value(p.aboveInt64 ? static_cast<double>(p.unsignedInteger) : static_cast<double>(p.integer));
          case yaml::PlainType::Float: return Value(p.number);
          case yaml::PlainType::Timestamp: return Value(yaml::TimeOf(p.timestamp).FormatRFC3339Nano());
          case yaml::PlainType::String: return Value(n.value);
        }
        return Value(n.value);
      }
      case YNode::Kind::Sequence: {
        Value::Array items;
        items.reserve(n.children.size());
        for (uint32_t item : n.children) items.push_back(TRY(Build(item)));
        return Value(std::move(items));
      }
      case YNode::Kind::Mapping: {
        std::vector<Entry> entries;
        std::set<std::string> seen;
        TRY(Entries(n, AnyOps(), entries, seen, false));
        Value::Object members;
        for (Entry& e : entries) members.emplace(std::move(e.text), TRY(Build(e.value)));
        return Value(std::move(members));
      }
      case YNode::Kind::Alias:
        break;  // Enter resolves aliases before a node is built
    }
    return Value();
  }
};

}  // namespace

namespace {

core::Status decodeFirst(std::string_view text, const TypeOps* type, void* out, Strictness strictness,
                         bool documentRequired) {
  try {
    Document doc = TRY(yaml::Parse(text));
    if (doc.root < 0) {
      if (documentRequired) return core::Fail("end of input: the text holds no YAML document");
      return core::Ok();
    }
    Decoder decoder(doc, strictness);
    const auto root = static_cast<uint32_t>(doc.root);
    if (decoder.IsNull(root)) return core::Ok();
    std::unique_ptr<void, void (*)(void*)> fresh(type->create(), type->destroy);
    TRY(decoder.Decode(root, type, fresh.get()));
    type->moveAssign(out, fresh.get());
    return core::Ok();
  } catch (const std::exception& e) {
    return core::Fail(std::string("reading yaml: ") + e.what());
  }
}

}  // namespace

core::Status DecodeYAML(std::string_view text, const TypeOps* type, void* out, Strictness strictness) {
  return decodeFirst(text, type, out, strictness, false);
}

core::Status DecodeYAMLDocument(std::string_view text, const TypeOps* type, void* out, Strictness strictness) {
  return decodeFirst(text, type, out, strictness, true);
}

core::Result<Value> ParseYAMLValue(std::string_view text) {
  try {
    Document doc = TRY(yaml::Parse(text));
    if (doc.root < 0) return Value();
    Decoder decoder(doc, Strictness::Lenient);
    return decoder.Build(static_cast<uint32_t>(doc.root));
  } catch (const std::exception& e) {
    return core::Fail(std::string("reading yaml: ") + e.what());
  }
}

}  // namespace wire