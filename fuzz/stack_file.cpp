// Stack files as `apply`, `delete` and `describe` load them: the input is a
// variables file and a stack file, split at the first NUL byte (no NUL: only
// a stack file). Both are read, the stack rendered with the variables,
// decoded strictly and checked, as the commands do before any request.
//
// Properties: reading never crashes; rendering with a lookup that knows every
// name never fails; a stack that loads has a valid name and non-empty names
// unique within each kind, one object per entry, and every entry compares
// equal to itself (the comparison of `apply` finds no change).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/cli/stack/stack.h"

namespace {

template <class Entry>
void CheckKind(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  for (const Entry& e : entries) {
    fuzz::Check(!e.Name.empty(), "an entry without a name passed");
    fuzz::Check(names.insert(e.Name).second, "a name twice passed", e.Name);
  }
}

template <class Record>
void CheckSelfCompare(const std::vector<Record>& entries) {
  for (const Record& r : entries) {
    auto lines = cli::subsetDiff(r, r);
    if (!lines) continue;  // a value without a JSON form: a planning error, never "unchanged"
    if (!lines->empty()) fuzz::Fail("an entry differs from itself", lines->front(), {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view envText = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view stackText = nul == std::string_view::npos ? input : input.substr(nul + 1);

  std::map<std::string, std::string> vars;
  if (auto parsed = cli::parseDotEnv("fuzz.env", envText)) vars = std::move(*parsed);
  const cli::varLookup lookup = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };

  const cli::varLookup everything = [](std::string_view) -> std::optional<std::string> { return "v"; };
  auto rendered = cli::renderStackVars("fuzz.yaml", stackText, everything);
  fuzz::Check(rendered.has_value(), "rendering failed with every variable set",
              rendered ? "" : rendered.error().message());

  auto st = cli::decodeStack("fuzz.yaml", stackText, lookup);
  if (!st) return 0;
  fuzz::Check(!st->Name.empty() && st->Name.size() <= 63, "a stack name outside the label rule passed", st->Name);
  fuzz::Check(st->Reservations.empty(), "reservations passed");
  fuzz::Check(st->servingLists.size() == st->Placements.size(), "serving lists not one per placement");
  CheckKind(st->Secrets);
  CheckKind(st->Credentials);
  CheckKind(st->ModelStores);
  CheckKind(st->Placements);
  CheckKind(st->Adapters);
  CheckKind(st->Agents);
  CheckSelfCompare(st->Credentials);
  CheckSelfCompare(st->ModelStores);
  CheckSelfCompare(st->Placements);
  CheckSelfCompare(st->Adapters);
  CheckSelfCompare(st->Agents);
  return 0;
}
