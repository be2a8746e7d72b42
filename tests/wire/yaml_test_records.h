#pragma once
// Small records that the YAML writer's and reader's tests share; each file
// keeps the record of every kind that its own texts need.

#include <cstdint>
#include <string>
#include <vector>

#include "wire/types.h"

namespace yamltest {

struct Inner {
  int32_t Port = 0;
  std::string Path;
};
WIRE_RECORD(Inner);

struct Env {
  std::string Name;
  std::string Value;
};
WIRE_RECORD(Env);

// A page whose YAML keys differ from its JSON keys and are always written.
struct RenamedPage {
  std::vector<std::string> Items;
  std::string NextCursor;
  bool HasMore = false;
};
WIRE_RECORD(RenamedPage);

}  // namespace yamltest
