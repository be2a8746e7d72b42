/*
 * Tests the field tables kPlacementPatchFields and kServingPatchFields. Each row ties a wire name
 * to a member pointer into the record and another into the patch. The fill overloads give any
 * member type a set value, at walks a dotted path through a parsed JSON object, and jsonOf turns a
 * record into a parsed value. Together they let each row be checked by setting only its member and
 * looking for its name in the output.
 */
#include "apitypes/patch_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wire/json.h"

namespace {

// A set value of each type the rows hold.
void fill(std::string& v) { v = "x"; }
void fill(int32_t& v) { v = 3; }
void fill(std::vector<std::string>& v) { v = {"a"}; }
void fill(std::vector<apitypes::EnvVar>& v) { v = {{.Name = "A", .Value = "1"}}; }
void fill(std::map<std::string, std::string>& v) { v = {{"k", "v"}}; }
void fill(wire::FlatMap<std::string, std::string>& v) { v = {{"k", "v"}}; }
void fill(apitypes::Schedule& v) { v.StartTime = core::Time::FromUnix(1); }
// Optional wrappers are filled by emplacing a value and filling that, so an optional member counts
// as set with a non-default content.
void fill(wire::HeapOptional<apitypes::Schedule>& v) { fill(v.emplace()); }
template <class T>
void fill(std::optional<T>& v) {
  fill(v.emplace());
}

// The value at the dotted `path` of `json`, or nullptr.
const wire::Value* at(const wire::Value& json, std::string_view path) {
  // Each pass looks up the part before the next dot. A non-object or a missing key makes v null
  // and ends the loop, and the last part ends it through the npos break. For example,
  // "serving.image" looks up serving, then image inside it.
  const wire::Value* v = &json;
  while (v != nullptr) {
    const size_t dot = path.find('.');
    v = v->isObject() ? v->find(std::string(path.substr(0, dot))) : nullptr;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return v;
}

template <class T>
wire::Value jsonOf(const T& record) {
  // A failed write or parse is reported. It then falls back to "{}" or a default Value, so the
  // test goes on and fails at the lookup instead of crashing.
  auto text = wire::ToJSON(record);
  EXPECT_TRUE(text) << text.error().message();
  auto value = wire::ParseValue(text.value_or("{}"));
  EXPECT_TRUE(value) << value.error().message();
  return value.value_or(wire::Value());
}

// Every row's record member and patch member are the one wire field its
// name says: set alone, each appears under that name and the patch holds
// nothing else.
TEST(PatchFields, EachRowPairsTheRecordAndPatchMembersOfItsName) {
  apitypes::ForEachField(apitypes::kPlacementPatchFields, [](const auto& field) {
    apitypes::Placement record;
    fill(record.*field.inRecord);
    EXPECT_NE(at(jsonOf(record), field.name), nullptr) << field.name;
    // A default record must not write the key, which shows the key above comes from the one filled
    // member.
    EXPECT_EQ(at(jsonOf(apitypes::Placement{}), field.name), nullptr) << field.name;

    apitypes::PlacementPatch patch;
    fill(patch.*field.inPatch);
    const wire::Value json = jsonOf(patch);
    EXPECT_NE(at(json, field.name), nullptr) << field.name;
    // The patch may hold only this one key, so the row's patch member maps to no other field.
    EXPECT_EQ(json.asObject().size(), 1u) << field.name;
  });
  apitypes::ForEachField(apitypes::kServingPatchFields, [](const auto& field) {
    apitypes::Placement record;
    // Serving rows point into the Serving block and their names are dotted paths under serving, so
    // the block is emplaced on both sides before filling.
    fill(record.Serving.emplace().*field.inRecord);
    EXPECT_NE(at(jsonOf(record), field.name), nullptr) << field.name;

    apitypes::PlacementPatch patch;
    fill(patch.Serving.emplace().*field.inPatch);
    const wire::Value json = jsonOf(patch);
    EXPECT_NE(at(json, field.name), nullptr) << field.name;
    // Inside the patch's serving object only the one filled field may appear.
    EXPECT_EQ(json.find("serving")->asObject().size(), 1u) << field.name;
  });
}

TEST(PatchFields, AnUnsetReplicaCountIsOneAndAnUnsetVisibilityTheTenant) {
  // Rows are picked by their position in the tuple. The name asserts make a reordered table fail
  // here instead of testing the wrong row.
  const auto& replicas = std::get<1>(apitypes::kPlacementPatchFields);
  const auto& visibility = std::get<3>(apitypes::kPlacementPatchFields);
  const auto& flavor = std::get<0>(apitypes::kPlacementPatchFields);
  ASSERT_EQ(replicas.name, "replicas");
  ASSERT_EQ(visibility.name, "visibility");
  struct Case {
    int32_t replicas;
    int32_t served;
  };
  // servedValue turns a replica count of zero or below into one and passes larger counts through:
  // -1 and 0 give 1, 1 gives 1, 3 gives 3.
  for (const Case& c : std::vector<Case>{{-1, 1}, {0, 1}, {1, 1}, {3, 3}}) {
    EXPECT_EQ(replicas.servedValue(apitypes::Placement{.Replicas = c.replicas}), c.served) << c.replicas;
  }
  // An empty visibility is served as tenant, while flavor has no fallback and stays empty.
  EXPECT_EQ(visibility.servedValue(apitypes::Placement{}), "tenant");
  EXPECT_EQ(visibility.servedValue(apitypes::Placement{.Visibility = "private"}), "private");
  EXPECT_EQ(flavor.servedValue(apitypes::Placement{}), "");
}

}  // namespace
