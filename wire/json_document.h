#pragma once
// A parsed JSON document whose values keep their exact text.
//
//   auto doc = wire::JsonDocument::Parse(line);          // Result<JsonDocument>
//   wire::JsonNode root = doc->root();
//   wire::JsonNode id = root.find("id");                  // !id.valid() when absent
//   std::string_view echo = id.raw();                     // "7", "\"a\"", ...
//   for (const wire::JsonMember& m : root.members()) { m.name(); m.value.type(); }
//
// Parsing validates the whole text (RFC 8259; nesting deeper than 512 levels
// fails) and never recurses. Nodes are small handles into their document:
// they stay valid while the document lives and is not moved.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "wire/value.h"

namespace wire {

namespace json_detail {
enum class Tok : uint8_t { Null, False, True, Number, String, Array, Object };
// Token flags.
inline constexpr uint8_t kStrEscaped = 1;  // String: holds a backslash escape
inline constexpr uint8_t kStrBadUTF8 = 2;  // String: holds bytes that are not UTF-8
inline constexpr uint8_t kNumInteger = 1;  // Number: no fraction, no exponent
/// One value of a document, in document order; an object's members are its
/// key (a String token) followed by its value.
struct Token {
  uint32_t begin;  // byte span of the value in the text
  uint32_t end;
  uint32_t next;   // the token after this value and everything inside it
  uint32_t count;  // Array: elements, Object: members
  Tok type;
  uint8_t flags;
};
}  // namespace json_detail

class JsonDocument;
struct JsonMember;
template <class Item>
class JsonRange;

class JsonNode {
 public:
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

  /// An invalid node: what `find` answers for a missing key.
  JsonNode() = default;

  bool valid() const { return doc_ != nullptr; }
  /// Null for an invalid node.
  Type type() const;
  bool isNull() const { return valid() && type() == Type::Null; }

  /// The exact bytes of the value (strings with their quotes); empty for an
  /// invalid node.
  std::string_view raw() const;

  /// `true` for the literal true; false for anything else.
  bool asBool() const;
  /// The decoded text of a String (invalid UTF-8 and lone surrogate escapes
  /// as U+FFFD); empty for other types.
  std::string asString() const;
  /// A Number as a double; nullopt for other types or beyond a double's range.
  std::optional<double> asDouble() const;
  /// A Number written as an integer (no fraction or exponent) in the range of
  /// int64; nullopt otherwise.
  std::optional<int64_t> asInt64() const;

  /// Elements of an Array or members of an Object; 0 for other types.
  size_t size() const;

  /// The value of the member `key` (compared exactly, the last of duplicate
  /// keys); an invalid node when absent or when this is no Object.
  JsonNode find(std::string_view key) const;

  using ElementRange = JsonRange<JsonNode>;
  using MemberRange = JsonRange<JsonMember>;
  /// The elements of an Array (empty for other types).
  ElementRange elements() const;
  /// The members of an Object in document order (empty for other types).
  MemberRange members() const;

  /// The value as a generic value (numbers beyond a double's range as null).
  Value toValue() const;

 private:
  friend class JsonDocument;
  template <class Item>
  friend class JsonRange;
  JsonNode(const JsonDocument* doc, uint32_t index) : doc_(doc), index_(index) {}
  const json_detail::Token& token() const;
  /// The index of the token after the value at `index` of `doc` and all
  /// inside it.
  static uint32_t after(const JsonDocument* doc, uint32_t index);

  const JsonDocument* doc_ = nullptr;
  uint32_t index_ = 0;
};

struct JsonMember {
  JsonNode key;  // a String node
  JsonNode value;
  /// The decoded key.
  std::string name() const { return key.asString(); }
};

/// The elements of an Array (`Item` JsonNode) or the members of an Object
/// (`Item` JsonMember: a key token, then its value), in document order.
template <class Item>
class JsonRange {
  // A member's value follows its key; the next member follows that value.
  static constexpr uint32_t kValueOffset = std::is_same_v<Item, JsonMember> ? 1 : 0;

 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    iterator() = default;
    Item operator*() const {
      if constexpr (kValueOffset == 0) {
        return JsonNode(doc_, index_);
      } else {
        return JsonMember{JsonNode(doc_, index_), JsonNode(doc_, index_ + kValueOffset)};
      }
    }
    iterator& operator++() {
      index_ = JsonNode::after(doc_, index_ + kValueOffset);
      --left_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    friend class JsonRange;
    iterator(const JsonDocument* doc, uint32_t index, uint32_t left) : doc_(doc), index_(index), left_(left) {}
    const JsonDocument* doc_ = nullptr;
    uint32_t index_ = 0;
    uint32_t left_ = 0;
  };
  iterator begin() const { return iterator(doc_, first_, count_); }
  iterator end() const { return iterator(doc_, 0, 0); }
  size_t size() const { return count_; }

 private:
  friend class JsonNode;
  JsonRange(const JsonDocument* doc, uint32_t first, uint32_t count) : doc_(doc), first_(first), count_(count) {}
  const JsonDocument* doc_;
  uint32_t first_, count_;
};

class JsonDocument {
 public:
  /// Parses `text` (copied into the document). Fails with the reason of the
  /// first syntax error ("unexpected end of JSON input", "invalid character
  /// 'x' looking for beginning of value", "exceeded max depth").
  static core::Result<JsonDocument> Parse(std::string_view text);

  JsonNode root() const { return JsonNode(this, 0); }
  /// The whole text the document was parsed from.
  std::string_view text() const { return text_; }

 private:
  friend class JsonNode;
  JsonDocument() = default;
  std::string text_;
  std::vector<json_detail::Token> tokens_;
};

}  // namespace wire
