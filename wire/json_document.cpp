// The JSON tokenizer and the document handles built on it.
//
// Implementation details: Tokenize is one loop over the text with an explicit
// stack of open containers (no recursion, so hostile nesting cannot exhaust
// the stack). It validates everything a reader later relies on: the grammar
// of RFC 8259, escapes and \u digits, and it marks strings that need
// decoding (escapes, bytes that are not UTF-8), so that the common plain
// string is later taken straight from the text. Error messages follow the
// wording of Go's encoding/json scanner.

#include <bit>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/quote.h"
#include "core/utf8.h"
#include "wire/json_internal.h"

namespace wire::json_detail {

namespace {

static_assert(std::endian::native == std::endian::little, "the string scans read 8 bytes as a little-endian word");

// The high bit set in each of the 8 bytes of `w` (read little-endian) that
// needs a closer look inside a string: a quote, a backslash, a control
// character or a byte of a multi-byte sequence. A borrow may also flag bytes
// above a flagged one, never below it, so the lowest flag is exact.
inline uint64_t StringSpecials(uint64_t w) {
  uint64_t quote = HasByte(w, '"');
  uint64_t backslash = HasByte(w, '\\');
  uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return quote | backslash | control | (w & kHighs);
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `s` that needs a closer look inside a
// string; a signed compare with 0x20 flags control characters and every
// byte from 0x80 on in one go.
inline unsigned StringSpecials16(const unsigned char* s) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The first byte at or after `s` that needs a closer look inside a string.
inline const unsigned char* SkipPlain(const unsigned char* s, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - s >= 16; s += 16) {
    if (unsigned mask = StringSpecials16(s)) return s + std::countr_zero(mask);
  }
#endif
  while (end - s >= 8) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if (uint64_t special = StringSpecials(w)) return s + std::countr_zero(special) / 8;
    s += 8;
  }
  return s;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, std::vector<Token>& tokens)
      : base_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(base_),
        end_(base_ + text.size()),
        tokens_(tokens) {}

  core::Status Run();

 private:
  core::Status Invalid(const char* context) {
    return core::Fail("invalid character " + core::QuoteByte(*p_) + " " + context);
  }
  static core::Status Eof() { return core::Fail("unexpected end of JSON input"); }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  uint32_t Offset(const unsigned char* p) const { return static_cast<uint32_t>(p - base_); }
  void Push(Tok type, const unsigned char* begin, const unsigned char* end, uint8_t flags) {
    uint32_t index = static_cast<uint32_t>(tokens_.size());
    tokens_.push_back(Token{Offset(begin), Offset(end), index + 1, 0, type, flags});
  }

  core::Status String();
  [[gnu::noinline]] core::Status StringFrom(const unsigned char* s);
  core::Status Key();
  core::Status Number();
  core::Status Literal(const char* word, Tok type);

  const unsigned char* base_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::vector<Token>& tokens_;
  std::vector<uint32_t> open_;  // indices of the open containers
};

core::Status Tokenizer::String() {
  // *p_ == '"'. Most strings hold nothing to look at: one scan finds the
  // closing quote, and the loop below (out of line, so that its set-up is
  // not paid by every string) is for the rest.
#if defined(__SSE2__)
  for (const unsigned char* s = p_ + 1; end_ - s >= 16; s += 16) {
    if (unsigned mask = StringSpecials16(s)) {
      s += std::countr_zero(mask);
      if (*s != '"') return StringFrom(s);
      Push(Tok::String, p_, s + 1, 0);
      p_ = s + 1;
      return core::Ok();
    }
  }
#endif
  return StringFrom(p_ + 1);
}

core::Status Tokenizer::StringFrom(const unsigned char* s) {
  // *p_ == '"', and nothing between it and `s` needs a closer look.
  const unsigned char* begin = p_;
  uint8_t flags = 0;
  for (;;) {
    s = SkipPlain(s, end_);
    if (s >= end_) return Eof();
    unsigned char c = *s;
    if (c == '"') break;
    if (c == '\\') {
      flags |= kStrEscaped;
      if (++s >= end_) return Eof();
      switch (*s) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++s;
          break;
        case 'u':
          ++s;
          for (int i = 0; i < 4; ++i, ++s) {
            if (s >= end_) return Eof();
            if (!core::IsHexDigitASCII(static_cast<char>(*s))) {
              p_ = s;
              return Invalid("in \\u hexadecimal character escape");
            }
          }
          break;
        default:
          p_ = s;
          return Invalid("in string escape code");
      }
      continue;
    }
    if (c < 0x20) {
      p_ = s;
      return Invalid("in string literal");
    }
    if (c < 0x80) {
      ++s;
      continue;
    }
    size_t n = UTF8SequenceLength(s, end_);
    if (n == 0) {
      flags |= kStrBadUTF8;
      n = 1;
    }
    s += n;
  }
  p_ = s + 1;
  Push(Tok::String, begin, p_, flags);
  return core::Ok();
}

