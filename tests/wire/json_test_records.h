#pragma once
// Small records that exercise every kind of the JSON codec.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"

namespace jsontest {

struct Port {
  int32_t Number = 0;
  std::string Path;
  bool operator==(const Port&) const = default;
};
WIRE_RECORD(Port);

/// Every kind, with and without omission when empty.
struct Everything {
  std::string Name;                                    // name
  std::string Note;                                    // note, omitted when empty
  bool Flag = false;                                   // flag, omitted
  int32_t Count = 0;                                   // count
  int32_t Small = 0;                                   // small, omitted
  int64_t Big = 0;                                     // big, omitted
  double Ratio = 0;                                    // ratio, omitted
  core::Time At;                                       // at
  std::optional<core::Time> When;                      // when, omitted
  std::optional<Port> Inner;                           // inner, omitted
  std::optional<Port> Always;                          // always
  Port Plain;                                          // plain
  std::vector<std::string> Tags;                       // tags
  std::vector<std::string> Extra;                      // extra, omitted
  std::optional<std::vector<std::string>> Teams;       // teams, omitted
  std::optional<std::vector<Port>> Nodes;              // nodes
  std::map<std::string, std::string> Labels;           // labels, omitted
  std::map<std::string, Port> Ports;                   // ports, omitted
  wire::Value Meta;                                    // meta, omitted
  wire::Value Rendered;                                // rendered
  wire::RawJSON Raw;                                   // raw, omitted
  std::optional<int32_t> Limit;                        // limit, omitted
};
WIRE_RECORD(Everything);

/// Sub-records held on the heap, one always written and one left out when
/// absent.
struct Boxed {
  wire::HeapOptional<Port> Always;  // always
  wire::HeapOptional<Port> Inner;   // inner, omitted
  bool operator==(const Boxed&) const = default;
};
WIRE_RECORD(Boxed);

/// Two keys that differ only in case, and keys that fold from non-ASCII.
struct Cased {
  std::string Lower;  // value
  std::string Upper;  // Value
  std::string Kind;   // kind
  std::string Size;   // size
};
WIRE_RECORD(Cased);

/// A record with its own strict JSON keys and an extra text key "kind"
/// that must be empty or "http".
struct Gate {
  int32_t Port = 0;
  std::string Secret;
};
WIRE_RECORD(Gate);

struct Holder {
  std::string Name;
  std::optional<jsontest::Gate> Gate;
  std::vector<Port> Ports;
};
WIRE_RECORD(Holder);

/// Nests itself through a list: depth limited only by the input.
struct Tree {
  std::string Name;
  std::vector<Tree> Kids;
};
WIRE_RECORD(Tree);

}  // namespace jsontest
