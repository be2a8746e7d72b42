// Writing wire records and generic values as JSON, byte for byte as Go's
// encoding/json writes them (json.Marshal, and json.MarshalIndent with an
// empty prefix and two blanks): HTML characters escaped, invalid UTF-8 as
// \ufffd, floats in their shortest form, raw values compacted or re-indented.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/numeric.h"
#include "core/time.h"
#include "wire/json.h"
#include "wire/json_internal.h"

namespace wire {

namespace json_detail {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The high bit set in each of the 8 bytes of `w` (read little-endian) that
// may need escaping; the lowest flag is exact (see json_document.cpp).
inline uint64_t EscapeCandidates(uint64_t w) {
  uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return control | (w & kHighs) | HasByte(w, '"') | HasByte(w, '\\') | HasByte(w, '<') | HasByte(w, '>') |
         HasByte(w, '&');
}

inline constexpr bool SafeASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// SafeASCII of every byte, for the byte loop.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0; c < 256; ++c) plain[c] = SafeASCII(static_cast<unsigned char>(c));
  return plain;
}();

// Output into one std::string through a raw pointer: every writer first
// reserves the most it may write, then stores without further checks.
class Out {
 public:
  /// With `sink`, the text goes to it in pieces of about kSinkPiece bytes as
  /// it grows, and `s` holds only the piece being written.
  explicit Out(std::string& s, const JSONSink* sink = nullptr, bool packed = false)
      : s_(s), sink_(sink), packed_(packed) {
    s_.clear();
    Point(0);
  }
  ~Out() { s_.resize(static_cast<size_t>(p_ - s_.data())); }

  /// Room for `n` more bytes; write them from the returned pointer, then Commit.
  char* Reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) Grow(n);
    return p_;
  }
  void Commit(char* p) { p_ = p; }
  void Put(char c) {
    Reserve(1);
    *p_++ = c;
  }
  void Put(std::string_view v) {
    char* d = Reserve(v.size());
    std::memcpy(d, v.data(), v.size());
    p_ = d + v.size();
  }
  void Newline(size_t depth) {
    // Up to eight levels in one copy of a fixed size (a single store, where
    // memset is a call); the bytes past the blanks are scratch.
    static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const size_t blanks = 2 * depth;
    if (packed_ && blanks < kPackedBlanksFollow) {
      char* d = Reserve(2);
      d[0] = '\n';
      d[1] = static_cast<char>(blanks);
      p_ = d + 2;
      ++layout.lineBreaks;
      layout.growth += static_cast<std::ptrdiff_t>(blanks) - 1;
      return;
    }
    if (packed_) {
      Put('\n');
      Put(static_cast<char>(kPackedBlanksFollow));
      char* d = Reserve(blanks);
      std::memset(d, ' ', blanks);
      p_ = d + blanks;
      ++layout.lineBreaks;
      layout.growth -= 1;
      return;
    }
    char* d = Reserve(1 + std::max(blanks, sizeof kBlanks));
    *d++ = '\n';
    if (blanks <= sizeof kBlanks) {
      std::memcpy(d, kBlanks, sizeof kBlanks);
    } else {
      std::memset(d, ' ', blanks);
    }
    p_ = d + blanks;
  }

  /// Hands what was written to the sink; false once the sink failed.
  bool Drain() {
    const size_t used = static_cast<size_t>(p_ - s_.data());
    if (sinkOk_ && used > 0) sinkOk_ = (*sink_)(std::string_view(s_.data(), used));
    Point(0);
    return sinkOk_;
  }

  /// Of a packed text: what the indented text it stands for has more.
  PackedLayout layout;

 private:
  static constexpr size_t kSinkPiece = 64 << 10;
  void Point(size_t used) {
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  void Grow(size_t n) {
    if (sink_ != nullptr && static_cast<size_t>(p_ - s_.data()) >= kSinkPiece) {
      Drain();
      if (static_cast<size_t>(end_ - p_) >= n) return;
    }
    size_t used = static_cast<size_t>(p_ - s_.data());
    // With a sink the text stays within two pieces (unless one write needs more).
    size_t want = sink_ != nullptr ? std::max(used + n, 2 * kSinkPiece)
                                   : std::max({used + n, 2 * s_.size(), s_.capacity(), size_t{256}});
    // The bytes past `used` are scratch: no need to fill them.
    s_.resize_and_overwrite(want, [](char*, size_t size) { return size; });
    Point(used);
  }

  std::string& s_;
  const JSONSink* sink_;
  bool packed_;  // line breaks of the packed layout (wire/json_packed.h)
  bool sinkOk_ = true;
  char* p_;
  char* end_;
};

