#pragma once
// Measured examples: ready-made placements, with how they were measured,
// that can be copied into an order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/serving.h"
#include "wire/types.h"

namespace apitypes {

struct ExampleMeasurement {
  int32_t ContextTokens = 0;
  int32_t Concurrency = 0;
  double DecodeTokensPerSecond = 0;
  double TTFTMilliseconds = 0;  // time to the first token; 0 when not measured
};
WIRE_RECORD(ExampleMeasurement);

struct ExampleProvenance {
  std::string Kind;
  std::string MeasuredAt;
  std::string Method;
  std::string Hardware;
  int32_t Cards = 0;
  std::string Engine;
  std::string EngineVersion;
  std::string ModelRevision;
  std::string Path;
  int32_t Replicas = 0;
  std::string LoadProfile;
  std::string Source;  // the command of this program that measured it, without the program's name
  std::string Notes;
  wire::NullableList<ExampleMeasurement> Measurements;
};
WIRE_RECORD(ExampleProvenance);

struct Example {
  std::string Name;
  std::string Description;
  std::string Model;
  std::string Flavor;
  int32_t Replicas = 0;  // 0 reads as 1
  apitypes::Serving Serving;
  ExampleProvenance Provenance;
};
WIRE_RECORD(Example);

/// All examples in one answer. `Items` is absent when the answer has none.
struct ExampleList {
  wire::NullableList<Example> Items;
};
WIRE_RECORD(ExampleList);

}  // namespace apitypes
