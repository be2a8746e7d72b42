// What `apply` does with each object of a stack: the server's object is
// fetched and compared with the file's entry. Only placements change in
// place (a patch of the fields the platform lets change); every other kind,
// and every other field of a placement, is compared as a subset of the
// server's record (only what the file sets counts) and a difference asks
// for a recreate. Also the secret store that all stack commands share.

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "apitypes/patch_fields.h"
#include "apitypes/serving.h"
#include "client/error.h"
#include "client/idempotency.h"
#include "core/quote.h"
#include "internal/cli/stack/stack.h"
#include "internal/cli/frame/output.h"
#include "wire/json.h"

namespace cli {

// The error a secret store gives when listing secrets answered 404 or 501; describe shows it as
// phase unknown instead of failing.
const core::Error errNoSecretRoute{
    "this control plane does not serve workspace secrets yet (/v1/secrets, HVN-0105) - leave secrets: out of "
    "the stack, or update the control plane"};

// Builds the secret store for a client, by default a workspaceSecrets over the client's secret
// calls. Being a variable, it can be given another store in its place.
std::function<std::shared_ptr<secretStore>(const ::client::Client&)> newSecretStore =
    [](const ::client::Client& c) -> std::shared_ptr<secretStore> { return std::make_shared<workspaceSecrets>(c); };

// Each object gets its own idempotency key, the run's key followed by kind and name: key k with
// placement chat gives k/placement/chat, so a retried create of one object is never taken for
// another's. Without a run key the context passes unchanged.
core::Context objectContext(const core::Context& ctx, std::string_view kind, std::string_view name) {
  const std::string key = ::client::IdempotencyKeyFrom(ctx);
  if (key.empty()) return ctx;
  return ::client::WithIdempotencyKey(ctx, key + "/" + std::string(kind) + "/" + std::string(name));
}

// ---- The secret store ---------------------------------------------------------------------

core::Status workspaceSecrets::route(const core::Context& ctx) {
  // Checked once per store: the first call lists the secrets and keeps the outcome, so every later
  // call, with any context, gets the same answer. 404 and 501 become errNoSecretRoute; any other
  // failure is kept as it came.
  std::call_once(once_, [&] {
    auto listed = c_.ListSecrets(ctx);
    if (listed) return;
    const int status = ::client::StatusCode(listed.error());
    ready_ = (status == 404 || status == 501) ? errNoSecretRoute : listed.error();
  });
  if (ready_) return core::Fail(*ready_);
  return core::Ok();
}

// Not found means false; any other failure of the lookup is passed on.
core::Result<bool> workspaceSecrets::Exists(const core::Context& ctx, std::string_view name) {
  TRY(route(ctx));
  auto secret = c_.GetSecret(ctx, name);
  if (secret) return true;
  if (::client::IsNotFound(secret.error())) return false;
  return core::Fail(secret.error());
}

// Sends the whole data map as the secret's content.
core::Status workspaceSecrets::Put(const core::Context& ctx, std::string_view name,
                                   const std::map<std::string, std::string>& data) {
  TRY(route(ctx));
  apitypes::WorkspaceSecret secret;
  secret.Name = std::string(name);
  secret.Data = data;
  TRY(c_.PutSecret(ctx, secret));
  return core::Ok();
}

// Checks the route first, like every call of the store, then deletes by name.
core::Status workspaceSecrets::Delete(const core::Context& ctx, std::string_view name) {
  TRY(route(ctx));
  return c_.DeleteSecret(ctx, name);
}

// ---- Subset diff --------------------------------------------------------------------------

bool isZeroJSON(const wire::Value& v) {
  // The zero value of a JSON value: null, false, 0, the empty string and array, and an object
  // whose members are all zero, the empty object included. The diff skips such values, so a field
  // the file leaves at zero is never compared.
  switch (v.type()) {
    case wire::Value::Type::Null: return true;
    case wire::Value::Type::Bool: return !v.asBool();
    case wire::Value::Type::Number: return v.asNumber() == 0;
    case wire::Value::Type::String: return v.asString().empty();
    case wire::Value::Type::Array: return v.asArray().empty();
    case wire::Value::Type::Object:
      return std::all_of(v.asObject().begin(), v.asObject().end(),
                         [](const auto& member) { return isZeroJSON(member.second); });
  }
  return false;
}

namespace {

// A side the server's record lacks shows as (unset).
std::string jsonText(const wire::Value* v) { return v == nullptr ? "(unset)" : wire::EncodeValue(*v); }

// Walks the file's value: zero values are skipped, objects are entered member by member with a
// dotted path, and anything else, arrays included, is compared whole with the server's value at
// that path. A file with {"replicas":2} against a server with {"replicas":1} gives "replicas: 1 ->
// 2".
void walkDiff(const std::string& path, const wire::Value& d, const wire::Value* e, std::vector<std::string>& lines) {
  if (isZeroJSON(d)) return;
  if (d.isObject()) {
    for (const auto& [key, child] : d.asObject()) {
      const std::string childPath = path.empty() ? key : path + "." + key;
      walkDiff(childPath, child, e != nullptr ? e->find(key) : nullptr, lines);
    }
    return;
  }
  if (e != nullptr && d == *e) return;
  lines.push_back(path + ": " + jsonText(e) + " -> " + jsonText(&d));
}

// Any record becomes a generic JSON value by encoding it and parsing it back, so every kind
// compares by the same walk; a failure of either step is wrapped with the side it concerns.
core::Result<wire::Value> genericForm(const wire::TypeOps* type, const void* record, std::string_view side) {
  // Invalid UTF-8 is written as U+FFFD; what else fails to encode stops the
  // plan rather than passing for "unchanged".
  auto json = wire::EncodeJSON(type, record, wire::Indent::None);
  if (!json) return core::Fail(core::Error::Wrap("comparing with the server: encoding the " + std::string(side) +
                                                     " record",
                                                 json.error()));
  auto value = wire::ParseValue(*json);
  if (!value) return core::Fail(core::Error::Wrap("comparing with the server: reading back the " +
                                                      std::string(side) + " record",
                                                  value.error()));
  return std::move(*value);
}

}  // namespace

// Lines are sorted so the same differences always read the same.
core::Result<std::vector<std::string>> subsetDiff(const wire::TypeOps* type, const void* desired,
                                                  const void* existing) {
  const wire::Value d = TRY(genericForm(type, desired, "file's"));
  const wire::Value e = TRY(genericForm(type, existing, "server's"));
  std::vector<std::string> lines;
  walkDiff("", d, &e, lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

namespace {

// For kinds without a patch: any difference in what the file sets means needs-recreate with those
// lines, none means unchanged.
template <class T>
core::Status decideFixed(stackObject& obj, const T& desired, const T& existing) {
  std::vector<std::string> lines = TRY(subsetDiff(desired, existing));
  if (!lines.empty()) {
    obj.Action = "needs-recreate";
    obj.Changes = std::move(lines);
  } else {
    obj.Action = "unchanged";
  }
  return core::Ok();
}

// ---- Placement plan -------------------------------------------------------------------------

std::string show(std::string_view text) { return text.empty() ? "(unset)" : std::string(text); }
std::string show(const std::vector<std::string>& items) { return "[" + joinTexts(items, " ") + "]"; }
std::string show(int32_t n) { return std::to_string(n); }

// Order does not count but duplicates do: [a b] equals [b a], while [a a b] does not equal [a b].
bool sameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// Here order counts, as for a command or its arguments.
bool sameList(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

// Two absent times agree; one absent and one present never do.
bool sameTime(const std::optional<core::Time>& a, const std::optional<core::Time>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// A server with no schedule agrees only with a file schedule that has neither start nor end.
bool sameSchedule(const apitypes::Schedule& desired, const std::optional<apitypes::Schedule>& existing) {
  if (!existing) return !desired.StartTime && !desired.EndTime;
  return sameTime(desired.StartTime, existing->StartTime) && sameTime(desired.EndTime, existing->EndTime);
}

// Minute precision in UTC, with a Z added.
std::string minuteUTC(const core::Time& t) { return t.UTC().Format("2006-01-02T15:04") + "Z"; }

// No schedule or no start reads as standing; a missing end reads as ? after the start.
std::string scheduleText(const std::optional<apitypes::Schedule>& s) {
  if (!s || !s->StartTime) return "standing";
  return minuteUTC(*s->StartTime) + ".." + (s->EndTime ? minuteUTC(*s->EndTime) : "?");
}

// Pairs k=v joined by commas inside braces, in the map's own order.
std::string labelText(const wire::FlatMap<std::string, std::string>& labels) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : labels) pairs.push_back(k + "=" + v);
  return "{" + joinTexts(pairs, ",") + "}";
}

// Only the names are shown, so the values of environment variables never reach a change line.
std::string envText(const std::vector<apitypes::EnvVar>& env) {
  std::vector<std::string> names;
  for (const apitypes::EnvVar& e : env) names.push_back(e.Name);
  return "[" + joinTexts(names, " ") + "]";
}

// Order and values both count: the same variables in another order differ.
bool sameEnv(const std::vector<apitypes::EnvVar>& a, const std::vector<apitypes::EnvVar>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Value != b[i].Value) return false;
  }
  return true;
}

// Whether the file's image names what the placement runs. The platform
// resolves a tag at order time: its answer holds the digest in `image` and
// the tag reference in `imageTag` (in some answers the bare tag), so a file
// that orders by that tag is unchanged. A digest in the file compares with
// the digest only.
bool sameImage(const std::string& want, const apitypes::Serving& have) {
  // Examples: file repo/m:v1 against ImageTag repo/m:v1 agrees by the full reference; against a
  // bare ImageTag v1 it agrees when apitypes::ImageRepository of the running image gives repo/m.
  if (want == have.Image) return true;
  if (want.find('@') != std::string::npos || have.ImageTag.empty()) return false;
  if (want == have.ImageTag) return true;
  const bool bareTag = have.ImageTag.find_first_of(":/@") == std::string::npos;
  return bareTag && want == apitypes::ImageRepository(have.Image) + ":" + have.ImageTag;
}

// One change line, as in "replicas: 1 -> 2".
std::string mutableLine(std::string_view field, const std::string& before, const std::string& after) {
  return std::string(field) + ": " + before + " -> " + after;
}

// The rules of a field that changes in place, by its type: whether the file
// sets it (`fileSets`), whether the two sides agree (`same`), one side of its
// change line (`show`) and the value the patch sends (`patchValue`).
bool fileSets(std::string_view text) { return !text.empty(); }
// Zero counts as unset, so a file cannot ask for a patched number to become 0.
bool fileSets(int32_t n) { return n != 0; }
bool fileSets(const std::vector<std::string>& items) { return !items.empty(); }
bool fileSets(const wire::HeapOptional<apitypes::Schedule>& s) { return s.has_value(); }
// Always: a file without labels still sets the stack's own.
bool fileSets(const wire::FlatMap<std::string, std::string>&) { return true; }

// Plain equality by default; string lists compare as sets and a schedule by sameSchedule.
template <class T>
bool same(const T& desired, const T& existing) {
  return desired == existing;
}
bool same(const std::vector<std::string>& desired, const std::vector<std::string>& existing) {
  return sameSet(desired, existing);
}
bool same(const wire::HeapOptional<apitypes::Schedule>& desired, const wire::HeapOptional<apitypes::Schedule>& existing) {
  // Dereferenced without a check: planPlacement calls same only after fileSets found the schedule
  // present.
  return sameSchedule(*desired, existing);
}

std::string show(const wire::HeapOptional<apitypes::Schedule>& s) { return scheduleText(s); }
std::string show(const wire::FlatMap<std::string, std::string>& labels) { return labelText(labels); }
std::string show(const std::vector<apitypes::EnvVar>& env) { return envText(env); }

template <class T>
T patchValue(const T& value) {
  return value;
}
// The patch takes a plain schedule and a std::map of labels, built from the record's own forms.
apitypes::Schedule patchValue(const wire::HeapOptional<apitypes::Schedule>& s) {
  return apitypes::Schedule{s->StartTime, s->EndTime};
}
std::map<std::string, std::string> patchValue(const wire::FlatMap<std::string, std::string>& labels) {
  return {labels.begin(), labels.end()};
}

// Resets a field to its default, which the subset diff then skips as zero.
template <class T>
void clear(T& value) {
  value = T();
}

// Whether a serving field of the file differs from the server's. The image
// counts when the file names one; a list when the file gives it, an empty
// one included.
bool servingDiffers(std::string apitypes::Serving::*member, const apitypes::Serving& want,
                    const apitypes::Serving& have, const servingListsGiven&) {
  // A string field counts only when the file names one, and is compared with the running image by
  // sameImage.
  const std::string& image = want.*member;
  return !image.empty() && !sameImage(image, have);
}
bool servingDiffers(std::vector<std::string> apitypes::Serving::*member, const apitypes::Serving& want,
                    const apitypes::Serving& have, const servingListsGiven& given) {
  // Command and Args count only when the file gave them; any other list member never counts.
  const bool listGiven = member == &apitypes::Serving::Command ? given.command
                         : member == &apitypes::Serving::Args  ? given.args
                                                               : false;
  return listGiven && !sameList(want.*member, have.*member);
}
// Answers leave an empty env list out: an absent list and an empty one are
// the same, and equal a file's empty list.
bool servingDiffers(std::vector<apitypes::EnvVar> apitypes::Serving::*member, const apitypes::Serving& want,
                    const apitypes::Serving& have, const servingListsGiven& given) {
  return given.env && !sameEnv(want.*member, have.*member);
}

}  // namespace

// Patchable fields that the file sets and that differ from the served value go into a
// PlacementPatch, one change line each; serving fields go into a ServingPatch the same way. All
// other fields are then compared as a subset, and a difference there wins: needs-recreate, with
// the patch dropped. Otherwise the object is update with the patch, or unchanged.
core::Status planPlacement(stackObject& obj, const apitypes::Placement& desired, const servingListsGiven& given,
                           const apitypes::Placement& existing) {
  apitypes::PlacementPatch patch;
  std::vector<std::string> lines;
  apitypes::ForEachField(apitypes::kPlacementPatchFields, [&](const auto& field) {
    const auto& want = desired.*field.inRecord;
    if (!fileSets(want)) return;
    const auto have = field.servedValue(existing);
    if (same(want, have)) return;
    patch.*field.inPatch = patchValue(want);
    lines.push_back(mutableLine(field.name, show(have), show(want)));
  });
  if (desired.Serving) {
    const apitypes::Serving& want = *desired.Serving;
    // A server record without serving is compared as an empty Serving.
    const apitypes::Serving have = existing.Serving.value_or(apitypes::Serving{});
    apitypes::ServingPatch serving;
    bool servingChanged = false;
    apitypes::ForEachField(apitypes::kServingPatchFields, [&](const auto& field) {
      if (!servingDiffers(field.inRecord, want, have, given)) return;
      serving.*field.inPatch = want.*field.inRecord;
      servingChanged = true;
      lines.push_back(mutableLine(field.name, show(have.*field.inRecord), show(want.*field.inRecord)));
    });
    // The serving part joins the patch only when at least one of its fields changed.
    if (servingChanged) patch.Serving = std::move(serving);
  }

  // The fixed fields: what the table changes in place is cleared, and so
  // are the fields that only a create sends.
  apitypes::Placement fixed = desired;
  // Clearing makes these fields zero, so the subset diff skips them and reports only what a
  // recreate would change.
  apitypes::ForEachField(apitypes::kPlacementPatchFields, [&](const auto& field) { clear(fixed.*field.inRecord); });
  fixed.WaitForCapacity = false;
  fixed.GPUClass.clear();
  fixed.Units = 0;
  if (fixed.Serving) {
    apitypes::ForEachField(apitypes::kServingPatchFields, [&](const auto& field) { clear((*fixed.Serving).*field.inRecord); });
  }
  std::vector<std::string> fixedLines = TRY(subsetDiff(fixed, existing));
  if (!fixedLines.empty()) {
    obj.Action = "needs-recreate";
    obj.Changes = std::move(fixedLines);
    obj.Patch.reset();
  } else if (!lines.empty()) {
    obj.Action = "update";
    obj.Changes = std::move(lines);
    obj.Patch = std::move(patch);
  } else {
    obj.Action = "unchanged";
  }
  return core::Ok();
}

// ---- Per-kind planning ----------------------------------------------------------------------

namespace {

// The first entry of that name, or null when none has it.
template <class Entry>
const Entry* entryNamed(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

// A fetched object, or nullopt when the server has none of that name.
template <class T>
core::Result<std::optional<T>> fetch(core::Result<T> got) {
  if (got) return std::optional<T>(std::move(*got));
  if (::client::IsNotFound(got.error())) return std::optional<T>();
  return core::Fail(std::move(got).error());
}

// The step of a create that does not use the answer.
template <class T, class Create>
std::function<core::Status(const core::Context&)> createStep(const stackObject& obj, T record, Create create) {
  // The step copies kind, name and record, so it runs later without the stackObject; it sends the
  // object's own idempotency key and drops the created record.
  return [kind = obj.Kind, name = obj.Name, record = std::move(record), create](const core::Context& ctx) {
    auto created = create(objectContext(ctx, kind, name), record);
    if (!created) return core::Status(core::Fail(std::move(created).error()));
    return core::Ok();
  };
}

// Plans a kind that cannot change in place: created when missing,
// compared as a subset when present.
template <class T, class Get, class Create>
core::Status planFixedKind(stackObject& obj, const T& entry, Get get, Create create) {
  // The file's entry is the shown form whether the object exists or not.
  obj.setRendered(entry);
  std::optional<T> existing = TRY(fetch(get(obj.Name)));
  if (!existing) {
    obj.Action = "create";
    obj.run = createStep(obj, entry, create);
    return core::Ok();
  }
  return decideFixed(obj, entry, *existing);
}

// The stack label comes first and the file's labels are laid over it, so a file's own stack label
// wins: labels {stack: other} keep other.
apitypes::Placement withStackLabel(apitypes::Placement p, const std::string& stack) {
  wire::FlatMap<std::string, std::string> labels{{"stack", stack}};
  for (const auto& [k, v] : p.Labels) labels.insert_or_assign(k, v);
  p.Labels = std::move(labels);
  return p;
}

}  // namespace

// Dispatches by kind; a name the stack file has no entry for, or a kind not listed here, leaves
// the object without an action.
core::Status stackRun::planOne(const core::Context& ctx, stackObject& obj, bool dryRun) const {
  const ::client::Client& cl = c;
  if (obj.Kind == "secret") {
    const stackSecret* entry = entryNamed(st.Secrets, obj.Name);
    if (entry == nullptr) return core::Ok();
    // The key defaults to the variable's name: fromEnv API_TOKEN with no key stores under
    // API_TOKEN.
    const std::string key = entry->Key.empty() ? entry->FromEnv : entry->Key;
    obj.setRendered(std::map<std::string, std::string>{
        {"name", entry->Name}, {"key", key}, {"value", "(from " + entry->FromEnv + ", not shown)"}});
    // A secret that exists is left alone; its values are never read back to compare.
    if (TRY(secrets->Exists(ctx, obj.Name))) {
      obj.Action = "unchanged";
      obj.Changes = {"exists - values are not compared (delete and apply to change one)"};
      return core::Ok();
    }
    obj.Action = "create";
    // The step reads the variable when it runs; an unset variable stores an empty value.
    obj.run = [store = secrets, name = obj.Name, key, var = entry->FromEnv,
               lookup = lookup](const core::Context& stepCtx) -> core::Status {
      // The value is read only here, so that no plan, shown form or printout holds it.
      return store->Put(stepCtx, name, {{key, lookup(var).value_or("")}});
    };
    return core::Ok();
  }
  if (obj.Kind == "credential") {
    const apitypes::StorageCredential* entry = entryNamed(st.Credentials, obj.Name);
    if (entry == nullptr) return core::Ok();
    // The shown form masks both secret fields; the compared form clears them so the subset diff
    // skips them.
    apitypes::StorageCredential shown = *entry;
    if (!shown.Token.empty()) shown.Token = "(set, not shown)";
    if (!shown.SecretAccessKey.empty()) shown.SecretAccessKey = "(set, not shown)";
    obj.setRendered(shown);
    std::optional<apitypes::StorageCredential> existing =
        TRY(fetch(cl.GetCredential(ctx, obj.Name)));
    if (!existing) {
      obj.Action = "create";
      obj.run = createStep(obj, *entry, [cl](const core::Context& x, const apitypes::StorageCredential& r) {
        return cl.CreateCredential(x, r);
      });
      return core::Ok();
    }
    apitypes::StorageCredential compared = *entry;
    compared.Token.clear();
    compared.SecretAccessKey.clear();
    return decideFixed(obj, compared, *existing);
  }
  if (obj.Kind == "modelStore") {
    const apitypes::ModelStore* entry = entryNamed(st.ModelStores, obj.Name);
    if (entry == nullptr) return core::Ok();
    return planFixedKind(
        obj, *entry, [&](const std::string& n) { return cl.GetModelStore(ctx, n); },
        [cl](const core::Context& x, const apitypes::ModelStore& r) { return cl.CreateModelStore(x, r); });
  }
  if (obj.Kind == "placement") {
    const apitypes::Placement* entry = entryNamed(st.Placements, obj.Name);
    if (entry == nullptr) return core::Ok();
    // servingLists runs parallel to Placements, so the entry's index finds what the file gave for
    // its serving lists; an index past its end means nothing was given.
    const size_t index = static_cast<size_t>(entry - st.Placements.data());
    const servingListsGiven given = index < st.servingLists.size() ? st.servingLists[index] : servingListsGiven{};
    // The stack label is part of the desired record, so it is compared like any label the file
    // sets.
    apitypes::Placement desired = withStackLabel(*entry, st.Name);
    std::optional<apitypes::Placement> existing = TRY(fetch(cl.GetPlacement(ctx, obj.Name)));
    if (existing) {
      TRY(planPlacement(obj, desired, given, *existing));
      // Only an update gets a step here, one that sends the planned patch.
      if (obj.Action == "update") {
        obj.run = [cl, name = obj.Name, patch = *obj.Patch](const core::Context& x) -> core::Status {
          TRY(cl.UpdatePlacement(x, name, patch));
          return core::Ok();
        };
      }
      return core::Ok();
    }
    obj.setRendered(desired);
    obj.Action = "create";
    // With dryRun the server checks the new placement first; a refusal is recorded as the object's
    // problem instead of stopping the plan.
    if (dryRun) {
      if (auto checked = cl.DryRunPlacement(objectContext(ctx, obj.Kind, obj.Name), desired); !checked) {
        obj.Problem = checked.error().message();
      }
    }
    obj.run = createStep(obj, std::move(desired), [cl](const core::Context& x, const apitypes::Placement& r) {
      return cl.CreatePlacement(x, r);
    });
    return core::Ok();
  }
  if (obj.Kind == "adapter") {
    const apitypes::Adapter* entry = entryNamed(st.Adapters, obj.Name);
    if (entry == nullptr) return core::Ok();
    return planFixedKind(
        obj, *entry, [&](const std::string& n) { return cl.GetAdapter(ctx, n); },
        [cl](const core::Context& x, const apitypes::Adapter& r) { return cl.CreateAdapter(x, r); });
  }
  if (obj.Kind == "agent") {
    const apitypes::Agent* entry = entryNamed(st.Agents, obj.Name);
    if (entry == nullptr) return core::Ok();
    return planFixedKind(
        obj, *entry, [&](const std::string& n) { return cl.GetAgent(ctx, n); },
        [cl](const core::Context& x, const apitypes::Agent& r) { return cl.CreateAgent(x, r); });
  }
  return core::Ok();
}

}  // namespace cli
