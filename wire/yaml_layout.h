#pragma once
// The document tree of the YAML writer and its layout; internal to wire/.

#include <string>
#include <vector>

namespace wire::yaml {

/// The style a scalar asks for; the layout may still change it, as libyaml
/// does: a plain scalar that would misread goes into single quotes, and what
/// single quotes or a block cannot carry into double quotes.
enum class Style { Plain, DoubleQuoted, Literal };

/// One node of the document to write.
struct Node {
  enum class Kind { Scalar, Sequence, Mapping } kind = Kind::Scalar;
  std::string text;  // Scalar, valid UTF-8
  Style style = Style::Plain;
  std::vector<Node> items;  // Sequence: the items; Mapping: key, value, key, value...
};

/// The document with `root` as its content, laid out as yaml.v3 lays it out
/// with an indentation of four; ends with a line feed.
std::string Lay(const Node& root);

}  // namespace wire::yaml
