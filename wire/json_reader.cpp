// Reading JSON into wire records and generic values.
//
// Implementation details: the text is tokenized and validated first, so a
// syntax error anywhere wins over a type error and no half-read body gets
// further than the fresh value it was read into. The decoder then walks the
// tokens together with the type descriptions; its recursion follows the
// nesting of the document, which the tokenizer caps at kMaxDepth. On a
// failure the decoder only notes what failed; the field path of the message
// is collected while the recursion unwinds, so a body that reads cleanly
// pays nothing for error reporting.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/quote.h"
#include "core/scope_exit.h"
#include "core/time.h"
#include "wire/json.h"
#include "wire/json_internal.h"
#include "wire/type_name.h"

namespace wire {

namespace json_detail {

bool ParseDouble(std::string_view literal, double* out) {
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), *out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Beyond the range of a double: an overflow fails, an underflow reads as
  // the nearest double (zero or a subnormal), as Go's ParseFloat does.
  std::string copy(literal);
  errno = 0;
  double d = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(d)) return false;
  *out = d;
  return true;
}

bool ParseInt64(std::string_view literal, int64_t* out) {
  bool negative = !literal.empty() && literal[0] == '-';
  uint64_t v = 0;
  for (size_t i = negative ? 1 : 0; i < literal.size(); ++i) {
    unsigned digit = static_cast<unsigned>(literal[i] - '0');
    if (digit > 9) return false;
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    if (v > kMinMagnitude) return false;
    *out = v == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
  }
  return true;
}

bool BuildValue(std::string_view text, const std::vector<Token>& tokens, uint32_t index, Value* out,
                bool outOfRangeAsNull) {
  const Token& t = tokens[index];
  switch (t.type) {
    case Tok::Null:
      *out = Value();
      return true;
    case Tok::False:
      *out = Value(false);
      return true;
    case Tok::True:
      *out = Value(true);
      return true;
    case Tok::Number: {
      double d;
      if (!ParseDouble(text.substr(t.begin, t.end - t.begin), &d)) {
        *out = Value();
        return outOfRangeAsNull;
      }
      *out = Value(d);
      return true;
    }
    case Tok::String:
      *out = Value(DecodeString(text, t));
      return true;
    case Tok::Array: {
      Value::Array items;
      items.reserve(t.count);
      uint32_t j = index + 1;
      for (uint32_t k = 0; k < t.count; ++k, j = tokens[j].next) {
        if (!BuildValue(text, tokens, j, &items.emplace_back(), outOfRangeAsNull)) return false;
      }
      *out = Value(std::move(items));
      return true;
    }
    case Tok::Object: {
      Value::Object members;
      uint32_t j = index + 1;
      for (uint32_t k = 0; k < t.count; ++k, j = tokens[j + 1].next) {
        Value v;
        if (!BuildValue(text, tokens, j + 1, &v, outOfRangeAsNull)) return false;
        members.insert_or_assign(DecodeString(text, tokens[j]), std::move(v));  // the last duplicate wins
      }
      *out = Value(std::move(members));
      return true;
    }
  }
  return false;
}

}  // namespace json_detail

namespace {

using json_detail::Tok;
using json_detail::Token;

const char* KindWord(Tok t) {
  switch (t) {
    case Tok::Null: return "null";
    case Tok::False:
    case Tok::True: return "bool";
    case Tok::Number: return "number";
    case Tok::String: return "string";
    case Tok::Array: return "array";
    case Tok::Object: return "object";
  }
  return "value";
}

// encoding/json's names.
std::string TypeName(const TypeOps* t) { return detail::GoTypeName(t, "time.Time", "json.RawMessage"); }

class Decoder {
 public:
  Decoder(std::string_view text, const std::vector<Token>& tokens, bool strict)
      : text_(text), tokens_(tokens), strict_(strict) {}