// A member's key and its colon, and the blanks after both; *p_ is the first
// byte after the opening brace or the comma and its blanks.
core::Status Tokenizer::Key() {
  if (*p_ != '"') return Invalid("looking for beginning of object key string");
  TRY(String());
  SkipSpace();
  if (p_ >= end_) return Eof();
  if (*p_ != ':') return Invalid("after object key");
  ++p_;
  SkipSpace();
  return core::Ok();
}

core::Status Tokenizer::Number() {
  const unsigned char* begin = p_;
  uint8_t flags = kNumInteger;
  if (*p_ == '-') {
    if (++p_ >= end_) return Eof();
    if (*p_ < '0' || *p_ > '9') return Invalid("in numeric literal");
  }
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    flags = 0;
    if (++p_ >= end_) return Eof();
    if (*p_ < '0' || *p_ > '9') return Invalid("after decimal point in numeric literal");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    flags = 0;
    if (++p_ >= end_) return Eof();
    if (*p_ == '+' || *p_ == '-') {
      if (++p_ >= end_) return Eof();
    }
    if (*p_ < '0' || *p_ > '9') return Invalid("in exponent of numeric literal");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  Push(Tok::Number, begin, p_, flags);
  return core::Ok();
}

core::Status Tokenizer::Literal(const char* word, Tok type) {
  const unsigned char* begin = p_;
  ++p_;
  for (const char* w = word + 1; *w != '\0'; ++w, ++p_) {
    if (p_ >= end_) return Eof();
    if (*p_ != static_cast<unsigned char>(*w)) {
      return Invalid((std::string("in literal ") + word + " (expecting '" + *w + "')").c_str());
    }
  }
  Push(type, begin, p_, 0);
  return core::Ok();
}

core::Status Tokenizer::Run() {
  tokens_.clear();
  if (end_ - base_ >= 0xffffffffLL) return core::Fail("json: input too large");
  tokens_.reserve(static_cast<size_t>(end_ - base_) / 12 + 4);

  SkipSpace();
  // Each pass reads one value, then what may follow it.
  for (;;) {
    if (p_ >= end_) return Eof();
    switch (*p_) {
      case '{':
      case '[': {
        if (open_.size() >= kMaxDepth) return core::Fail("exceeded max depth");
        bool object = *p_ == '{';
        open_.push_back(static_cast<uint32_t>(tokens_.size()));
        Push(object ? Tok::Object : Tok::Array, p_, p_, 0);
        ++p_;
        SkipSpace();
        if (p_ >= end_) return Eof();
        if (*p_ == (object ? '}' : ']')) {
          ++p_;
          Token& t = tokens_[open_.back()];
          t.end = Offset(p_);
          t.next = static_cast<uint32_t>(tokens_.size());
          open_.pop_back();
          break;  // to what follows a value
        }
        tokens_[open_.back()].count = 1;
        if (object) TRY(Key());
        continue;  // the first element or member's value
      }
      case '"':
        TRY(String());
        break;
      case 't':
        TRY(Literal("true", Tok::True));
        break;
      case 'f':
        TRY(Literal("false", Tok::False));
        break;
      case 'n':
        TRY(Literal("null", Tok::Null));
        break;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        TRY(Number());
        break;
      default:
        return Invalid("looking for beginning of value");
    }

    // After a value: close containers until a comma asks for the next value.
    for (;;) {
      SkipSpace();
      if (open_.empty()) {
        if (p_ < end_) return Invalid("after top-level value");
        return core::Ok();
      }
      if (p_ >= end_) return Eof();
      Token& parent = tokens_[open_.back()];
      bool object = parent.type == Tok::Object;
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
        if (p_ >= end_) return Eof();
        ++parent.count;
        if (object) TRY(Key());
        break;  // to the next value
      }
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        parent.end = Offset(p_);
        parent.next = static_cast<uint32_t>(tokens_.size());
        open_.pop_back();
        continue;
      }
      return Invalid(object ? "after object key:value pair" : "after array element");
    }
  }
}

}  // namespace

size_t UTF8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const core::DecodedRune rune =
      core::DecodeRune(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
  return rune.valid ? rune.length : 0;
}

namespace {

void AppendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

uint32_t Hex4(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v = v << 4 | static_cast<uint32_t>(core::HexDigitValue(p[i]));
  }
  return v;
}

constexpr uint32_t kReplacement = 0xfffd;

}  // namespace

