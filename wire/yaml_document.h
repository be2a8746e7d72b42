#pragma once
// The first document of a YAML text as a tree of nodes, and the typing of
// its scalars; the parsing half of the YAML reader, internal to wire/.
//
// yaml-cpp's event parser fills the tree, which keeps what yaml-cpp's Node
// API hides: whether a scalar was plain or quoted, where each node stands,
// and which nodes are aliases.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "wire/yaml_resolve.h"

namespace wire::yaml {

struct YNode {
  enum class Kind : uint8_t { Null, Scalar, Sequence, Mapping, Alias };
  Kind kind = Kind::Null;
  bool open = false;  // a collection whose end has not been read yet
  int line = 0;       // 1-based; 0 when unknown
  int column = 0;
  std::string tag;    // "?" for a plain scalar, "!" for a quoted or block one, else the full tag
  std::string value;  // Scalar
  std::vector<uint32_t> children;  // Sequence items; Mapping keys and values in turn
  uint32_t target = 0;             // Alias: the anchored node, never an alias itself
};

struct Document {
  std::vector<YNode> nodes;
  int64_t root = -1;  // none: an empty stream
};

/// The first document of `text`. Every yaml-cpp exception ends here, as an
/// error with the position; an alias to the node that holds it is refused.
core::Result<Document> Parse(std::string_view text);

/// "line L, column C: ", or nothing when the position is unknown.
std::string At(int line, int column);
inline std::string At(const YNode& n) { return At(n.line, n.column); }

/// A scalar (or null node) typed by its tag and text.
struct Typed {
  Plain plain;
  bool quoted = false;  // a non-plain scalar, or one tagged as text
  bool binary = false;  // !!binary: `plain` says String, the text is base64
  std::string tag;      // for messages: "!!str", "!!int", "!foo"...
};

/// The type of scalar or null node `n`; an explicit core tag the text does
/// not fit ("!!int abc") is an error.
core::Result<Typed> Type(const YNode& n);

/// The text of a scalar: its characters, or the bytes of a !!binary value.
core::Result<std::string> TextOf(const YNode& n, const Typed& t);

/// The instant of a YAML timestamp, in the zone offset it was written with.
core::Time TimeOf(const Timestamp& ts);

}  // namespace wire::yaml