void Quote(Out& out, std::string_view s) {
  // Each input byte becomes at most six output bytes (\u00XX).
  char* d = out.Reserve(6 * s.size() + 2);
  *d++ = '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
#if defined(__SSE2__)
    // 16 bytes at a time, as the tokenizer scans; a signed compare with 0x20
    // flags control characters and every byte from 0x80 on.
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);  // copied ahead; only the safe prefix is kept
      __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
      if (int mask = _mm_movemask_epi8(special)) {
        size_t safe = static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        p += safe;
        d += safe;
        break;  // the word loop below stops at once, at the same byte
      }
      p += 16;
      d += 16;
    }
#endif
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      std::memcpy(d, &w, 8);  // copied ahead; only the safe prefix is kept
      if (uint64_t candidates = EscapeCandidates(w)) {
        size_t safe = static_cast<size_t>(std::countr_zero(candidates)) / 8;
        p += safe;
        d += safe;
        break;
      }
      p += 8;
      d += 8;
    }
    // The tail of fewer than 8 bytes, or the bytes from the first candidate.
    while (p < end && kPlainByte[static_cast<unsigned char>(*p)]) *d++ = *p++;
    if (p >= end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      ++p;
      *d++ = '\\';
      switch (c) {
        case '\\': *d++ = '\\'; break;
        case '"': *d++ = '"'; break;
        case '\b': *d++ = 'b'; break;
        case '\f': *d++ = 'f'; break;
        case '\n': *d++ = 'n'; break;
        case '\r': *d++ = 'r'; break;
        case '\t': *d++ = 't'; break;
        default:
          *d++ = 'u';
          *d++ = '0';
          *d++ = '0';
          *d++ = kHex[c >> 4];
          *d++ = kHex[c & 15];
      }
      continue;
    }
    size_t n = UTF8SequenceLength(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      std::memcpy(d, "\\ufffd", 6);
      d += 6;
      ++p;
      continue;
    }
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(p[1]) == 0x80 && (static_cast<unsigned char>(p[2]) & 0xfe) == 0xa8) {
      std::memcpy(d, "\\u202", 5);
      d[5] = kHex[p[2] & 15];
      d += 6;
      p += 3;
      continue;
    }
    std::memcpy(d, p, n);
    d += n;
    p += n;
  }
  *d++ = '"';
  out.Commit(d);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  std::string quoted;
  {
    Out o(quoted);
    Quote(o, s);
  }
  out += quoted;
}

char* FormatDouble(char* buf, double d) {
  if (!std::isfinite(d)) return nullptr;
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    char* e = std::to_chars(buf, buf + 64, d, std::chars_format::scientific).ptr;
    // "1e-07" becomes "1e-7".
    size_t n = static_cast<size_t>(e - buf);
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --e;
    }
    return e;
  }
  if (a < 9007199254740992.0 && d == core::Trunc(d)) {
    // A whole number below 2^53 is its own shortest form.
    if (d == 0) {
      if (!std::signbit(d)) {
        *buf = '0';
        return buf + 1;
      }
      std::memcpy(buf, "-0", 2);
      return buf + 2;
    }
    return std::to_chars(buf, buf + 64, static_cast<int64_t>(d)).ptr;
  }
  // The shortest digits, laid out without an exponent. (Fixed notation of
  // std::to_chars would print the exact binary value of large numbers,
  // "123456789012345683968" where Go writes "123456789012345680000".)
  char sci[64];
  char* e = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[24];
  size_t n = 0;
  for (; p < e && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), e, exp);
  if (exp < 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<size_t>(-exp - 1));
    out += -exp - 1;
    std::memcpy(out, digits, n);
    return out + n;
  }
  size_t whole = static_cast<size_t>(exp) + 1;
  if (n <= whole) {
    std::memcpy(out, digits, n);
    std::memset(out + n, '0', whole - n);
    return out + whole;
  }
  std::memcpy(out, digits, whole);
  out[whole] = '.';
  std::memcpy(out + whole + 1, digits + whole, n - whole);
  return out + n + 1;
}

