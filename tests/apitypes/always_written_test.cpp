// Always-written lists (and the one always-written map) keep apart an answer
// without the key, a null one and an empty one: JSON writes null, null and
// [], YAML an empty collection for all of them. Page records never write null.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "apitypes/access.h"
#include "apitypes/batch.h"
#include "apitypes/catalog.h"
#include "apitypes/example.h"
#include "apitypes/history.h"
#include "apitypes/metrics.h"
#include "apitypes/model.h"
#include "apitypes/placement.h"
#include "apitypes/platform.h"
#include "apitypes/usage.h"
#include "record_codec.h"

namespace {

// Both encodings of one decoded value, so each case checks JSON and YAML from the same read.
struct Written {
  std::string json;
  std::string yaml;
};

// Decodes the answer leniently into T, then writes the value back both ways. Its instantiations
// fill Case::through, so one table can cover many record types.
template <class T>
Written Through(const std::string& answer) {
  const T value = recordtest::FromJSON<T>(answer, wire::Strictness::Lenient);
  return {recordtest::JSON(value), recordtest::YAML(value)};
}

struct Case {
  std::string name;
  std::function<Written(const std::string&)> through;
  std::string answer;  // "@" stands for the key and its value, or nothing
  std::string key;
  std::string filled;     // the value of a filled answer
  // Only a prefix is checked because written entries can carry more keys than the answer gave. The
  // history case, for instance, only expects the written entry to open with [{.
  std::string filledOut;  // how the written JSON of it starts
  // Picks {} instead of [] as the empty form; in this table only the batch summary byStatus map
  // sets it.
  bool map = false;
};

TEST(AlwaysWrittenTest, AbsentNullEmptyAndFilled) {
  const Case cases[] = {
      {"flavor list", Through<apitypes::FlavorList>, "{@}", "items", R"([{"name":"f"}])", R"([{"name":"f")"},
      {"gpu-class list", Through<apitypes::GPUClassList>, "{@}", "items", R"([{"name":"h100"}])",
       R"([{"name":"h100")"},
      {"slots", Through<apitypes::GPUSlotList>, R"({"class":"c",@})", "items",
       R"([{"start":"2026-01-01T00:00:00Z"}])", R"([{"start":"2026-01-01T00:00:00Z")"},
      {"engine list", Through<apitypes::EngineList>, "{@}", "items", R"([{"name":"vllm"}])",
       R"([{"name":"vllm")"},
      {"custom image env", Through<apitypes::EngineList>, R"({"items":[],"custom":{@}})", "env", R"(["HF_TOKEN"])",
       R"(["HF_TOKEN"])"},
      {"pricing models", Through<apitypes::PricingInfo>, "{@}", "models", R"([{"name":"m"}])", R"([{"name":"m")"},
      {"pricing flavors", Through<apitypes::PricingInfo>, "{@}", "flavors", R"([{"name":"f"}])", R"([{"name":"f")"},
      {"pricing classes", Through<apitypes::PricingInfo>, "{@}", "gpuClasses", R"([{"name":"c"}])",
       R"([{"name":"c")"},
      {"example measurements", Through<apitypes::Example>, R"({"name":"e","provenance":{@}})", "measurements",
       R"([{"concurrency":4}])", R"([{)"},
      {"example list", Through<apitypes::ExampleList>, "{@}", "items", R"([{"name":"e"}])", R"([{"name":"e")"},
      {"model catalog", Through<apitypes::ModelList>, "{@}", "items", R"([{"name":"m"}])", R"([{"name":"m")"},
      {"history", Through<apitypes::HistoryList>, "{@}", "items", R"([{"verb":"create"}])", R"([{)"},
      {"usage rows", Through<apitypes::UsageReport>, "{@}", "rows", R"([{"requests":3}])", R"([{)"},
      {"gpu hours rows", Through<apitypes::GPUHoursReport>, "{@}", "rows", R"([{"seconds":60}])", R"([{)"},
      {"batch list", Through<apitypes::BatchList>, "{@}", "items", R"([{"id":"b1"}])", R"([{"id":"b1")"},
      {"batch summary", Through<apitypes::BatchSummary>, "{@}", "byStatus", R"({"done":2})", R"({"done":2})", true},
      {"metric values", Through<apitypes::MetricSeries>, R"({"key":"cpu",@})", "values", "[1.5,null]",
       "[1.5,null]"},
      {"metric series", Through<apitypes::PodMetricsHistory>, "{@}", "series", R"([{"key":"cpu"}])",
       R"([{"key":"cpu")"},
      {"metric sources", Through<apitypes::PodMetrics>, R"({"pod":"p",@})", "sources", R"([{"name":"dcgm"}])",
       R"([{)"},
      {"release artifacts", Through<apitypes::CLIRelease>, "{@}", "artifacts", R"([{"os":"linux"}])", R"([{)"},
      {"workspace ranges", Through<apitypes::WorkspaceAccess>, "{@}", "sourceRanges", R"(["10.0.0.0/8"])",
       R"(["10.0.0.0/8"])"},
  };
  for (const Case& c : cases) {
    // Puts member in place of the @. For {"class":"c",@} with no key, the replace gives
    // {"class":"c",}. The comma just before the gap is then erased, giving {"class":"c"}. The
    // second branch handles a gap followed by a comma.
    const auto answer = [&](const std::string& member) {
      std::string a = c.answer;
      // Every answer in the table holds exactly one @, so find never returns npos here.
      const size_t at = a.find('@');
      a.replace(at, 1, member);
      if (member.empty()) {  // no key: drop a comma left next to the gap
        if (at > 0 && a[at - 1] == ',') a.erase(at - 1, 1);
        else if (at < a.size() && a[at] == ',') a.erase(at, 1);
      }
      return a;
    };
    const std::string empty = c.map ? "{}" : "[]";
    const std::string quoted = "\"" + c.key + "\":";
    struct Form {
      std::string label, member, json;
    } forms[] = {
        {"missing", "", quoted + "null"},
        {"null", quoted + "null", quoted + "null"},
        {"empty", quoted + empty, quoted + empty},
        {"filled", quoted + c.filled, quoted + c.filledOut},
    };
    // Each case runs four times: the key missing, null, empty and filled.
    for (const Form& f : forms) {
      const Written w = c.through(answer(f.member));
      EXPECT_NE(w.json.find(f.json), std::string::npos) << c.name << " " << f.label << ": " << w.json;
      // In YAML the missing, null and empty forms all show key: [] (or {} for the map); only the
      // filled form must not.
      const bool emptyInYAML = f.label != "filled";
      // The trailing newline makes the empty collection the whole value of the key, not the start
      // of a longer one.
      EXPECT_EQ(w.yaml.find(c.key + ": " + empty + "\n") != std::string::npos, emptyInYAML)
          << c.name << " " << f.label << ":\n" << w.yaml;
    }
  }
}

// A placement page differs from the lists above: all three answers write [] in JSON and YAML
// alike.
TEST(AlwaysWrittenTest, PageItemsAreNeverNull) {
  for (const char* answer : {"{}", R"({"items":null})", R"({"items":[]})"}) {
    const Written w = Through<apitypes::PlacementList>(answer);
    EXPECT_EQ(w.json, R"({"items":[]})") << answer;
    EXPECT_EQ(w.yaml, "items: []\n") << answer;
  }
}

// Models is default built and never given a list.
TEST(AlwaysWrittenTest, GivenListsWriteEmptyNotNull) {
  // A record filled in code: assigning a list (even an empty one) gives it.
  apitypes::ModelList models;
  // A list never given writes null.
  EXPECT_EQ(recordtest::JSON(models), R"({"items":null})");
  models.Items = std::vector<apitypes::Model>{};
  EXPECT_EQ(recordtest::JSON(models), R"({"items":[]})");
  // SetNull returns the list to the never-given state, so the next steps start from null again.
  models.Items.SetNull();
  models.Items.push_back(apitypes::Model{});
  // Appending an entry to a null list makes it non-null.
  EXPECT_FALSE(models.Items.IsNull());
  // Clearing the entries brings the list back to null.
  models.Items.clear();
  EXPECT_TRUE(models.Items.IsNull());  // entries alone never gave it
}

}  // namespace
