#pragma once
// Pieces shared by the JSON reader, writer and document; not for use outside
// wire/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "wire/json.h"
#include "wire/json_document.h"
#include "wire/json_packed.h"
#include "wire/types.h"
#include "wire/value.h"

namespace wire::json_detail {

/// Eight bytes at a time, as the string scans of the tokenizer and the
/// writer read them: `kOnes * c` is the byte c in every lane, and
/// HasZeroByte sets the high bit of each zero byte of `v`. A borrow may
/// also flag bytes above a flagged one, never below it, so the lowest flag
/// is exact.
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;
inline uint64_t HasZeroByte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
/// The high bit of each byte of `w` that is `c`.
inline uint64_t HasByte(uint64_t w, char c) { return HasZeroByte(w ^ (kOnes * static_cast<unsigned char>(c))); }

/// Deeper nesting fails: generic values are built and destroyed by
/// recursion, and 512 levels stay far inside a 1 MiB thread stack.
inline constexpr size_t kMaxDepth = 512;

/// Validates `text` as exactly one JSON value surrounded by white space and
/// fills `tokens` (cleared first). Never recurses.
core::Status Tokenize(std::string_view text, std::vector<Token>& tokens);

/// The text between the quotes of the validated String token `t`.
inline std::string_view StringInner(std::string_view text, const Token& t) {
  return text.substr(t.begin + 1, t.end - t.begin - 2);
}
/// Appends the decoded `inner` of a validated string: escapes resolved,
/// every byte that starts no valid UTF-8 sequence and every lone surrogate
/// escape as U+FFFD.
void AppendDecoded(std::string& out, std::string_view inner);
/// The decoded text of the String token `t`.
inline std::string DecodeString(std::string_view text, const Token& t) {
  std::string_view inner = StringInner(text, t);
  if (t.flags == 0) return std::string(inner);
  std::string out;
  AppendDecoded(out, inner);
  return out;
}

/// Length of the valid UTF-8 sequence at `p` (before `end`), or 0.
size_t UTF8SequenceLength(const unsigned char* p, const unsigned char* end);

/// A validated number literal as a double; false beyond a double's range.
bool ParseDouble(std::string_view literal, double* out);
/// A validated integer literal; false beyond int64.
bool ParseInt64(std::string_view literal, int64_t* out);

/// The generic value of token `index` and everything inside it. A number
/// beyond a double's range fails (false), or reads as null when
/// `outOfRangeAsNull`.
bool BuildValue(std::string_view text, const std::vector<Token>& tokens, uint32_t index, Value* out,
                bool outOfRangeAsNull = false);

/// Appends `s` as a JSON string: quotes, Go's escapes (HTML characters,
/// U+2028, U+2029, control characters), invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);
/// Writes `d` at `buf` (64 bytes) in the shortest form that reads back to
/// it, as Go writes a float64; returns the end, or nullptr when `d` is not
/// finite.
char* FormatDouble(char* buf, double d);
/// "NaN", "+Inf" or "-Inf".
std::string_view NonFiniteName(double d);

/// Key lookup and written keys of one record table, computed once per table.
struct TableIndex {
  struct Entry {
    std::string_view key;
    std::string folded;  // case-folded key
  };
  /// The fields of the table, then its extra JSON text keys.
  std::vector<Entry> entries;
  size_t fieldCount = 0;
  size_t maxKeyLength = 0;
  /// Per field: `"key":` and `"key": `.
  std::vector<std::string> compactKeys;
  std::vector<std::string> indentedKeys;
  /// The number of the first field's indented key in the packed layout
  /// (NumberPackedKeys), the others following; -1 when the numbers ran out.
  int32_t firstPackedKey = -1;
  /// Open addressing over the exact keys: entry index + 1 per slot, 0 for
  /// an empty slot; a power of two at least twice the entries.
  std::vector<uint16_t> slots;

  /// The entry that `key` names: the one at `hint`, else an exact match,
  /// else a case-folded match; -1 for none.
  int Find(std::string_view key, size_t hint) const;
};

/// The index of `table`, built on first use and kept for the process.
const TableIndex& IndexOf(const Table& table);

/// The layouts of the writer: Indent::None, Indent::TwoSpaces, and the
/// packed layout of wire/json_packed.h.
enum class Layout { Compact, Indented, Packed };

/// EncodeJSONTo in `layout`; with Layout::Packed, `packed` gets what the
/// unpacking adds.
core::Status EncodeTo(const TypeOps* type, const void* value, Layout layout, const JSONSink& sink,
                      PackedLayout* packed = nullptr);

/// The packed layout writes the key of a record's field (`"key": `) as this
/// byte and the key's number, two bytes, low first.
inline constexpr char kPackedKey = '\x01';
inline constexpr size_t kPackedKeys = size_t{1} << 16;
/// Numbers `keys` (the indented keys of a table's index, kept for the
/// process) for the packed layout: the number of the first, the others
/// following; -1 when the numbers ran out. Called once a table, as its
/// index is built.
int32_t NumberPackedKeys(const std::vector<std::string>& keys);

}  // namespace wire::json_detail
