#pragma once
// Helpers of the record tests: a record through JSON and YAML and back.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "wire/json.h"
#include "wire/yaml.h"

namespace recordtest {

/// `value` as compact JSON ("" after a failed expectation).
template <class T>
std::string JSON(const T& value) {
  auto json = wire::ToJSON(value);
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

/// `json` read into a fresh T; by default strictly, so that a key the record
/// lacks shows up as a failure.
template <class T>
T FromJSON(std::string_view json, wire::Strictness strictness = wire::Strictness::Strict) {
  T value{};
  core::Status st = wire::FromJSON(json, value, strictness);
  EXPECT_TRUE(st.has_value()) << json << ": " << st.error().message();
  return value;
}

/// `value` as YAML ("" after a failed expectation).
template <class T>
std::string YAML(const T& value) {
  auto yaml = wire::ToYAML(value);
  EXPECT_TRUE(yaml.has_value()) << yaml.error().message();
  return yaml.value_or("");
}

/// `yaml` read strictly into a fresh T.
template <class T>
T FromYAML(std::string_view yaml) {
  T value{};
  core::Status st = wire::FromYAML(yaml, value, wire::Strictness::Strict);
  EXPECT_TRUE(st.has_value()) << yaml << ": " << st.error().message();
  return value;
}

/// A compact JSON answer in the form our writer produces: read strictly, it
/// writes back byte for byte.
template <class T>
void ExpectJSONRoundTrip(std::string_view json) {
  EXPECT_EQ(JSON(FromJSON<T>(json)), json);
}

/// Like ExpectJSONRoundTrip, and the record read from `json` also comes back
/// unchanged through YAML (which cannot tell an absent list from an empty one,
/// so `json` must hold no null list).
template <class T>
void ExpectRoundTrip(std::string_view json) {
  const T value = FromJSON<T>(json);
  EXPECT_EQ(JSON(value), json);
  const std::string yaml = YAML(value);
  EXPECT_EQ(JSON(FromYAML<T>(yaml)), json) << yaml;
}

}  // namespace recordtest