std::string_view NonFiniteName(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

}  // namespace json_detail

namespace {

using json_detail::Out;
using json_detail::Quote;


class Encoder {
 public:
  Encoder(std::string& out, json_detail::Layout layout, bool nonFiniteAsNull, const JSONSink* sink = nullptr)
      : out_(out, sink, layout == json_detail::Layout::Packed),
        indent_(layout != json_detail::Layout::Compact),
        packed_(layout == json_detail::Layout::Packed),
        nonFiniteAsNull_(nonFiniteAsNull) {}
  /// Hands the rest of the text to the sink; false when the sink failed.
  bool Drain() { return out_.Drain(); }
  const PackedLayout& layout() const { return out_.layout; }

  bool Encode(const TypeOps* type, const void* value);
  bool EncodeValue(const Value& value);
  const core::Error& error() const { return *error_; }

 private:
  void Newline() { out_.Newline(depth_); }
  template <class Int>
  void Integer(Int v) {
    char* d = out_.Reserve(24);
    out_.Commit(std::to_chars(d, d + 24, v).ptr);
  }
  bool Number(double v) {
    char* d = out_.Reserve(64);
    if (char* e = json_detail::FormatDouble(d, v)) {
      out_.Commit(e);
      return true;
    }
    if (nonFiniteAsNull_) {
      out_.Put("null");
      return true;
    }
    return Fail(core::Error("json: unsupported value: " + std::string(json_detail::NonFiniteName(v))));
  }
  bool Fail(core::Error err) {
    error_ = std::move(err);
    return false;
  }
  /// An array of `n` elements, "[]" when there are none; `element(i)`
  /// writes element `i` and is false when that failed.
  template <class Element>
  bool Array(size_t n, Element&& element) {
    if (n == 0) {
      out_.Put("[]");
      return true;
    }
    out_.Put('[');
    ++depth_;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_.Put(',');
      if (indent_) Newline();
      if (!element(i)) return false;
    }
    Close(']');
    return true;
  }
  /// What goes before a member's value in a map or a generic object: the
  /// comma after an earlier member, the line break, the quoted key.
  void MemberKey(bool& first, const std::string& key) {
    if (!first) out_.Put(',');
    first = false;
    if (indent_) Newline();
    Quote(out_, key);
    out_.Put(indent_ ? std::string_view(": ") : std::string_view(":"));
  }
  /// The end of an array or object that has elements.
  void Close(char bracket) {
    --depth_;
    if (indent_) Newline();
    out_.Put(bracket);
  }
  bool Record(const Table& table, const void* value);
  bool Map(const TypeOps* type, const void* value);
  bool Raw(std::string_view text);

  Out out_;
  const bool indent_;
  const bool packed_;  // the packed layout (wire/json_packed.h)
  const bool nonFiniteAsNull_;
  size_t depth_ = 0;
  std::optional<core::Error> error_;
};