void AppendDecoded(std::string& out, std::string_view inner) {
  out.reserve(out.size() + inner.size());
  const char* p = inner.data();
  const char* end = p + inner.size();
  while (p < end) {
    // Copy the run up to the next escape or non-ASCII byte at once.
    const char* run = p;
    while (p < end && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, p);
    if (p >= end) break;
    if (*p == '\\') {
      char e = p[1];
      p += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t r = Hex4(p);
          p += 4;
          if (r >= 0xd800 && r < 0xe000) {
            // A high surrogate followed by an escaped low one is one
            // character; any other surrogate stands for U+FFFD alone.
            if (r < 0xdc00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
              uint32_t r2 = Hex4(p + 2);
              if (r2 >= 0xdc00 && r2 < 0xe000) {
                AppendRune(out, 0x10000 + ((r - 0xd800) << 10) + (r2 - 0xdc00));
                p += 6;
                break;
              }
            }
            r = kReplacement;
          }
          AppendRune(out, r);
          break;
        }
        default: out += e; break;  // " \ /
      }
      continue;
    }
    size_t n = UTF8SequenceLength(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      AppendRune(out, kReplacement);
      ++p;
    } else {
      out.append(p, n);
      p += n;
    }
  }
}

core::Status Tokenize(std::string_view text, std::vector<Token>& tokens) {
  Tokenizer t(text, tokens);
  return t.Run();
}

}  // namespace wire::json_detail

// ---- Document handles ---------------------------------------------------------

namespace wire {

using json_detail::Tok;
using json_detail::Token;

core::Result<JsonDocument> JsonDocument::Parse(std::string_view text) {
  try {
    JsonDocument doc;
    doc.text_.assign(text.data(), text.size());
    TRY(json_detail::Tokenize(doc.text_, doc.tokens_));
    return doc;
  } catch (const std::bad_alloc&) {
    return core::Fail("json: out of memory");
  }
}

const Token& JsonNode::token() const { return doc_->tokens_[index_]; }

JsonNode::Type JsonNode::type() const {
  if (!valid()) return Type::Null;
  switch (token().type) {
    case Tok::Null: return Type::Null;
    case Tok::False:
    case Tok::True: return Type::Bool;
    case Tok::Number: return Type::Number;
    case Tok::String: return Type::String;
    case Tok::Array: return Type::Array;
    case Tok::Object: return Type::Object;
  }
  return Type::Null;
}

std::string_view JsonNode::raw() const {
  if (!valid()) return {};
  const Token& t = token();
  return doc_->text().substr(t.begin, t.end - t.begin);
}

bool JsonNode::asBool() const { return valid() && token().type == Tok::True; }

std::string JsonNode::asString() const {
  if (!valid() || token().type != Tok::String) return {};
  return json_detail::DecodeString(doc_->text(), token());
}

std::optional<double> JsonNode::asDouble() const {
  if (!valid() || token().type != Tok::Number) return std::nullopt;
  double d;
  if (!json_detail::ParseDouble(raw(), &d)) return std::nullopt;
  return d;
}

std::optional<int64_t> JsonNode::asInt64() const {
  if (!valid() || token().type != Tok::Number || !(token().flags & json_detail::kNumInteger)) return std::nullopt;
  int64_t v;
  if (!json_detail::ParseInt64(raw(), &v)) return std::nullopt;
  return v;
}

size_t JsonNode::size() const {
  if (!valid()) return 0;
  const Token& t = token();
  return t.type == Tok::Array || t.type == Tok::Object ? t.count : 0;
}

JsonNode JsonNode::find(std::string_view key) const {
  JsonNode found;
  for (const JsonMember& m : members()) {
    const Token& k = m.key.token();
    std::string_view inner = json_detail::StringInner(doc_->text(), k);
    bool same = k.flags == 0 ? inner == key : json_detail::DecodeString(doc_->text(), k) == key;
    if (same) found = m.value;
  }
  return found;
}

JsonNode::ElementRange JsonNode::elements() const {
  if (!valid() || token().type != Tok::Array) return ElementRange(doc_, 0, 0);
  return ElementRange(doc_, index_ + 1, token().count);
}

JsonNode::MemberRange JsonNode::members() const {
  if (!valid() || token().type != Tok::Object) return MemberRange(doc_, 0, 0);
  return MemberRange(doc_, index_ + 1, token().count);
}

Value JsonNode::toValue() const {
  Value v;
  if (valid()) json_detail::BuildValue(doc_->text(), doc_->tokens_, index_, &v, /*outOfRangeAsNull=*/true);
  return v;
}

uint32_t JsonNode::after(const JsonDocument* doc, uint32_t index) { return doc->tokens_[index].next; }

}  // namespace wire