  /// Reads token `i` into `value` of type `type`; `record` is the table of
  /// the record whose field this is (nullptr at the top). False on failure,
  /// with the reason kept for Error().
  bool Decode(uint32_t i, const TypeOps* type, void* value, const Table* record);

  core::Error Error() const;

 private:
  bool DecodeRecord(uint32_t i, const Table& table, void* value);
  bool DecodeMap(uint32_t i, const TypeOps* type, void* value, const Table* record);
  bool ReadText(const Token& t, std::string* out) {
    out->clear();
    std::string_view inner = json_detail::StringInner(text_, t);
    if (t.flags == 0) {
      out->assign(inner.data(), inner.size());
    } else {
      json_detail::AppendDecoded(*out, inner);
    }
    return true;
  }
  std::string_view Literal(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }

  bool TypeMismatch(const Token& t, const TypeOps* type, const Table* record) {
    failure_ = Failure::Type;
    valueKind_ = KindWord(t.type);
    target_ = type;
    record_ = record;
    return false;
  }
  bool Final(core::Error err) {
    failure_ = Failure::Final;
    final_ = std::move(err);
    return false;
  }

  std::string FieldName() const {
    std::string name(record_ != nullptr ? record_->name : std::string_view());
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      name += '.';
      name += *it;
    }
    return name;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  bool strict_;
  std::string scratch_;  // a decoded key with escapes