bool Encoder::Encode(const TypeOps* type, const void* value) {
  switch (type->kind) {
    case Kind::String:
      Quote(out_, *static_cast<const std::string*>(value));
      return true;
    case Kind::Bool:
      out_.Put(*static_cast<const bool*>(value) ? std::string_view("true") : std::string_view("false"));
      return true;
    case Kind::Int32:
      Integer(*static_cast<const int32_t*>(value));
      return true;
    case Kind::Int64:
      Integer(*static_cast<const int64_t*>(value));
      return true;
    case Kind::Double:
      return Number(*static_cast<const double*>(value));
    case Kind::Time: {
      // Digits, '-', ':', 'T', 'Z', '+' and '.': nothing to escape.
      char* d = out_.Reserve(core::Time::kMaxRFC3339NanoLength + 2);
      *d++ = '"';
      d = static_cast<const core::Time*>(value)->FormatRFC3339NanoTo(d);
      *d++ = '"';
      out_.Commit(d);
      return true;
    }
    case Kind::Record:
      return Record(type->table(), value);
    case Kind::Optional:
      if (!type->has(value)) {
        out_.Put("null");
        return true;
      }
      return Encode(type->elem, type->get(value));
    case Kind::List:
      return Array(type->size(value), [&](size_t i) { return Encode(type->elem, type->at(value, i)); });
    case Kind::Map:
      return Map(type, value);
    case Kind::Any:
      return EncodeValue(*static_cast<const Value*>(value));
    case Kind::Raw:
      return Raw(static_cast<const RawJSON*>(value)->text);
  }
  return true;
}

bool Encoder::Record(const Table& table, const void* value) {
  const json_detail::TableIndex& index = json_detail::IndexOf(table);
  const std::vector<std::string>& keys = indent_ ? index.indentedKeys : index.compactKeys;
  out_.Put('{');
  ++depth_;
  bool first = true;
  for (size_t f = 0; f < table.fields.size(); ++f) {
    const Field& field = table.fields[f];
    const void* member = field.cget(value);
    if ((field.flags & kOmitEmpty) && IsEmptyValue(field.type, member)) continue;
    if (!first) out_.Put(',');
    first = false;
    if (indent_) Newline();
    if (packed_ && index.firstPackedKey >= 0) {
      const size_t n = static_cast<size_t>(index.firstPackedKey) + f;
      char* d = out_.Reserve(3);
      d[0] = json_detail::kPackedKey;
      d[1] = static_cast<char>(n & 0xff);
      d[2] = static_cast<char>(n >> 8);
      out_.Commit(d + 3);
      out_.layout.growth += static_cast<std::ptrdiff_t>(keys[f].size()) - 3;
    } else {
      out_.Put(keys[f]);
    }
    if (!Encode(field.type, member)) return false;
  }
  --depth_;
  if (indent_ && !first) Newline();
  out_.Put('}');
  return true;
}

bool Encoder::Map(const TypeOps* type, const void* value) {
  if (type->mapSize(value) == 0) {
    out_.Put("{}");
    return true;
  }
  struct Walk {
    Encoder* self;
    const TypeOps* elem;
    bool first = true;
    bool ok = true;
  } walk{this, type->elem};
  out_.Put('{');
  ++depth_;
  type->forEach(value, &walk, [](void* ctx, const std::string& key, const void* elem) {
    auto* w = static_cast<Walk*>(ctx);
    if (!w->ok) return;
    w->self->MemberKey(w->first, key);
    w->ok = w->self->Encode(w->elem, elem);
  });
  if (!walk.ok) return false;
  Close('}');
  return true;
}

bool Encoder::EncodeValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      out_.Put("null");
      return true;
    case Value::Type::Bool:
      out_.Put(value.asBool() ? std::string_view("true") : std::string_view("false"));
      return true;
    case Value::Type::Number:
      return Number(value.asNumber());
    case Value::Type::String:
      Quote(out_, value.asString());
      return true;
    case Value::Type::Array: {
      const Value::Array& items = value.asArray();
      return Array(items.size(), [&](size_t i) { return EncodeValue(items[i]); });
    }
    case Value::Type::Object: {
      const Value::Object& members = value.asObject();
      if (members.empty()) {
        out_.Put("{}");
        return true;
      }
      out_.Put('{');
      ++depth_;
      bool first = true;
      for (const auto& [key, member] : members) {
        MemberKey(first, key);
        if (!EncodeValue(member)) return false;
      }
      Close('}');
      return true;
    }
  }
  return true;
}