  enum class Failure { None, Type, Time, Final };
  Failure failure_ = Failure::None;
  const char* valueKind_ = "";
  const TypeOps* target_ = nullptr;
  const Table* record_ = nullptr;
  std::vector<std::string_view> path_;  // field keys, innermost first
  std::optional<core::Error> final_;
};

core::Error Decoder::Error() const {
  switch (failure_) {
    case Failure::Final:
      return *final_;
    case Failure::Time:
      if (path_.empty()) return core::Error::Wrap("json: invalid time", *final_);
      return core::Error::Wrap("json: invalid time for field " + FieldName(), *final_);
    case Failure::Type:
    case Failure::None:
      break;
  }
  std::string msg = "json: cannot unmarshal ";
  msg += valueKind_;
  if (path_.empty()) {
    msg += " into value of type ";
  } else {
    msg += " into field " + FieldName() + " of type ";
  }
  msg += TypeName(target_);
  return core::Error(std::move(msg));
}

bool Decoder::Decode(uint32_t i, const TypeOps* type, void* value, const Table* record) {
  const Token& t = tokens_[i];
  switch (type->kind) {
    case Kind::String:
      if (t.type == Tok::String) return ReadText(t, static_cast<std::string*>(value));
      break;
    case Kind::Bool:
      if (t.type == Tok::True || t.type == Tok::False) {
        *static_cast<bool*>(value) = t.type == Tok::True;
        return true;
      }
      break;
    case Kind::Int32:
    case Kind::Int64:
      if (t.type == Tok::Number) {
        int64_t v;
        if (!(t.flags & json_detail::kNumInteger) || !json_detail::ParseInt64(Literal(t), &v)) break;
        if (type->kind == Kind::Int64) {
          *static_cast<int64_t*>(value) = v;
          return true;
        }
        if (v < INT32_MIN || v > INT32_MAX) break;
        *static_cast<int32_t*>(value) = static_cast<int32_t>(v);
        return true;
      }
      break;
    case Kind::Double:
      if (t.type == Tok::Number) {
        if (!json_detail::ParseDouble(Literal(t), static_cast<double*>(value))) break;
        return true;
      }
      break;
    case Kind::Time:
      if (t.type == Tok::String) {
        auto parsed = t.flags == 0 ? core::Time::ParseRFC3339(json_detail::StringInner(text_, t))
                                   : core::Time::ParseRFC3339(json_detail::DecodeString(text_, t));
        if (!parsed) {
          failure_ = Failure::Time;
          record_ = record;
          final_ = std::move(parsed).error();
          return false;
        }
        *static_cast<core::Time*>(value) = *parsed;
        return true;
      }
      break;
    case Kind::Record:
      if (t.type == Tok::Object) return DecodeRecord(i, type->table(), value);
      break;
    case Kind::Optional:
      if (t.type == Tok::Null) {
        type->reset(value);
        return true;
      }
      // Like a pointer in Go: a value already present is read into.
      return Decode(i, type->elem, type->has(value) ? const_cast<void*>(type->get(value)) : type->emplace(value), record);
    case Kind::List:
      if (t.type == Tok::Null) {
        type->clear(value);
        return true;
      }
      if (t.type == Tok::Array) {
        type->clear(value);
        if (type->reserve != nullptr) type->reserve(value, t.count);
        uint32_t j = i + 1;
        for (uint32_t k = 0; k < t.count; ++k, j = tokens_[j].next) {
          if (!Decode(j, type->elem, type->append(value), record)) return false;
        }
        return true;
      }
      break;
    case Kind::Map:
      if (t.type == Tok::Null) {
        type->clear(value);
        return true;
      }
      if (t.type == Tok::Object) return DecodeMap(i, type, value, record);
      break;
    case Kind::Any: {
      Value v;
      if (!json_detail::BuildValue(text_, tokens_, i, &v)) {
        failure_ = Failure::Type;
        valueKind_ = "number";
        target_ = DoubleOps();
        record_ = record;
        return false;
      }
      *static_cast<Value*>(value) = std::move(v);
      return true;
    }
    case Kind::Raw:
      static_cast<RawJSON*>(value)->text.assign(Literal(t));
      return true;
  }
  // JSON null leaves every other kind of value as it is.
  if (t.type == Tok::Null) return true;
  return TypeMismatch(t, type, record);
}

bool Decoder::DecodeMap(uint32_t i, const TypeOps* type, void* value, const Table* record) {
  const Token& t = tokens_[i];
  const TypeOps* elem = type->elem;
  std::string key;
  uint32_t j = i + 1;
  if (type->appendUnordered != nullptr) {
    // Every member gets a fresh value; restoring the order keeps the last
    // of equal keys, as Go replaces map elements.
    type->reserve(value, t.count);
    for (uint32_t k = 0; k < t.count; ++k, j = tokens_[j + 1].next) {
      ReadText(tokens_[j], &key);
      if (!Decode(j + 1, elem, type->appendUnordered(value, key), record)) {
        type->restore(value);
        return false;
      }
    }
    type->restore(value);
    return true;
  }
  for (uint32_t k = 0; k < t.count; ++k, j = tokens_[j + 1].next) {
    ReadText(tokens_[j], &key);
    size_t before = type->mapSize(value);
    void* slot = type->insert(value, key);
    if (type->mapSize(value) > before) {
      if (!Decode(j + 1, elem, slot, record)) return false;
      continue;
    }
    // A key seen before gets a fresh value, as Go replaces map elements.
    void* fresh = elem->create();
    bool ok = Decode(j + 1, elem, fresh, record);
    if (ok) elem->moveAssign(slot, fresh);
    elem->destroy(fresh);
    if (!ok) return false;
  }
  return true;
}

bool Decoder::DecodeRecord(uint32_t i, const Table& table, void* value) {
  const json_detail::TableIndex& index = json_detail::IndexOf(table);
  const Token& t = tokens_[i];
  const bool strict = strict_ || table.hooks.strictJSONKeys;
  const size_t extraCount = index.entries.size() - index.fieldCount;
  std::vector<std::optional<std::string>> extras(extraCount);

  size_t hint = 0;
  uint32_t j = i + 1;
  for (uint32_t k = 0; k < t.count; ++k, j = tokens_[j + 1].next) {
    const Token& keyToken = tokens_[j];
    std::string_view key = json_detail::StringInner(text_, keyToken);
    if (keyToken.flags != 0) {
      scratch_.clear();
      json_detail::AppendDecoded(scratch_, key);
      key = scratch_;
    }
    int found = index.Find(key, hint);
    if (found < 0) {
      if (strict) return Final(core::Error("json: unknown field " + core::Quote(key)));
      continue;
    }
    const size_t f = static_cast<size_t>(found);
    hint = f + 1;
    if (f >= index.fieldCount) {
      const Token& v = tokens_[j + 1];
      std::optional<std::string>& slot = extras[f - index.fieldCount];
      if (v.type == Tok::Null) {
        if (!slot) slot.emplace();
        continue;
      }
      if (v.type != Tok::String) {
        path_.push_back(index.entries[f].key);
        return TypeMismatch(v, StringOps(), &table);
      }
      ReadText(v, &slot.emplace());
      continue;
    }
    const Field& field = table.fields[f];
    if (!Decode(j + 1, field.type, field.access(value), &table)) {
      if (failure_ != Failure::Final) path_.push_back(field.key);
      return false;
    }
  }

  if (table.hooks.checkExtra != nullptr) {
    for (size_t e = 0; e < extraCount; ++e) {
      if (!extras[e]) continue;
      auto st = table.hooks.checkExtra(index.entries[index.fieldCount + e].key, *extras[e]);
      if (!st) return Final(std::move(st).error());
    }
  }
  return true;
}

// Token storage reused by the readings of one thread: a large answer would
// otherwise fault in fresh pages for its tokens on every reading. A nested
// reading (from a hook) simply finds no spare and allocates its own.
class TokenBuffer {
 public:
  TokenBuffer() : tokens_(std::move(Spare())) {}
  ~TokenBuffer() {
    // Keep at most about 10 MiB per thread.
    if (tokens_.capacity() <= (size_t{1} << 19) && tokens_.capacity() > Spare().capacity()) {
      Spare() = std::move(tokens_);
    }
  }
  std::vector<Token>& tokens() { return tokens_; }
  static void Release() { std::vector<Token>().swap(Spare()); }

 private:
  static std::vector<Token>& Spare() {
    thread_local std::vector<Token> spare;
    return spare;
  }
  std::vector<Token> tokens_;
};

core::Status DecodeInto(std::string_view json, const TypeOps* type, void* out, Strictness strictness) {
  TokenBuffer buffer;
  TRY(json_detail::Tokenize(json, buffer.tokens()));
  const std::vector<Token>& tokens = buffer.tokens();
  Decoder decoder(json, tokens, strictness == Strictness::Strict);
  // A hand-made description without a lifetime reads in place. So does a
  // document that is only null, by the rule for a null value of its kind: a
  // record stays as it was, a list, map or optional value is emptied; that
  // reading cannot fail halfway.
  if (type->create == nullptr || tokens[0].type == Tok::Null) {
    if (!decoder.Decode(0, type, out, nullptr)) return core::Fail(decoder.Error());
    return core::Ok();
  }
  void* const fresh = type->create();
  core::ScopeExit destroyFresh([&] { type->destroy(fresh); });
  if (!decoder.Decode(0, type, fresh, nullptr)) return core::Fail(decoder.Error());
  type->moveAssign(out, fresh);
  return core::Ok();
}

}  // namespace

void ReleaseReadingMemory() { TokenBuffer::Release(); }

core::Status DecodeJSON(std::string_view json, const TypeOps* type, void* out, Strictness strictness) {
  try {
    return DecodeInto(json, type, out, strictness);
  } catch (const std::bad_alloc&) {
    return core::Fail("json: out of memory");
  }
}

core::Result<Value> ParseValue(std::string_view json) {
  try {
    TokenBuffer buffer;
    TRY(json_detail::Tokenize(json, buffer.tokens()));
    Value v;
    if (!json_detail::BuildValue(json, buffer.tokens(), 0, &v)) {
      return core::Fail("json: cannot unmarshal number into value of type float64");
    }
    return v;
  } catch (const std::bad_alloc&) {
    return core::Fail("json: out of memory");
  }
}

}  // namespace wire