// A raw value is checked to be one JSON value, then copied without the white
// space between tokens (indented anew at the current depth when indenting),
// with <, >, & and U+2028/U+2029 inside strings escaped.
bool Encoder::Raw(std::string_view text) {
  if (text.empty()) {
    out_.Put("null");
    return true;
  }
  std::vector<json_detail::Token> tokens;
  if (auto st = json_detail::Tokenize(text, tokens); !st) {
    return Fail(core::Error::Wrap("json: invalid raw value", st.error()));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  bool inString = false, escaped = false, needIndent = false;
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      } else if (c == '<' || c == '>' || c == '&') {
        char esc[6] = {'\\', 'u', '0', '0', json_detail::kHex[c >> 4], json_detail::kHex[c & 15]};
        out_.Put(std::string_view(esc, 6));
        continue;
      } else if (c == 0xe2 && end - p >= 3 && p[1] == 0x80 && (p[2] & 0xfe) == 0xa8) {
        char esc[6] = {'\\', 'u', '2', '0', '2', json_detail::kHex[p[2] & 15]};
        out_.Put(std::string_view(esc, 6));
        p += 2;
        continue;
      }
      out_.Put(static_cast<char>(c));
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (indent_ && needIndent && c != '}' && c != ']') {
      needIndent = false;
      ++depth_;
      Newline();
    }
    switch (c) {
      case '"':
        inString = true;
        out_.Put('"');
        break;
      case '{':
      case '[':
        needIndent = true;  // delayed, so that {} and [] stay as they are
        out_.Put(static_cast<char>(c));
        break;
      case ',':
        out_.Put(',');
        if (indent_) Newline();
        break;
      case ':':
        out_.Put(indent_ ? std::string_view(": ") : std::string_view(":"));
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else if (indent_) {
          --depth_;
          Newline();
        }
        out_.Put(static_cast<char>(c));
        break;
      default:
        out_.Put(static_cast<char>(c));
    }
  }
  return true;
}

}  // namespace

namespace {

// Output space reused by the writings of one thread: the result is copied
// out at its exact size, so a large answer does not fault in the pages of
// every doubling of a fresh buffer each time.
class Scratch {
 public:
  Scratch() : text_(std::move(Spare())) {}
  ~Scratch() {
    // Keep at most 16 MiB per thread.
    if (text_.capacity() <= (size_t{16} << 20) && text_.capacity() > Spare().capacity()) Spare() = std::move(text_);
  }
  std::string& text() { return text_; }

 private:
  static std::string& Spare() {
    thread_local std::string spare;
    return spare;
  }
  std::string text_;
};

// The writer's layout of `indent`.
json_detail::Layout LayoutOf(Indent indent) {
  return indent == Indent::None ? json_detail::Layout::Compact : json_detail::Layout::Indented;
}

}  // namespace

core::Result<std::string> EncodeJSON(const TypeOps* type, const void* value, Indent indent) {
  try {
    Scratch scratch;
    {
      Encoder encoder(scratch.text(), LayoutOf(indent), /*nonFiniteAsNull=*/false);
      if (!encoder.Encode(type, value)) return core::Fail(encoder.error());
    }  // the encoder trims the text to what was written
    return std::string(scratch.text());
  } catch (const std::bad_alloc&) {
    return core::Fail("json: out of memory");
  }
}

core::Status json_detail::EncodeTo(const TypeOps* type, const void* value, Layout layout, const JSONSink& sink,
                                   PackedLayout* packed) {
  try {
    Scratch scratch;
    Encoder encoder(scratch.text(), layout, /*nonFiniteAsNull=*/false, &sink);
    if (!encoder.Encode(type, value)) return core::Fail(encoder.error());
    if (!encoder.Drain()) return core::Fail("json: the output failed");
    if (packed != nullptr) *packed = encoder.layout();
    return core::Ok();
  } catch (const std::bad_alloc&) {
    return core::Fail("json: out of memory");
  }
}

core::Status EncodeJSONTo(const TypeOps* type, const void* value, Indent indent, const JSONSink& sink) {
  return json_detail::EncodeTo(type, value, LayoutOf(indent), sink);
}

std::string EncodeValue(const Value& value, Indent indent) {
  Scratch scratch;
  {
    Encoder encoder(scratch.text(), LayoutOf(indent), /*nonFiniteAsNull=*/true);
    encoder.EncodeValue(value);
  }
  return std::string(scratch.text());
}

}  // namespace wire
