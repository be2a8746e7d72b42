/*
 * Keeps one demo tenant's records in memory and answers its /v1/ routes with status codes, JSON
 * bodies, error records and log streams. A Tenant is built with a clock function and settings and
 * seeds a consistent set of records. From then on, Serve picks a handler by the second path
 * segment, while CancelBatch is reached apart from Serve. The handlers share the record vectors,
 * the history list, the stored secret values and the counters, and read the clock through now_ on
 * each call. LogLine and LogAnswer build log text from line numbers tied to clock time, so equal
 * clock readings and queries give equal logs.
 */
#include "tests/fakes/demo_tenant.h"

// Implementation details: one method per group of families takes the
// segments of a /v1/ path and answers, or returns nullopt when the path is
// not one of its own. Records move on with the demo's clock when they are
// read (a training job runs for a minute after it is submitted, an import
// takes a few seconds), so a test with a fixed clock sees fixed phases.
// Secret values, credential secrets and new keys are kept or made here and
// never appear in an answer that lists or shows a record.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "apitypes/usage.h"
#include "apitypes/workspace.h"
#include "core/digest.h"
#include "tests/fakes/demo_common.h"
#include "wire/json.h"

namespace fakes::demo {
namespace {

using std::chrono::seconds;

// A training job waits for its card this long, then trains until kTrainEnd.
constexpr auto kTrainStart = seconds(5);
// Both bounds are measured from CreatedAt, not from each other: the run phase lasts kTrainEnd -
// kTrainStart, 55 seconds, and RefreshJob divides the age past kTrainStart by that span to get
// progress.
constexpr auto kTrainEnd = seconds(60);
// An import or a registration takes this long to become Ready.
constexpr auto kImport = seconds(6);
// A new adapter validates and converts for this long before it is Live.
constexpr auto kAdapterReady = seconds(8);

// The subject stamped as owner on every record the tenant makes or seeds, as actor of each history
// event, and in the message of a cancelled training job.
constexpr const char* kSubject = "dana@acme.example";
// The address the allowlist sees the demo's user call from (the office's
// egress, as a platform behind a gateway would see it).
constexpr const char* kCaller = "203.0.113.7";

std::optional<uint32_t> IPv4(std::string_view text) {
  uint32_t out = 0;
  int parts = 0;
  while (parts < 4) {
    size_t i = 0;
    uint32_t v = 0;
    while (i < text.size() && i < 3 && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
    if (i == 0 || v > 255) return std::nullopt;
    out = (out << 8) | v;
    text.remove_prefix(i);
    if (++parts < 4) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return text.empty() ? std::optional<uint32_t>(out) : std::nullopt;
}

// Whether the IPv4 range "a.b.c.d/n" holds the address `ip`.
bool Holds(std::string_view range, std::string_view ip) {
  // Without a slash, the whole text is one address: bits is 32 and the mask keeps every bit, so
  // only an exact match holds.
  const size_t slash = range.find('/');
  auto net = IPv4(range.substr(0, slash));
  auto addr = IPv4(ip);
  const int bits = slash == std::string_view::npos ? 32 : std::atoi(std::string(range.substr(slash + 1)).c_str());
  if (!net || !addr || bits < 0 || bits > 32) return false;
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (*net & mask) == (*addr & mask);
}

// The first n lowercase hex digits of the SHA-256 of seed, so the same seed always gives the same
// text. substr caps at the digest's 64 digits when n is larger.
std::string Hex(std::string_view seed, size_t n) { return core::HexLower(core::Sha256(seed)).substr(0, n); }

// Records carry this short digest in place of a secret, so answers can show which secret is meant
// without showing the secret itself.
std::string Fingerprint(std::string_view secret) { return "sha256:" + Hex(secret, 16); }

// Formats one number with a printf format such as "%.2f". snprintf cuts a result longer than the
// 32-byte buffer rather than writing past it.
std::string Decimal(double value, const char* format) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Returns a pointer into items, or nullptr, and the first match wins when names repeat. The
// pointer is only good until items grows or shrinks, since push_back or erase may move or drop the
// element.
template <class T>
T* FindByName(std::vector<T>& items, const std::string& name) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& x) { return x.Name == name; });
  return it == items.end() ? nullptr : &*it;
}

// Removes only the first item with that name; the bool lets callers answer 404 when nothing was
// there.
template <class T>
bool EraseByName(std::vector<T>& items, const std::string& name) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& x) { return x.Name == name; });
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

// A 400 answer with one field detail whose reason is always "required", also where the message
// asks for a form rather than presence, as for a domain host.
Answer Invalid(std::string what, std::string field, std::string message) {
  return ErrorAnswer(400, "invalid " + what, "invalid", {{.Field = std::move(field), .Reason = "required",
                                                         .Message = std::move(message)}});
}

// A 409 for a name already taken: Exists("model", "x") gives the message model "x" exists, with
// code "exists".
Answer Exists(std::string_view what, std::string_view name) {
  return ErrorAnswer(409, std::string(what) + " \"" + std::string(name) + "\" exists", "exists");
}

template <class T>
std::optional<Answer> Decode(const std::string& body, T& out) {
  // Returns nullopt on success so callers can write if (auto bad = Decode(...)) return bad; a
  // parse failure becomes a 400 carrying the decoder's message.
  if (auto st = wire::FromJSON(body, out); !st) return ErrorAnswer(400, st.error().message(), "invalid");
  return std::nullopt;
}

// Adds `row` to the row of `rows` in its group (`same`) with `add`, or
// appends it as a group of its own.
template <class Rows, class Row, class Same, class Add>
void GroupInto(Rows& rows, const Row& row, Same same, Add add) {
  // The search is linear, so rows keep the order in which their groups first appeared, and each
  // group holds one row whose sums grow with every add.
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& o) { return same(o, row); });
  if (it == rows.end()) {
    rows.push_back(row);
  } else {
    add(*it, row);
  }
}

// Builds the resource document a dry run shows, with a fixed apiVersion and namespace. Only the
// spec fields the caller passes appear; a training job's dry run, for example, shows baseModel,
// flavor and timeout.
wire::Value Manifest(std::string kind, std::string name, wire::Value::Object spec) {
  return wire::Value(wire::Value::Object{
      {"apiVersion", "halvon.ai/v1"},
      {"kind", std::move(kind)},
      {"metadata", wire::Value::Object{{"name", std::move(name)}, {"namespace", "tenant-acme"}}},
      {"spec", std::move(spec)},
  });
}

}  // namespace

// ---- log lines ----------------------------------------------------------------------

std::string LogLine(std::string_view kind, int64_t number, const core::Time& at) {
  // Each line is a pure function of kind, number and at: the same number always gives the same
  // level, source file and figures, so two reads of one moment agree.
  const std::string stamp = at.UTC().Format("01-02 15:04:05");
  // Multiplying by a large odd constant and folding the high bits down scatters neighbouring
  // numbers, so r serves as per-line jitter; each figure takes r modulo its own range.
  uint64_t r = static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull;
  r ^= r >> 29;
  // Trainer lines report step number*10 and a loss of 2.2 / (1 + number/40) plus up to 0.049 of
  // jitter, so number 40 gives about 1.10. Every line with number % 17 == 16 (16, 33, 50, ...) is
  // a clipping warning instead.
  if (kind == "trainer") {
    const int step = static_cast<int>(number * 10);
    if (number % 17 == 16) {
      return "WARNING " + stamp + " [trainer.py:412] gradient norm " + Decimal(4.0 + (r % 300) / 100.0, "%.2f") +
             " clipped to 1.0";
    }
    return "INFO " + stamp + " [trainer.py:388] step " + std::to_string(step) + " loss " +
           Decimal(2.2 / (1.0 + number / 40.0) + (r % 50) / 1000.0, "%.4f") + " lr 1.0e-04 " +
           std::to_string(900 + r % 200) + " tokens/s";
  }
  // Any kind other than "trainer" gets serving lines, chosen by number % 13. A remainder of 3
  // gives a throughput summary and 7 a preemption warning. A remainder of 11 gives an error only
  // when number % 26 == 11 (11 and 37, not 24); every other number gives an access line.
  switch (number % 13) {
    case 3:
      return "INFO " + stamp + " [loggers.py:118] Engine 000: Avg prompt throughput: " +
             Decimal(300 + (r % 4000) / 10.0, "%.1f") + " tokens/s, Avg generation throughput: " +
             Decimal(60 + (r % 900) / 10.0, "%.1f") + " tokens/s, Running: " + std::to_string(r % 6) +
             " reqs, Waiting: 0 reqs, GPU KV cache usage: " + Decimal((r % 600) / 10.0, "%.1f") + "%";
    case 7:
      return "WARNING " + stamp + " [scheduler.py:1520] Sequence group " + std::to_string(number % 97) +
             " is preempted by PreemptionMode.RECOMPUTE because there is not enough KV cache space";
    case 11:
      if (number % 26 == 11) {
        return "ERROR " + stamp + " [serving_chat.py:211] request rejected: prompt of " +
               std::to_string(33000 + r % 9000) + " tokens exceeds the context of 32768";
      }
      // Numbers with remainder 11 that are not errors share the access line of the default case.
      [[fallthrough]];
    default:
      return "INFO " + stamp + " [api_server.py:1023] 10.0.3." + std::to_string(10 + r % 40) + ":" +
             std::to_string(40000 + r % 20000) + " - \"POST /v1/chat/completions HTTP/1.1\" 200 OK (" +
             std::to_string(120 + r % 2400) + " ms)";
  }
}

// Answers a log read. source is "pod/container" and goes back in a header together with window.
// windowLines caps how many past lines are shown, and live is what allows follow. origin is the
// moment numbering starts, and followSeconds is how many one-second lines follow appends.
Answer LogAnswer(std::string_view kind, const core::QueryValues& q, const core::Time& now, std::string source,
                 std::string window, int windowLines, bool live, std::optional<core::Time> origin,
                 int followSeconds) {
  const bool stamps = First(q, "timestamps") == "true";
  // follow is honoured only for live sources; a finished run answers its kept lines once and ends.
  const bool follow = First(q, "follow") == "true" && live;
  const int tail = IntOr(First(q, "tail"), 0);
  // No container of the demo has restarted, so none has a previous run.
  if (First(q, "previous") == "true") {
    // source is split at its first slash for the message. Without a slash, substr(npos + 1) wraps
    // to substr(0), so both the container and the pod name show the whole source.
    const size_t slash = source.find('/');
    return ErrorAnswer(400, "previous terminated container \"" + source.substr(slash + 1) + "\" in pod \"" +
                                source.substr(0, slash) + "\" not found", "invalid");
  }
  // Lines at or after sinceTime, and no older than `since`.
  std::optional<core::Time> since;
  if (const std::string text = First(q, "sinceTime"); !text.empty()) {
    auto t = core::Time::ParseRFC3339(text);
    if (!t) return ErrorAnswer(400, "sinceTime: " + t.error().message(), "invalid");
    since = *t;
  }
  // A since that is not a positive duration is refused. When both since and sinceTime are given,
  // the later start wins: sinceTime ten minutes ago together with since=5m keeps only the last
  // five minutes.
  if (const std::string text = First(q, "since"); !text.empty()) {
    const double seconds = DurationSeconds(text);
    if (seconds <= 0) return ErrorAnswer(400, "since: \"" + text + "\" is no positive duration (15m0s)", "invalid");
    const core::Time from = now.Add(-std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    if (!since || from > *since) since = from;
  }
  // Lines are two seconds apart up to now, numbered by their time so that
  // two reads of the same moment agree.
  const int64_t last = now.Unix() / 2;
  // With an origin, numbering starts just after it, so lines from before the run began are never
  // shown, and the first line of the run reaches LogLine as number 0. Without an origin, numbering
  // starts at 0.
  const int64_t first = origin ? origin->Unix() / 2 + 1 : 0;
  auto render = [&](int64_t number, const core::Time& at) {
    return (stamps ? at.UTC().FormatRFC3339Nano() + " " : std::string()) + LogLine(kind, number - first, at) + "\n";
  };
  std::vector<std::string> lines;
  for (int64_t n = std::max(first, last - windowLines + 1); n <= last; ++n) {
    // The millisecond part, (n*7919) % 1000, differs from line to line but is fixed per n, so
    // timestamps look uneven yet repeat across reads.
    const core::Time at = core::Time::FromUnix(n * 2, static_cast<int32_t>((n * 7919) % 1000) * 1000000);
    if (since && at < *since) continue;
    lines.push_back(render(n, at));
  }
  if (tail > 0 && lines.size() > static_cast<size_t>(tail)) lines.erase(lines.begin(), lines.end() - tail);

  Answer a;
  a.status = 200;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"X-Halvon-Log-Source", std::move(source)},
               {"X-Halvon-Log-Window", std::move(window)}};
  // All past lines go out as one immediate chunk. Follow adds one chunk per second, each a single
  // line numbered on from last and stamped i seconds after now.
  a.kind = Answer::Kind::Stream;
  std::string head;
  for (const auto& l : lines) head += l;
  if (!head.empty()) a.chunks.push_back({.delay = std::chrono::milliseconds(0), .bytes = std::move(head)});
  if (follow) {
    for (int i = 1; i <= followSeconds; ++i) {
      const core::Time at = now.Add(std::chrono::seconds(i));
      a.chunks.push_back({.delay = std::chrono::milliseconds(1000), .bytes = render(last + i, at)});
    }
  }
  // The answer always has at least one chunk, even when no line matched and follow is off.
  if (a.chunks.empty()) a.chunks.push_back({.delay = std::chrono::milliseconds(0), .bytes = ""});
  return a;
}

// ---- state ----------------------------------------------------------------------------

Tenant::Tenant(std::function<core::Time()> now, TenantSettings settings)
    : now_(std::move(now)), settings_(std::move(settings)) {
  // Seeding reads now_, so the ages of the seeded records depend on the clock at construction.
  Seed();
}

// Appends a history event stamped with now_ and the fixed demo actor. Generation counts events per
// kind and name: a second event for Adapter/x gets 2, while TrainingRun/x counts on its own. The
// list keeps the newest 1000 events by dropping the oldest.
void Tenant::Record(std::string verb, std::string kind, std::string name, std::string phase, std::string requestID) {
  apitypes::HistoryEvent e;
  e.At = now_();
  e.ActorKind = "user";
  e.ActorSubject = kSubject;
  e.ActorIP = "127.0.0.1";
  e.UserAgent = "halvon-ai";
  e.Verb = std::move(verb);
  e.Kind = std::move(kind);
  e.Name = std::move(name);
  e.Tenant = "acme";
  e.Generation = ++generations_[e.Kind + "/" + e.Name];
  e.Phase = std::move(phase);
  e.Diff = wire::RawJSON{};
  e.Result = "success";
  e.RequestID = std::move(requestID);
  history_.push_back(std::move(e));
  if (history_.size() > 1000) history_.erase(history_.begin());
}

// Derives a job's status from its age alone, so any number of calls at one clock reading give the
// same result. Jobs without a status or creation time, and jobs already Succeeded or Failed
// (cancelled ones included), are left as they are.
void Tenant::RefreshJob(apitypes::TrainingJob& job) {
  if (!job.Status || !job.CreatedAt) return;
  apitypes::TrainingJobStatus& s = *job.Status;
  if (s.Phase == "Succeeded" || s.Phase == "Failed") return;
  const auto age = now_().Sub(*job.CreatedAt);
  // Epochs default to 3 when the training parameters are absent or name none.
  const int epochs = job.Training && job.Training->Epochs > 0 ? job.Training->Epochs : 3;
  if (age < kTrainStart) {
    s.Phase = "Pending";
    s.Message = "waiting for a card";
    return;
  }
  // StartedAt and the first attempt are filled only once and from CreatedAt, so later reads keep
  // the same values.
  if (s.StartedAt.empty()) s.StartedAt = job.CreatedAt->Add(kTrainStart).UTC().FormatRFC3339();
  if (s.Attempts.empty()) {
    s.Attempts.push_back({.Pod = job.Name + "-trainer-0", .Node = "gpu-node-07", .StartedAt = s.StartedAt,
                          .FinishedAt = "", .Outcome = "", .ExitCode = std::nullopt, .Reason = ""});
  }
  // share is the part of the 55-second run that has passed, capped at 1. At age 32.5 s it is 0.5,
  // which gives epoch min(3, 1 + 1) = 2 of 3 and loss 2.3 - 0.75 = 1.550.
  const double share = std::min(1.0, std::chrono::duration<double>(age - kTrainStart).count() /
                                         std::chrono::duration<double>(kTrainEnd - kTrainStart).count());
  s.Progress = apitypes::TrainingProgress{.Epoch = std::min(epochs, 1 + static_cast<int>(share * epochs)),
                                          .Epochs = epochs, .Loss = Decimal(2.3 - 1.5 * share, "%.3f")};
  if (age < kTrainEnd) {
    s.Phase = "Running";
    s.Message = "training epoch " + std::to_string(s.Progress->Epoch) + " of " + std::to_string(epochs);
    return;
  }
  // All end times use CreatedAt + kTrainEnd rather than now, so a job read late still reports
  // finishing 60 seconds after submission.
  const core::Time done = job.CreatedAt->Add(kTrainEnd);
  s.Phase = "Succeeded";
  s.Message = "adapter published";
  s.FinishedAt = done.UTC().FormatRFC3339();
  s.Attempts.back().FinishedAt = s.FinishedAt;
  s.Attempts.back().Outcome = "Succeeded";
  s.Attempts.back().ExitCode = 0;
  // Bucket and key fall back to "training-output" and the job name. The artifact digest comes from
  // the job name, so it is the same on every read.
  const std::string bucket = job.Output.Bucket.empty() ? "training-output" : job.Output.Bucket;
  const std::string key = (job.Output.Key.empty() ? job.Name : job.Output.Key) + "/adapter.tar";
  s.Artifact = apitypes::TrainingArtifact{.S3 = {.Bucket = bucket, .Key = key, .Endpoint = ""},
                                          .SHA256 = Hex(job.Name + "/artifact", 64)};
  // Without publish settings, the run publishes to "datastore" under adapters/<job name>.
  const std::string store = job.Publish ? job.Publish->Primary.Store : "datastore";
  const std::string path = job.Publish ? job.Publish->Primary.Path : "adapters/" + job.Name;
  apitypes::PublishResult published{.Store = store, .Path = path, .State = "Published", .Revision = "r1",
                                    .Reason = "", .Message = "", .PublishedAt = done};
  s.Publication = apitypes::TrainingPublication{.RequestedStore = store, .UsedFallback = false, .Reason = "",
                                                .Primary = published, .Fallback = std::nullopt,
                                                .Model = job.Name, .Files = 3, .Bytes = 134217728,
                                                .Digest = "sha256:" + Hex(job.Name + "/artifact", 64)};
  // The finished run registers a model of the same name once; later reads find it and add nothing.
  // This push may move elements of models_, so no pointer into models_ may be held across a call
  // to RefreshJob.
  if (FindByName(models_, job.Name) == nullptr) {
    apitypes::RegisteredModel m;
    m.Name = job.Name;
    m.Ref = "own/" + job.Name;
    m.Mode = "adapter";
    m.Origin = "training:" + job.Name;
    m.Store = store;
    m.Path = path;
    m.Visibility = "private";
    m.Owner = kSubject;
    m.Phase = "Ready";
    m.Revision = "r1";
    m.Format = "safetensors";
    m.SizeBytes = 134217728;
    m.FileCount = 3;
    m.CreatedAt = done;
    m.ReadyAt = done;
    m.TrainingJob = job.Name;
    m.Publications = {published};
    models_.push_back(std::move(m));
  }
}

// Only Importing and Verifying models advance, and both become Ready once kImport has passed since
// CreatedAt.
void Tenant::RefreshModel(apitypes::RegisteredModel& m) {
  if (m.Phase != "Importing" && m.Phase != "Verifying") return;
  if (!m.CreatedAt) return;
  const auto age = now_().Sub(*m.CreatedAt);
  if (age >= kImport) {
    m.Phase = "Ready";
    m.Message = "";
    m.ImportedBytes = m.SizeBytes;
    m.ReadyAt = m.CreatedAt->Add(kImport);
    // A revision already set is kept. Otherwise it becomes the requested one, or "main" when none
    // was asked, and the single revision entry records it as cached.
    if (m.Revision.empty()) m.Revision = m.RequestedRevision.empty() ? "main" : m.RequestedRevision;
    m.Revisions = {{.Revision = m.Revision, .Requested = m.RequestedRevision, .Digest = "sha256:" + Hex(m.Name, 64),
                    .SizeBytes = m.SizeBytes, .FileCount = m.FileCount, .Cached = true, .ReadyAt = m.ReadyAt}};
  } else if (m.Phase == "Importing") {
    m.ImportedBytes = m.SizeBytes * std::chrono::duration_cast<std::chrono::milliseconds>(age).count() /
                      std::chrono::duration_cast<std::chrono::milliseconds>(kImport).count();
    m.Message = "copying files";
  }
}

// Live is final; any other phase is recomputed from age. Under 4 s the phase is Validating and
// from 4 to 8 s Converting. After that it is Live when a placement is named, with alias
// "placement:name" such as "chat:support-lora", and AwaitingDeploy otherwise. AwaitingDeploy stays
// as long as PlacementRef is empty.
void Tenant::RefreshAdapter(apitypes::Adapter& a) {
  if (!a.Status || a.Status->Phase == "Live" || !a.CreatedAt) return;
  const auto age = now_().Sub(*a.CreatedAt);
  if (age >= kAdapterReady) {
    a.Status->Phase = a.PlacementRef.empty() ? "AwaitingDeploy" : "Live";
    a.Status->Message = a.PlacementRef.empty() ? "attach it to a placement to serve it" : "";
    if (!a.PlacementRef.empty()) a.Status->Alias = a.PlacementRef + ":" + a.Name;
  } else {
    a.Status->Phase = age >= kAdapterReady / 2 ? "Converting" : "Validating";
  }
}

// ---- routes -----------------------------------------------------------------------------

std::optional<Answer> Tenant::Serve(const std::string& method, const std::vector<std::string>& seg,
                                    const core::QueryValues& q, const std::string& body) {
  // seg[0] is not read here, and families start at seg[1]. Each handler can therefore count on at
  // least two segments and on seg[1] being one of its own family names. An unknown family returns
  // nullopt.
  if (seg.size() < 2) return std::nullopt;
  const std::string& family = seg[1];
  if (family == "training-jobs") return Training(method, seg, q, body);
  if (family == "models") return Models(method, seg, q, body);
  if (family == "model-stores" || family == "credentials" || family == "datastore") return Stores(method, seg, q, body);
  if (family == "adapters" || family == "agents") return AddOns(method, seg, q, body);
  if (family == "keys" || family == "control-tokens") return Access(method, seg, q, body);
  if (family == "secrets" || family == "domains") return Secrets(method, seg, q, body);
  if (family == "workspace") return Workspace(method, seg, body);
  if (family == "batches" || family == "usage" || family == "history") return Accounting(method, seg, q);
  return std::nullopt;
}

// Path length picks the route: two segments are the collection, three a job, and four a job's
// sub-resource.
std::optional<Answer> Tenant::Training(const std::string& method, const std::vector<std::string>& seg,
                                       const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  if (method == "GET" && n == 2) {
    // Each listed job is refreshed in place before paging, so the list shows current phases.
    for (auto& j : jobs_) RefreshJob(j);
    return Json(200, PageOf(jobs_, q));
  }
  if (n >= 3) {
    apitypes::TrainingJob* job = FindByName(jobs_, seg[2]);
    // Any path with a third segment must name an existing job, so an unknown name answers 404 even
    // for a method the job routes do not serve.
    if (job == nullptr) return NotFoundAnswer("training job", seg[2]);
    RefreshJob(*job);
    if (method == "GET" && n == 3) return Json(200, *job);
    if (method == "GET" && n == 4 && seg[3] == "logs") {
      // A running job's log can be followed; a pending job shows no lines yet; a finished or
      // failed one shows up to 40 lines ending at CreatedAt + kTrainEnd.
      const bool live = job->Status && job->Status->Phase == "Running";
      const int lines = job->Status && job->Status->Phase == "Pending" ? 0 : 40;
      const core::Time start = job->CreatedAt ? job->CreatedAt->Add(kTrainStart) : now_();
      const core::Time end = job->CreatedAt ? job->CreatedAt->Add(kTrainEnd) : now_();
      // left is the number of seconds until the run ends, so following stops when the run does.
      // After the end it is negative and is clamped to 0.
      const int left = static_cast<int>(std::chrono::duration_cast<seconds>(end.Sub(now_())).count());
      // A finished run's kept log ends where the run ended.
      return LogAnswer("trainer", q, std::min(now_(), end), job->Name + "-trainer-0/trainer",
                       live ? "the trainer's log since it started" : "the kept log of the finished run", lines, live,
                       start, std::max(0, left));
    }
    // RefreshJob ran just before, so a job whose minute has passed is already Succeeded and
    // answers 409. A cancel is a Failed phase with category "order", which later refreshes leave
    // alone.
    if (method == "DELETE" && n == 3) {
      if (job->Status && (job->Status->Phase == "Succeeded" || job->Status->Phase == "Failed")) {
        return ErrorAnswer(409, "training job \"" + job->Name + "\" has already ended (" + job->Status->Phase + ")",
                           "finished");
      }
      job->Status->Phase = "Failed";
      job->Status->Message = "cancelled";
      job->Status->FinishedAt = now_().UTC().FormatRFC3339();
      job->Status->Failure = apitypes::TrainingFailure{.Category = "order", .Reason = "Cancelled",
                                                       .ExitCode = std::nullopt, .Attempt = 1,
                                                       .Message = "cancelled by " + std::string(kSubject)};
      return NoContent();
    }
    return std::nullopt;
  }
  if (method == "POST" && n == 2) {
    apitypes::TrainingJob job;
    if (auto bad = Decode(body, job)) return bad;
    // Checks run in order: body, name, baseModel, then the name clash, which a dry run skips
    // because it stores nothing.
    if (job.Name.empty()) return Invalid("training job", "name", "name is required");
    if (job.BaseModel.empty()) return Invalid("training job", "baseModel", "baseModel is required");
    const bool dryRun = First(q, "dryRun") == "true";
    if (!dryRun && FindByName(jobs_, job.Name) != nullptr) return Exists("training job", job.Name);
    // The default flavor applies only when no flavor, reservation or GPU class was given, so
    // asking for a reservation keeps the flavor empty.
    if (job.Flavor.empty() && job.Reservation.empty() && job.GPUClass.empty()) job.Flavor = "h100-80g";
    if (job.Timeout.empty()) job.Timeout = "6h";
    // A dry run answers 200 with the completed job and its rendered manifest and stores nothing;
    // CreatedAt and Status stay unset.
    if (dryRun) {
      wire::Value::Object spec{{"baseModel", job.BaseModel}, {"flavor", job.Flavor}, {"timeout", job.Timeout}};
      return Json(200, apitypes::TrainingDryRunResult{.TrainingJob = job,
                                                      .Rendered = Manifest("TrainingRun", job.Name, spec)});
    }
    job.CreatedAt = now_();
    job.Status = apitypes::TrainingJobStatus{};
    job.Status->Phase = "Pending";
    job.Status->EffectiveTimeout = job.Timeout;
    job.Status->Reservation = job.Reservation;
    // At age zero the refresh sets Pending and the waiting message before the copy is stored and
    // answered.
    RefreshJob(job);
    jobs_.push_back(job);
    return Json(201, job);
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Models(const std::string& method, const std::vector<std::string>& seg,
                                     const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  if (method == "GET" && n == 2) {
    // Own models are paged; the catalog below is answered whole and ignores the other query
    // values.
    if (First(q, "scope") == "own") {
      for (auto& m : models_) RefreshModel(m);
      return Json(200, PageOf(models_, q));
    }
    return Json(200, apitypes::ModelList{.Items = catalog_});
  }
  // POST /models registers files already in a store and starts Verifying; POST /models/import
  // copies from a source and starts Importing. Registering needs a store or a source, and
  // importing needs a source.
  if (method == "POST" && (n == 2 || (n == 3 && seg[2] == "import"))) {
    apitypes::ModelImport asked;
    if (auto bad = Decode(body, asked)) return bad;
    const bool import = n == 3;
    if (asked.Name.empty()) return Invalid("model", "name", "name is required");
    if (import && asked.Source.empty()) return Invalid("model", "source", "source is required");
    if (!import && asked.Store.empty() && asked.Source.empty()) return Invalid("model", "store", "store is required");
    if (FindByName(models_, asked.Name) != nullptr) return Exists("model", asked.Name);
    apitypes::RegisteredModel m;
    m.Name = asked.Name;
    m.Ref = "own/" + asked.Name;
    m.Mode = "chat";
    m.Origin = asked.Source;
    m.Store = asked.Store;
    m.Path = asked.Path;
    m.Credential = asked.Credential;
    m.Files = asked.Files;
    m.Engine = asked.Engine;
    m.Flavor = asked.Flavor;
    m.Visibility = asked.Visibility.empty() ? "private" : asked.Visibility;
    m.Owner = kSubject;
    m.Phase = import ? "Importing" : "Verifying";
    m.Message = import ? "copying files" : "checking the files in the store";
    m.RequestedRevision = asked.Revision;
    m.Format = "safetensors";
    // Size and file count are the same for every new model, whatever was asked.
    m.SizeBytes = 16106127360;
    m.FileCount = 17;
    m.CreatedAt = now_();
    models_.push_back(m);
    return Json(201, m);
  }
  if (n >= 4 && seg[2] == "own") {
    apitypes::RegisteredModel* m = FindByName(models_, seg[3]);
    if (m == nullptr) return NotFoundAnswer("model", seg[3]);
    RefreshModel(*m);
    if (method == "GET" && n == 4) return Json(200, *m);
    if (method == "DELETE" && n == 4) {
      EraseByName(models_, seg[3]);
      return NoContent();
    }
    // Changing the revision starts a new import: Importing again, with CreatedAt moved to now so
    // the 6-second clock restarts. A body without a string revision clears the request, and the
    // model returns Ready on "main". A body that is not an object is refused.
    if (method == "PATCH" && n == 4) {
      struct {
        std::string revision;
      } change;
      auto value = wire::ParseValue(body);
      if (!value || !value->isObject()) return ErrorAnswer(400, "the body must be a JSON object", "invalid");
      auto it = value->asObject().find("revision");
      if (it != value->asObject().end() && it->second.isString()) change.revision = it->second.asString();
      m->RequestedRevision = change.revision;
      m->Revision.clear();
      m->Phase = "Importing";
      m->CreatedAt = now_();
      return Json(200, *m);
    }
    // The target store must exist. The path defaults to the model's name, and the publication
    // takes the current revision, which is empty while an import started by a PATCH is still
    // running.
    if (method == "POST" && n == 5 && seg[4] == "copy") {
      apitypes::ModelCopy copy;
      if (auto bad = Decode(body, copy)) return bad;
      if (copy.Store.empty()) return Invalid("copy", "store", "store is required");
      if (FindByName(stores_, copy.Store) == nullptr) return NotFoundAnswer("model store", copy.Store);
      m->Publications.push_back({.Store = copy.Store, .Path = copy.Path.empty() ? m->Name : copy.Path,
                                 .State = "Published", .Revision = m->Revision, .Reason = "", .Message = "",
                                 .PublishedAt = now_()});
      return Json(200, *m);
    }
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Stores(const std::string& method, const std::vector<std::string>& seg,
                                     const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  // Three families share this handler: datastore, model-stores and, as the remaining case,
  // credentials.
  if (seg[1] == "datastore") {
    if (method != "GET" || n != 2) return std::nullopt;
    // The record comes from the settings given at construction, and an empty endpoint means the
    // tenant has none.
    if (settings_.datastore.Endpoint.empty()) return ErrorAnswer(404, "this tenant has no datastore", "not_found");
    return Json(200, settings_.datastore);
  }
  if (seg[1] == "model-stores") {
    if (method == "GET" && n == 2) return Json(200, PageOf(stores_, q));
    if (method == "POST" && n == 2) {
      apitypes::ModelStore s;
      if (auto bad = Decode(body, s)) return bad;
      if (s.Name.empty()) return Invalid("model store", "name", "name is required");
      if (FindByName(stores_, s.Name) != nullptr) return Exists("model store", s.Name);
      // A named credential must already exist; none at all is allowed.
      if (!s.Credential.empty() && FindByName(credentials_, s.Credential) == nullptr) {
        return NotFoundAnswer("credential", s.Credential);
      }
      s.Owner = kSubject;
      s.Phase = "Ready";
      // Capabilities follow the type: a "huggingface" store can write only with a credential and
      // pins revisions, while any other type can always write.
      s.Capabilities = apitypes::StoreCapabilities{.Read = true, .Write = s.Type != "huggingface" || !s.Credential.empty(),
                                                   .List = true, .ImmutableRevision = s.Type == "huggingface"};
      s.CreatedAt = now_();
      stores_.push_back(s);
      return Json(201, s);
    }
    if (n == 3) {
      apitypes::ModelStore* s = FindByName(stores_, seg[2]);
      if (s == nullptr) return NotFoundAnswer("model store", seg[2]);
      if (method == "GET") return Json(200, *s);
      if (method == "DELETE") {
        EraseByName(stores_, seg[2]);
        return NoContent();
      }
    }
    return std::nullopt;
  }
  // credentials
  if (method == "GET" && n == 2) return Json(200, PageOf(credentials_, q));
  if (method == "POST" && n == 2) {
    apitypes::StorageCredential c;
    if (auto bad = Decode(body, c)) return bad;
    if (c.Name.empty()) return Invalid("credential", "name", "name is required");
    if (FindByName(credentials_, c.Name) != nullptr) return Exists("credential", c.Name);
    // Token and secret access key are joined only to fingerprint them; either may be empty but not
    // both. Both are cleared before storing, so neither the stored record nor the 201 answer holds
    // them.
    const std::string secret = c.Token + c.SecretAccessKey;
    if (secret.empty()) return Invalid("credential", "token", "a token or a secret access key is required");
    c.Fingerprint = Fingerprint(secret);
    c.Token.clear();
    c.SecretAccessKey.clear();
    c.Owner = kSubject;
    c.Phase = "Ready";
    c.CreatedAt = now_();
    credentials_.push_back(c);
    return Json(201, c);
  }
  if (n == 3) {
    apitypes::StorageCredential* c = FindByName(credentials_, seg[2]);
    if (c == nullptr) return NotFoundAnswer("credential", seg[2]);
    if (method == "GET") return Json(200, *c);
    if (method == "DELETE") {
      EraseByName(credentials_, seg[2]);
      return NoContent();
    }
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::AddOns(const std::string& method, const std::vector<std::string>& seg,
                                     const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  // dryRun is shared by the adapter and agent creation routes.
  const bool dryRun = First(q, "dryRun") == "true";
  if (seg[1] == "adapters") {
    if (method == "GET" && n == 2) {
      for (auto& a : adapters_) RefreshAdapter(a);
      return Json(200, PageOf(adapters_, q));
    }
    if (method == "POST" && n == 2) {
      apitypes::Adapter a;
      if (auto bad = Decode(body, a)) return bad;
      if (a.Name.empty()) return Invalid("adapter", "name", "name is required");
      // An adapter needs at least one source: a training job, an S3 artifact, a store or a model.
      // A named training job must exist.
      if (a.TrainingJobRef.empty() && !a.S3 && !a.Store && a.Model.empty()) {
        return Invalid("adapter", "trainingJobRef", "name a training job, a model, a store or an S3 artifact");
      }
      if (!a.TrainingJobRef.empty() && FindByName(jobs_, a.TrainingJobRef) == nullptr) {
        return NotFoundAnswer("training job", a.TrainingJobRef);
      }
      if (!dryRun && FindByName(adapters_, a.Name) != nullptr) return Exists("adapter", a.Name);
      // New adapters get a fixed base model, type and rank, whatever their source; a dry run drops
      // the status again before answering.
      a.Status = apitypes::AdapterStatus{};
      a.Status->Phase = "Validating";
      a.Status->Revision = "r1";
      a.Status->BaseModel = "Qwen/Qwen3-32B";
      a.Status->PEFTType = "LORA";
      a.Status->Rank = 16;
      if (dryRun) {
        a.Status.reset();
        wire::Value::Object spec{{"placementRef", a.PlacementRef}, {"trainingJobRef", a.TrainingJobRef}};
        return Json(200, apitypes::AdapterDryRunResult{.Adapter = a, .Rendered = Manifest("Adapter", a.Name, spec)});
      }
      // CreatedAt starts the 8-second clock that RefreshAdapter reads.
      a.CreatedAt = now_();
      adapters_.push_back(a);
      return Json(201, a);
    }
    if (n == 3) {
      apitypes::Adapter* a = FindByName(adapters_, seg[2]);
      if (a == nullptr) return NotFoundAnswer("adapter", seg[2]);
      RefreshAdapter(*a);
      if (method == "GET") return Json(200, *a);
      if (method == "DELETE") {
        EraseByName(adapters_, seg[2]);
        return NoContent();
      }
    }
    return std::nullopt;
  }
  // agents
  if (method == "GET" && n == 2) return Json(200, PageOf(agents_, q));
  if (method == "POST" && n == 2) {
    apitypes::Agent a;
    if (auto bad = Decode(body, a)) return bad;
    if (a.Name.empty()) return Invalid("agent", "name", "name is required");
    if (a.Model.empty()) return Invalid("agent", "model", "model is required");
    if (!dryRun && FindByName(agents_, a.Name) != nullptr) return Exists("agent", a.Name);
    // EndpointModel is set before the dry-run branch, so a dry run also shows the name clients
    // would call, agent/<name>.
    a.EndpointModel = "agent/" + a.Name;
    if (dryRun) {
      // Approvals show as "off" in the rendered spec when none were asked.
      wire::Value::Object spec{{"model", a.Model}, {"approvals", a.Approvals.empty() ? "off" : a.Approvals}};
      return Json(200, apitypes::AgentDryRunResult{.Agent = a, .Rendered = Manifest("Agent", a.Name, spec)});
    }
    a.Status = apitypes::AgentStatus{.Phase = "Ready", .Message = ""};
    a.CreatedAt = now_();
    agents_.push_back(a);
    return Json(201, a);
  }
  if (n == 3) {
    apitypes::Agent* a = FindByName(agents_, seg[2]);
    if (a == nullptr) return NotFoundAnswer("agent", seg[2]);
    if (method == "GET") return Json(200, *a);
    if (method == "DELETE") {
      EraseByName(agents_, seg[2]);
      return NoContent();
    }
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Access(const std::string& method, const std::vector<std::string>& seg,
                                     const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  // Built on every call, reads included, from an incrementing serial and the time in nanoseconds,
  // so two calls never share it; each new key or token is a digest of it.
  const std::string secret = "demo-" + std::to_string(++serial_) + "-" + now_().FormatRFC3339Nano();
  if (seg[1] == "keys") {
    if (method == "GET" && n == 2) return Json(200, PageOf(keys_, q));
    if (method == "POST" && n == 2) {
      apitypes::ApiKeyCreateRequest asked;
      if (auto bad = Decode(body, asked)) return bad;
      // A missing name becomes a default ending in the key count plus one, so a third key gets -3.
      // After a delete, that number can repeat a kept name and answer 409.
      std::string name = asked.Name.empty() ? "dana-" + std::to_string(keys_.size() + 1) : asked.Name;
      if (FindByName(keys_, name) != nullptr) return Exists("key", name);
      // The plain gateway key appears only in this answer; the stored key keeps just its
      // fingerprint.
      const std::string gatewayKey = "sk-halvon-" + Hex(secret, 40);
      apitypes::ApiKey k;
      k.Name = name;
      k.Subject = kSubject;
      k.Account = asked.Account;
      k.Team = asked.Team;
      k.ExpiresAt = asked.ExpiresAt;
      k.Limits = asked.Limits;
      k.Models = asked.Models;
      k.Status = apitypes::ApiKeyStatus{};
      k.Status->Phase = "Ready";
      k.Status->Fingerprint = Fingerprint(gatewayKey);
      k.Status->Gateway = "acme";
      k.Status->GatewayURL = GatewayURL();
      k.Status->Usage = apitypes::KeyUsage{.SpendEUR = "0.00", .BudgetEUR = asked.Limits ? asked.Limits->BudgetEUR : ""};
      k.CreatedAt = now_();
      keys_.push_back(k);
      return Json(201, apitypes::ApiKeyCreated{.Name = name, .Subject = kSubject, .Account = k.Account,
                                               .Team = k.Team, .GatewayKey = gatewayKey, .GatewayURL = GatewayURL(),
                                               .Fingerprint = k.Status->Fingerprint, .Token = ""});
    }
    if (n >= 3) {
      apitypes::ApiKey* k = FindByName(keys_, seg[2]);
      if (k == nullptr) return NotFoundAnswer("key", seg[2]);
      if (method == "DELETE" && n == 3) {
        EraseByName(keys_, seg[2]);
        return NoContent();
      }
      // Rotation keeps the old fingerprint next to the new one and bumps the counter; only the new
      // key is returned, and only in this answer.
      if (method == "POST" && n == 4 && seg[3] == "rotate") {
        const std::string gatewayKey = "sk-halvon-" + Hex(secret, 40);
        k->Rotation++;
        k->Status->PreviousFingerprint = k->Status->Fingerprint;
        k->Status->Fingerprint = Fingerprint(gatewayKey);
        k->Status->RotatedAt = now_();
        return Json(200, apitypes::ApiKeyRotateResult{.Name = k->Name, .GatewayKey = gatewayKey,
                                                      .GatewayURL = GatewayURL(),
                                                      .Fingerprint = k->Status->Fingerprint,
                                                      .Rotation = k->Rotation,
                                                      .PreviousFingerprint = k->Status->PreviousFingerprint,
                                                      .Token = ""});
      }
    }
    return std::nullopt;
  }
  // control tokens
  if (method == "GET" && n == 2) return Json(200, PageOf(tokens_, q));
  if (method == "POST" && n == 2) {
    apitypes::ControlTokenCreateRequest asked;
    if (auto bad = Decode(body, asked)) return bad;
    // Default names count like keys, and the same clash after a delete applies.
    std::string name = asked.Name.empty() ? "dana-token-" + std::to_string(tokens_.size() + 1) : asked.Name;
    if (FindByName(tokens_, name) != nullptr) return Exists("control token", name);
    const std::string token = "hct_" + Hex(secret, 40);
    apitypes::ControlToken t;
    t.Name = name;
    t.Subject = kSubject;
    t.Account = asked.Account;
    t.Permissions = asked.Permissions;
    t.ExpiresAt = asked.ExpiresAt;
    t.Status = apitypes::ControlTokenStatus{};
    t.Status->Phase = "Ready";
    t.Status->Fingerprint = Fingerprint(token);
    // Without asked permissions the token gets three defaults. The status holds the effective list
    // while the spec keeps what was asked, which is then empty.
    t.Status->Permissions = asked.Permissions.empty()
                                ? std::vector<std::string>{"placements:write", "training:write", "keys:write"}
                                : asked.Permissions;
    t.CreatedAt = now_();
    tokens_.push_back(t);
    return Json(201, apitypes::ControlTokenCreated{.Name = name, .Subject = kSubject, .Account = t.Account,
                                                   .Permissions = t.Status->Permissions, .Token = token,
                                                   .Fingerprint = t.Status->Fingerprint});
  }
  if (n >= 3) {
    apitypes::ControlToken* t = FindByName(tokens_, seg[2]);
    if (t == nullptr) return NotFoundAnswer("control token", seg[2]);
    if (method == "DELETE" && n == 3) {
      EraseByName(tokens_, seg[2]);
      return NoContent();
    }
    if (method == "POST" && n == 4 && seg[3] == "rotate") {
      const std::string token = "hct_" + Hex(secret, 40);
      t->Rotation++;
      t->Status->PreviousFingerprint = t->Status->Fingerprint;
      t->Status->Fingerprint = Fingerprint(token);
      t->Status->RotatedAt = now_();
      return Json(200, apitypes::ControlTokenRotateResult{.Name = t->Name, .Token = token,
                                                          .Fingerprint = t->Status->Fingerprint,
                                                          .Rotation = t->Rotation,
                                                          .PreviousFingerprint = t->Status->PreviousFingerprint});
    }
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Secrets(const std::string& method, const std::vector<std::string>& seg,
                                      const core::QueryValues& q, const std::string& body) {
  const size_t n = seg.size();
  if (seg[1] == "secrets") {
    if (method == "GET" && n == 2) return Json(200, PageOf(secrets_, q));
    // Only the collection and /secrets/<name> are served; deeper paths return nullopt.
    if (n != 3) return std::nullopt;
    if (method == "GET") {
      apitypes::WorkspaceSecret* s = FindByName(secrets_, seg[2]);
      if (s == nullptr) return NotFoundAnswer("secret", seg[2]);
      return Json(200, *s);
    }
    if (method == "DELETE") {
      if (!EraseByName(secrets_, seg[2])) return NotFoundAnswer("secret", seg[2]);
      // The values are dropped together with the record.
      secretValues_.erase(seg[2]);
      return NoContent();
    }
    // PUT creates or replaces: the path and body names must match and at least one key is needed.
    // Only the key names go into the record; the values go to secretValues_, so no answer shows
    // them.
    if (method == "PUT") {
      apitypes::WorkspaceSecret asked;
      if (auto bad = Decode(body, asked)) return bad;
      if (asked.Name != seg[2]) return ErrorAnswer(400, "the name in the path and the body differ", "invalid");
      if (asked.Data.empty()) return Invalid("secret", "data", "a secret holds at least one key");
      apitypes::WorkspaceSecret stored;
      stored.Name = asked.Name;
      stored.Kind = asked.Kind.empty() ? "generic" : asked.Kind;
      stored.Owner = kSubject;
      for (const auto& entry : asked.Data) stored.Keys.push_back(entry.first);
      stored.UpdatedAt = now_();
      apitypes::WorkspaceSecret* old = FindByName(secrets_, stored.Name);
      // A replace keeps the first CreatedAt and the UsedBy list; the answer is 201 for a new
      // secret and 200 for a replace.
      stored.CreatedAt = old != nullptr ? old->CreatedAt : now_();
      if (old != nullptr) stored.UsedBy = old->UsedBy;
      const bool created = old == nullptr;
      if (old != nullptr) {
        *old = stored;
      } else {
        secrets_.push_back(stored);
      }
      secretValues_[stored.Name] = asked.Data;
      return Json(created ? 201 : 200, stored);
    }
    return std::nullopt;
  }
  // domains
  if (method == "GET" && n == 2) {
    // The generic page is copied into the domain list's own shape.
    apitypes::Page<apitypes::Domain> page = PageOf(domains_, q);
    return Json(200, apitypes::DomainList{.Items = page.Items, .NextCursor = page.NextCursor, .HasMore = page.HasMore});
  }
  if (n != 3) return std::nullopt;
  // Lookups, deletes and stores all use the normalized host, whatever spelling the path used.
  const std::string host = apitypes::NormalizeDomainHost(seg[2]);
  auto it = std::find_if(domains_.begin(), domains_.end(), [&](const auto& d) { return d.Host == host; });
  if (method == "GET") {
    if (it == domains_.end()) return NotFoundAnswer("domain", host);
    // A read counts as a check and moves CheckedAt to now.
    it->CheckedAt = now_();
    return Json(200, *it);
  }
  if (method == "DELETE") {
    if (it == domains_.end()) return NotFoundAnswer("domain", host);
    domains_.erase(it);
    return NoContent();
  }
  if (method == "PUT") {
    apitypes::Domain asked;
    if (auto bad = Decode(body, asked)) return bad;
    // The host must hold a dot, so an empty normalized host fails too.
    if (host.empty() || host.find('.') == std::string::npos) {
      return Invalid("domain", "host", "a host name such as api.example.com is required");
    }
    apitypes::Domain d;
    d.Host = host;
    d.Products = asked.Products.empty() ? std::vector<std::string>{"inference"} : asked.Products;
    d.Target = "acme.edge.halvon.example";
    // The client ends each record with the dot of an absolute name.
    d.Records = {host + ". CNAME " + d.Target};
    d.Verified = false;
    d.CheckedAt = now_();
    // The inference product uses the host itself and other products a prefix: products
    // {"inference", "chat"} for api.acme.example give api.acme.example and chat.api.acme.example.
    for (const auto& product : d.Products) d.Hosts.push_back(product == "inference" ? host : product + "." + host);
    d.Problem = "the CNAME does not resolve yet";
    d.Note = "set the record at your DNS provider; the check runs every few minutes";
    // A PUT always starts unverified; replacing a verified domain drops its VerifiedAt.
    const bool created = it == domains_.end();
    if (created) {
      domains_.push_back(d);
    } else {
      *it = d;
    }
    return Json(created ? 201 : 200, d);
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Workspace(const std::string& method, const std::vector<std::string>& seg,
                                        const std::string& body) {
  const size_t n = seg.size();
  if (method == "GET" && n == 2) {
    return Json(200, apitypes::WorkspaceInfo{.Tenant = "acme", .TeamAlias = "acme-ml", .GatewayURL = GatewayURL(),
                                             .ManagementURL = settings_.publicURL + "/manage",
                                             .AdminIdentity = "Ready", .AdminUserID = "admin-acme"});
  }
  if (method == "GET" && n == 3 && seg[2] == "admin-key") {
    // The admin key is derived from a fixed seed, so every read returns the same value.
    return Json(200, apitypes::WorkspaceAdminKey{.ManagementURL = settings_.publicURL + "/manage",
                                                 .UserID = "admin-acme", .APIKey = "sk-admin-" + Hex("admin", 32)});
  }
  if (n == 3 && seg[2] == "access") {
    if (method == "GET") return Json(200, access_);
    if (method == "PUT") {
      apitypes::WorkspaceAccess asked;
      if (auto bad = Decode(body, asked)) return bad;
      // An empty revision writes without a check; any other revision must equal the current one,
      // or the write is refused with 409.
      if (!asked.Revision.empty() && asked.Revision != access_.Revision) {
        return ErrorAnswer(409, "the allowlist changed meanwhile (revision " + access_.Revision + ") - read it again",
                           "conflict");
      }
      std::vector<std::string> ranges;
      // Every range is normalized first; one bad range refuses the whole write and leaves the
      // allowlist unchanged.
      for (const auto& r : asked.SourceRanges) {
        auto normal = apitypes::NormalizeSourceRange(r);
        if (!normal) {
          return ErrorAnswer(400, "invalid allowlist", "invalid",
                             {{.Field = "sourceRanges", .Reason = "invalid", .Message = normal.error().message()}});
        }
        ranges.push_back(*normal);
      }
      access_.SourceRanges = ranges;
      access_.Revision = std::to_string(++accessRevision_);
      access_.CallerAllowed =
          ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [](const std::string& r) { return Holds(r, kCaller); });
      return Json(200, access_);
    }
  }
  return std::nullopt;
}

std::optional<Answer> Tenant::Accounting(const std::string& method, const std::vector<std::string>& seg,
                                         const core::QueryValues& q) {
  // Reads only: any method but GET returns nullopt.
  if (method != "GET") return std::nullopt;
  const size_t n = seg.size();
  const core::Time t = now_();
  const std::string today = t.UTC().Format("2006-01-02");
  if (seg[1] == "batches") {
    // A cancel takes a few seconds to stop the running requests.
    for (auto& b : batches_) {
      // Cancels finish lazily: a cancelling batch becomes cancelled on the first batches read that
      // comes at least 3 s after CancelBatch.
      if (b.Status == "cancelling" && b.CancelledAt && t.Sub(*b.CancelledAt) >= seconds(3)) b.Status = "cancelled";
    }
    if (n == 3 && seg[2] == "summary") {
      apitypes::BatchSummary s;
      // From defaults to seven days back and To to today, but the sums cover every batch whatever
      // range is named.
      s.From = First(q, "from").empty() ? t.Add(-std::chrono::hours(24 * 7)).UTC().Format("2006-01-02") : First(q, "from");
      s.To = First(q, "to").empty() ? today : First(q, "to");
      s.Jobs = static_cast<int64_t>(batches_.size());
      std::map<std::string, int64_t> byStatus;
      double duration = 0;
      int64_t tokens = 0;
      double cost = 0;
      for (const auto& b : batches_) {
        byStatus[b.Status]++;
        s.Requests.Total += b.RequestCounts.Total;
        s.Requests.Completed += b.RequestCounts.Completed;
        s.Requests.Failed += b.RequestCounts.Failed;
        duration += b.DurationSeconds.value_or(0);
        if (b.Usage) tokens += b.Usage->TotalTokens;
        cost += b.CostEUR.value_or(0);
      }
      s.ByStatus = byStatus;
      // Mean duration divides by all batches, counting unfinished ones as 0 seconds; the wait
      // percentiles are fixed figures.
      s.MeanDurationSeconds = batches_.empty() ? 0 : duration / static_cast<double>(batches_.size());
      s.WaitP50Seconds = 42;
      s.WaitP95Seconds = 310;
      s.Tokens = tokens;
      s.CostEUR = cost;
      s.LedgerThrough = t.Add(-std::chrono::hours(24)).UTC().Format("2006-01-02");
      s.Notes = {"costs of today's jobs appear once the ledger has them"};
      return Json(200, s);
    }
    if (n == 3) {
      for (const auto& b : batches_) {
        if (b.ID == seg[2]) return Json(200, b);
      }
      return NotFoundAnswer("batch", seg[2]);
    }
    if (n != 2) return std::nullopt;
    const std::string status = First(q, "status");
    const std::string after = First(q, "after");
    // limit is at least 1, and 20 when missing.
    const int limit = std::max(1, IntOr(First(q, "limit"), 20));
    apitypes::BatchList list;
    list.Items.MarkGiven();
    // With after set, batches are skipped up to and including the one with that ID; an unknown ID
    // yields an empty page.
    bool started = after.empty();
    for (const auto& b : batches_) {
      if (!started) {
        started = b.ID == after;
        continue;
      }
      if (!status.empty() && b.Status != status) continue;
      // One more match than fits sets HasMore without being added, so HasMore means at least one
      // further item exists.
      if (list.Items.size() == static_cast<size_t>(limit)) {
        list.HasMore = true;
        break;
      }
      list.Items.push_back(b);
    }
    // LastID is the value to pass as after for the next page.
    if (!list.Items.empty()) list.LastID = list.Items.back().ID;
    return Json(200, list);
  }
  if (seg[1] == "usage" && n == 2) {
    // The axes of a grouping text: distinct names of `allowed`, in order.
    auto axes = [](const std::string& text, const std::vector<std::string>& allowed,
                   std::vector<std::string>& out) -> std::optional<std::string> {
      // Blank text gives no axes. Each comma-separated name is trimmed and must be allowed, and
      // the first that is not is returned for the error, including an empty name as in
      // "model,,day". Repeats are dropped, so "day, day" gives one axis.
      if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
      for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        std::string axis = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        axis.erase(0, axis.find_first_not_of(" \t"));
        axis.erase(axis.find_last_not_of(" \t") + 1);
        if (std::find(allowed.begin(), allowed.end(), axis) == allowed.end()) return axis;
        if (std::find(out.begin(), out.end(), axis) == out.end()) out.push_back(axis);
        if (comma == std::string::npos) return std::nullopt;
        start = comma + 1;
      }
    };
    std::vector<std::string> by, gpuBy;
    if (auto bad = axes(First(q, "groupBy"), {"model", "day", "key", "status"}, by)) {
      return ErrorAnswer(400, "groupBy: unknown axis \"" + *bad + "\" - model, day, key or status", "invalid");
    }
    // model is the default, and the limit of two counts axes after repeats are dropped.
    if (by.empty()) by = {"model"};
    if (by.size() > 2) return ErrorAnswer(400, "groupBy takes at most two of model, day, key, status", "invalid");
    if (auto bad = axes(First(q, "gpuGroupBy"), {"flavor", "day", "product", "order"}, gpuBy)) {
      return ErrorAnswer(400, "gpuGroupBy: unknown axis \"" + *bad + "\" - day, product or order", "invalid");
    }
    auto has = [](const std::vector<std::string>& list, const char* axis) {
      return std::find(list.begin(), list.end(), axis) != list.end();
    };
    apitypes::UsageReport r;
    r.Tenant = First(q, "tenant").empty() ? "acme" : First(q, "tenant");
    r.From = First(q, "from").empty() ? t.Add(-std::chrono::hours(24 * 2)).UTC().Format("2006-01-02") : First(q, "from");
    r.To = First(q, "to").empty() ? today : First(q, "to");
    r.Through = t.UTC().FormatRFC3339();
    r.Rows.MarkGiven();
    // Three ledger entries per day, each a model and a key alias, over today and the two days
    // before.
    const std::vector<std::pair<std::string, std::string>> models = {
        {"qwen3-32b", "sales-bot"}, {"bge-m3", "search"}, {"qwen3-32b", "fp:3f9a1c2e"}};
    // The ledger's rows (a model by a key on a day), summed per group of the axes asked for.
    for (int day = 2; day >= 0; --day) {
      const std::string d = t.Add(-std::chrono::hours(24 * day)).UTC().Format("2006-01-02");
      for (size_t i = 0; i < models.size(); ++i) {
        apitypes::UsageRow row;
        row.Tenant = r.Tenant;
        // Fields of axes not asked for stay empty, so entries that differ only there share a
        // group. With groupBy=model, for example, the nine entries fold into two rows, qwen3-32b
        // and bge-m3.
        row.Model = has(by, "model") ? models[i].first : "";
        row.Day = has(by, "day") ? d : "";
        row.KeyAlias = has(by, "key") ? models[i].second : "";
        row.Status = has(by, "status") ? "success" : "";
        // Figures depend only on day and entry: day 2, entry 1 (bge-m3) has 1200 + 680 + 97 = 1977
        // requests, 1680450 prompt and 415170 completion tokens, and costs 2095620 / 1e6 * 0.02 ≈
        // 0.042 EUR.
        row.Requests = 1200 + 340 * day + 97 * static_cast<int64_t>(i);
        row.PromptTokens = row.Requests * 850;
        row.CompletionTokens = row.Requests * 210;
        row.Unit = "tokens";
        row.Quantity = static_cast<double>(row.PromptTokens + row.CompletionTokens);
        row.CostEUR = row.Quantity / 1e6 * (models[i].first == "bge-m3" ? 0.02 : 0.6);
        row.FailedRequests = day;
        // Totals sum every entry, whatever the grouping.
        r.Totals.Requests += row.Requests;
        r.Totals.PromptTokens += row.PromptTokens;
        r.Totals.CompletionTokens += row.CompletionTokens;
        r.Totals.CostEUR += row.CostEUR;
        r.Totals.FailedRequests += row.FailedRequests;
        GroupInto(
            r.Rows, row,
            [](const auto& a, const auto& b) {
              return a.Model == b.Model && a.Day == b.Day && a.KeyAlias == b.KeyAlias && a.Status == b.Status;
            },
            [](auto& into, const auto& add) {
              into.Requests += add.Requests;
              into.PromptTokens += add.PromptTokens;
              into.CompletionTokens += add.CompletionTokens;
              into.Quantity += add.Quantity;
              into.CostEUR += add.CostEUR;
              into.FailedRequests += add.FailedRequests;
            });
      }
    }
    // The GPU report is added whenever gpuGroupBy is present and not empty. Blank text gives no
    // axes and so groups by flavor alone.
    if (!First(q, "gpuGroupBy").empty()) {
      apitypes::GPUHoursReport g;
      g.Through = r.Through;
      g.Rows.MarkGiven();
      // Rows are per flavor, and per day, product and order when asked.
      for (const auto& [order, flavor] : std::vector<std::pair<std::string, std::string>>{
               {"chat", "h100-80g"}, {"embed", "h100-40g"}, {"lab", "h100-80g-x2"}}) {
        apitypes::GPUHoursRow row;
        row.Tenant = r.Tenant;
        row.Flavor = flavor;
        // Each order has its own flavor, so the three rows never merge; the axes only fill extra
        // columns.
        row.Day = has(gpuBy, "day") ? today : "";
        row.Product = has(gpuBy, "product") ? (order == "lab" ? "reservation" : "placement") : "";
        row.Order = has(gpuBy, "order") ? order : "";
        row.GPUs = flavor == "h100-80g-x2" ? "2x H100 80GB" : "1x H100 80GB";
        row.Replicas = order == "chat" ? 2 : 1;
        // chat runs 48 hours and the other two 12 each, so the totals are 72 hours and 6 segments.
        row.Seconds = 3600 * (order == "chat" ? 48 : 12);
        row.Hours = static_cast<double>(row.Seconds) / 3600.0;
        row.Segments = 2;
        row.Open = true;
        g.Totals.Seconds += row.Seconds;
        g.Totals.Hours += row.Hours;
        g.Totals.Segments += row.Segments;
        GroupInto(
            g.Rows, row,
            [](const auto& a, const auto& b) {
              return a.Flavor == b.Flavor && a.Day == b.Day && a.Product == b.Product && a.Order == b.Order;
            },
            [](auto& into, const auto& add) {
              into.Seconds += add.Seconds;
              into.Hours += add.Hours;
              into.Segments += add.Segments;
            });
      }
      r.GPUHours = g;
    }
    return Json(200, r);
  }
  if (seg[1] == "history" && n == 2) {
    const std::string kind = First(q, "kind");
    const std::string object = First(q, "object");
    std::optional<core::Time> since;
    // A since that does not parse is ignored rather than refused.
    if (auto s = core::Time::ParseRFC3339(First(q, "since"))) since = *s;
    const int limit = IntOr(First(q, "limit"), 0);
    apitypes::HistoryList list;
    list.Items.MarkGiven();
    // Without since, the answer still names a start seven days back, but no event is filtered by
    // it.
    list.Since = since ? *since : t.Add(-std::chrono::hours(24 * 7));
    // Newest first; a limit of 0 or less means no limit.
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
      if (!kind.empty() && it->Kind != kind) continue;
      if (!object.empty() && it->Name != object) continue;
      if (since && it->At < *since) continue;
      list.Items.push_back(*it);
      if (limit > 0 && list.Items.size() == static_cast<size_t>(limit)) break;
    }
    return Json(200, list);
  }
  return std::nullopt;
}

// Reached apart from Serve. Ended batches answer 400. Any other batch, one already cancelling
// included, becomes cancelling with CancelledAt reset to now, which restarts the 3-second wait.
Answer Tenant::CancelBatch(const std::string& id) {
  for (auto& b : batches_) {
    if (b.ID != id) continue;
    if (b.Status == "completed" || b.Status == "failed" || b.Status == "expired" || b.Status == "cancelled") {
      // The gateway answers as the OpenAI API does.
      Answer a;
      a.status = 400;
      a.body = R"({"error":{"message":"batch )" + id + " has already ended (" + b.Status +
               R"x()","type":"invalid_request_error","param":null,"code":null}})x";
      return a;
    }
    b.Status = "cancelling";
    b.CancelledAt = now_();
    Answer a;
    a.status = 200;
    a.body = R"({"id":")" + id + R"(","object":"batch","status":"cancelling"})";
    return a;
  }
  return NotFoundAnswer("batch", id);
}

// ---- seeds --------------------------------------------------------------------------------

void Tenant::Seed() {
  // The order matters. SeedTraining's refresh adds the published run's model to models_ before
  // SeedModels appends to it, and SeedHistory runs last. All seeds share one Ago built from a
  // single clock reading.
  const Ago ago{now_()};
  SeedTraining(ago);
  SeedModels(ago);
  SeedStores(ago);
  SeedAddOns(ago);
  SeedKeys(ago);
  SeedSecrets(ago);
  SeedWorkspace(ago);
  SeedBatches(ago);
  SeedHistory(ago);
}

// The training runs: one published, one that failed.
void Tenant::SeedTraining(const Ago& ago) {
  // support-lora is two days old, so the refresh after storing it turns it Succeeded and registers
  // its model.
  apitypes::TrainingJob support;
  support.Name = "support-lora";
  support.BaseModel = "Qwen/Qwen3-32B";
  support.Flavor = "h100-80g";
  support.Data = {.Bucket = "data", .Key = "support/tickets.jsonl", .Endpoint = ""};
  support.Output = {.Bucket = "training-output", .Key = "support-lora", .Endpoint = ""};
  support.Training = apitypes::TrainingParams{.Epochs = 3, .LearningRate = "1.0e-4", .MaxLen = 4096, .Rank = 16,
                                              .Alpha = 32, .GradAccum = 4};
  support.Timeout = "6h";
  support.CreatedAt = ago(2 * 24 * 60);
  support.Status = apitypes::TrainingJobStatus{};
  support.Status->Phase = "Pending";
  support.Status->EffectiveTimeout = "6h";
  jobs_.push_back(support);
  // The refresh acts on the stored element; the local support stays Pending, and legal copies that
  // unrefreshed state before its status is replaced.
  RefreshJob(jobs_.back());

  apitypes::TrainingJob legal = support;
  legal.Name = "contracts-lora";
  legal.Data = {.Bucket = "data", .Key = "contracts/train.jsonl", .Endpoint = ""};
  legal.Output = {.Bucket = "training-output", .Key = "contracts-lora", .Endpoint = ""};
  // contracts-lora is seeded directly as Failed, and RefreshJob leaves Failed jobs alone, so it
  // stays that way.
  legal.CreatedAt = ago(26 * 60);
  legal.Status = apitypes::TrainingJobStatus{};
  legal.Status->Phase = "Failed";
  legal.Status->Message = "the trainer ran out of GPU memory";
  legal.Status->StartedAt = ago(26 * 60 - 1).UTC().FormatRFC3339();
  legal.Status->FinishedAt = ago(26 * 60 - 14).UTC().FormatRFC3339();
  legal.Status->Progress = apitypes::TrainingProgress{.Epoch = 1, .Epochs = 3, .Loss = "1.982"};
  legal.Status->Failure = apitypes::TrainingFailure{.Category = "training", .Reason = "OOMKilled", .ExitCode = 137,
                                                    .Attempt = 1,
                                                    .Message = "CUDA out of memory - lower maxLen or the batch size"};
  legal.Status->Attempts = {{.Pod = "contracts-lora-trainer-0", .Node = "gpu-node-03",
                             .StartedAt = legal.Status->StartedAt, .FinishedAt = legal.Status->FinishedAt,
                             .Outcome = "Failed", .ExitCode = 137, .Reason = "OOMKilled"}};
  jobs_.push_back(legal);
}

// The model catalog, and the own models.
void Tenant::SeedModels(const Ago& ago) {
  // Catalog entries share runtime, location and public list pricing. Max output is a quarter of
  // the context, so 32768 gives 8192, and tools go with chat models only.
  auto model = [](std::string name, std::string mode, std::string size, int64_t context, double in, double out) {
    apitypes::Model m;
    m.Name = std::move(name);
    m.Mode = std::move(mode);
    m.Runtime = "vllm";
    m.Size = std::move(size);
    m.Pricing = apitypes::ModelPricing{};
    m.Pricing->InputPer1MTokensEUR = in;
    m.Pricing->OutputPer1MTokensEUR = out;
    m.PriceSource = "list";
    m.Visibility = "public";
    m.Phase = "Ready";
    m.Offered = true;
    m.Location = "eu-central";
    m.ContextTokens = context;
    m.MaxOutputTokens = context / 4;
    m.Modalities = apitypes::ModelModalities{.Input = {"text"}, .Output = {"text"}};
    m.Tools = m.Mode == "chat";
    return m;
  };
  catalog_ = {model("Qwen/Qwen3-32B", "chat", "32B", 32768, 0.6, 1.8),
              model("meta-llama/Llama-3.1-8B-Instruct", "chat", "8B", 131072, 0.1, 0.3),
              model("BAAI/bge-m3", "embedding", "568M", 8192, 0.02, 0)};
  // The embedding model outputs embeddings rather than text.
  catalog_[2].Modalities->Output = {"embedding"};
  // The tenant's own placement "chat" is the first catalog entry with tenant visibility and no
  // price.
  apitypes::Model own = catalog_[0];
  own.Name = "chat";
  own.BaseModel = "Qwen/Qwen3-32B";
  own.Visibility = "tenant";
  own.Source = "placement";
  own.Tenant = "acme";
  own.IsPlacement = true;
  own.Pricing.reset();
  own.PriceSource = "";
  catalog_.push_back(own);

  // Own models: a fine-tune that was imported (the published training run
  // added its own in SeedTraining).
  apitypes::RegisteredModel imported;
  imported.Name = "qwen3-32b-awq";
  imported.Ref = "own/qwen3-32b-awq";
  imported.Mode = "chat";
  imported.Origin = "hf://Qwen/Qwen3-32B-AWQ@main";
  imported.Visibility = "tenant";
  imported.Owner = kSubject;
  imported.Phase = "Importing";
  imported.RequestedRevision = "main";
  imported.Format = "awq";
  imported.SizeBytes = 19327352832;
  imported.FileCount = 12;
  imported.CreatedAt = ago(3 * 24 * 60);
  imported.Flavors = {"h100-80g", "h100-40g"};
  models_.push_back(imported);
  // Three days old and Importing, so the refresh turns it Ready on revision "main".
  RefreshModel(models_.back());
}

// Storage credentials and the model stores that use them.
void Tenant::SeedStores(const Ago& ago) {
  // Only s3 credentials get an access key ID, derived from the name; the secret argument is kept
  // only as a fingerprint.
  auto credential = [&](std::string name, std::string type, std::string secret, int minutes) {
    apitypes::StorageCredential c;
    c.Name = std::move(name);
    c.Type = std::move(type);
    if (c.Type == "s3") c.AccessKeyID = "AKIADEMO" + Hex(c.Name, 8);
    c.Owner = kSubject;
    c.Phase = "Ready";
    c.Fingerprint = Fingerprint(secret);
    c.CreatedAt = ago(minutes);
    return c;
  };
  credentials_ = {credential("hf-read", "huggingface", "hf_demo_read", 30 * 24 * 60),
                  credential("team-bucket", "s3", "team-bucket-secret", 20 * 24 * 60)};
  apitypes::ModelStore bucket;
  bucket.Name = "team-models";
  bucket.Type = "s3";
  bucket.Credential = "team-bucket";
  bucket.S3 = apitypes::ModelStoreS3{.Endpoint = "https://s3.eu-central-1.amazonaws.com", .Bucket = "acme-models",
                                     .Region = "eu-central-1", .Prefix = "halvon/"};
  bucket.Owner = kSubject;
  bucket.Phase = "Ready";
  bucket.Capabilities = apitypes::StoreCapabilities{.Read = true, .Write = true, .List = true, .ImmutableRevision = false};
  bucket.CreatedAt = ago(20 * 24 * 60);
  apitypes::ModelStore hub;
  hub.Name = "acme-hub";
  hub.Type = "huggingface";
  hub.Credential = "hf-read";
  hub.Owner = kSubject;
  hub.Phase = "Ready";
  hub.Capabilities = apitypes::StoreCapabilities{.Read = true, .Write = false, .List = true, .ImmutableRevision = true};
  hub.CreatedAt = ago(30 * 24 * 60);
  stores_ = {bucket, hub};
}

// An adapter of the published run and an agent over it.
void Tenant::SeedAddOns(const Ago& ago) {
  apitypes::Adapter adapter;
  adapter.Name = "support-lora";
  adapter.TrainingJobRef = "support-lora";
  adapter.PlacementRef = "chat";
  adapter.Scale = "1.0";
  // Far older than 8 s and placed on "chat", so the refresh makes it Live with alias
  // "chat:support-lora".
  adapter.CreatedAt = ago(2 * 24 * 60 - 70);
  adapter.Status = apitypes::AdapterStatus{};
  adapter.Status->Phase = "Validating";
  adapter.Status->Revision = "r1";
  adapter.Status->SourceModel = "own/support-lora";
  adapter.Status->PEFTType = "LORA";
  adapter.Status->BaseModel = "Qwen/Qwen3-32B";
  adapter.Status->Rank = 16;
  adapters_.push_back(adapter);
  RefreshAdapter(adapters_.back());

  apitypes::Agent helpdesk;
  helpdesk.Name = "helpdesk";
  helpdesk.Model = "chat:support-lora";
  helpdesk.Approvals = "tools";
  helpdesk.Memory = "workspace";
  helpdesk.EndpointModel = "agent/helpdesk";
  helpdesk.Status = apitypes::AgentStatus{.Phase = "Ready", .Message = ""};
  helpdesk.CreatedAt = ago(24 * 60);
  agents_.push_back(helpdesk);
}

// API keys and a control token.
void Tenant::SeedKeys(const Ago& ago) {
  // A budget period is set only for keys with a budget. Seeded fingerprints come from the key
  // name, since no gateway key was ever made for them.
  auto key = [&](std::string name, std::string budget, std::string spend, int minutes) {
    apitypes::ApiKey k;
    k.Name = std::move(name);
    k.Subject = kSubject;
    k.Rotation = 1;
    k.Limits = apitypes::KeyLimits{.BudgetEUR = budget, .BudgetMode = "stop", .BudgetPeriod = budget.empty() ? "" : "30d",
                                   .RequestsPerMinute = 600, .TokensPerMinute = 0};
    k.Status = apitypes::ApiKeyStatus{};
    k.Status->Phase = "Ready";
    k.Status->Fingerprint = Fingerprint(k.Name);
    k.Status->Gateway = "acme";
    k.Status->GatewayURL = GatewayURL();
    k.Status->Models = {"qwen3-32b", "bge-m3"};
    k.Status->Usage = apitypes::KeyUsage{.SpendEUR = std::move(spend), .BudgetEUR = std::move(budget)};
    k.CreatedAt = ago(minutes);
    return k;
  };
  keys_ = {key("sales-bot", "200.00", "41.73", 10 * 24 * 60), key("search", "", "3.10", 4 * 24 * 60)};
  apitypes::ControlToken deploy;
  deploy.Name = "ci-deploy";
  deploy.Subject = kSubject;
  deploy.Permissions = {"placements:write", "training:write"};
  deploy.Rotation = 2;
  deploy.Status = apitypes::ControlTokenStatus{};
  deploy.Status->Phase = "Ready";
  deploy.Status->Fingerprint = Fingerprint("ci-deploy");
  deploy.Status->Permissions = deploy.Permissions;
  deploy.CreatedAt = ago(40 * 24 * 60);
  tokens_.push_back(deploy);
}

// Workspace secrets (values are kept apart and never answered).
void Tenant::SeedSecrets(const Ago& ago) {
  apitypes::WorkspaceSecret hf;
  hf.Name = "hf-token";
  hf.Kind = "generic";
  hf.Keys = {"HF_TOKEN"};
  hf.Owner = kSubject;
  hf.CreatedAt = ago(30 * 24 * 60);
  hf.UpdatedAt = hf.CreatedAt;
  hf.UsedBy = {"chat"};
  // crm-db copies hf-token's times and owner, then takes its own keys and no users.
  apitypes::WorkspaceSecret db = hf;
  db.Name = "crm-db";
  db.Keys = {"PGHOST", "PGPASSWORD", "PGUSER"};
  db.UsedBy = {};
  secrets_ = {db, hf};
  // Values go only to secretValues_, keyed by secret name.
  secretValues_["hf-token"] = {{"HF_TOKEN", "hf_demo_not_a_real_token"}};
  secretValues_["crm-db"] = {{"PGHOST", "db.internal"}, {"PGPASSWORD", "demo"}, {"PGUSER", "crm"}};
}

// Domains, one verified and one not, and the source allowlist.
void Tenant::SeedWorkspace(const Ago& ago) {
  apitypes::Domain api;
  api.Host = "api.acme.example";
  api.Products = {"inference"};
  api.Target = "acme.edge.halvon.example";
  api.Records = {"api.acme.example. CNAME acme.edge.halvon.example"};
  api.Verified = true;
  api.VerifiedAt = ago(9 * 24 * 60);
  api.CheckedAt = ago(7);
  api.Hosts = {"api.acme.example"};
  // chat copies api's target and CheckedAt but is unverified, with no VerifiedAt and a problem
  // text.
  apitypes::Domain chat = api;
  chat.Host = "chat.acme.example";
  chat.Products = {"chat"};
  chat.Records = {"chat.acme.example. CNAME acme.edge.halvon.example"};
  chat.Verified = false;
  chat.VerifiedAt.reset();
  chat.Hosts = {"chat.acme.example"};
  chat.Problem = "the CNAME points at old-proxy.acme.example";
  domains_ = {api, chat};

  access_.SourceRanges = {"198.51.100.0/24", "203.0.113.0/24"};
  // The revision starts at accessRevision_'s current value, and each accepted PUT increments it.
  access_.Revision = std::to_string(accessRevision_);
  access_.PublicPaths = {"/healthz", "/v1/models"};
  access_.Caller = kCaller;
  access_.CallerAllowed = true;
}

// Batch jobs, newest first.
void Tenant::SeedBatches(const Ago& ago) {
  // Times count from creation: in progress a minute later and expiring 24 hours later. Finished
  // batches complete after 25 minutes and ran 1440 s. They cost total * 1100 tokens at 0.5 EUR per
  // million, so 2000 requests cost 1.1 EUR.
  auto batch = [&](std::string id, std::string status, int minutes, int64_t total, int64_t done, int64_t failed) {
    apitypes::Batch b;
    b.ID = std::move(id);
    b.Status = std::move(status);
    b.Endpoint = "/v1/chat/completions";
    b.CompletionWindow = "24h";
    b.InputFileID = "file-" + Hex(b.ID, 12);
    b.Metadata = {{"project", "support-eval"}};
    b.RequestCounts = {.Total = total, .Completed = done, .Failed = failed};
    b.CreatedAt = ago(minutes);
    b.InProgressAt = ago(minutes - 1);
    b.ExpiresAt = ago(minutes - 24 * 60);
    b.WaitSeconds = 38;
    if (b.Status == "completed" || b.Status == "failed") {
      b.OutputFileID = "file-" + Hex(b.ID + "out", 12);
      b.CompletedAt = ago(minutes - 25);
      b.DurationSeconds = 24 * 60;
      b.RequestsPerSecond = static_cast<double>(total) / (24 * 60);
      b.Usage = apitypes::BatchUsage{.InputTokens = total * 900, .OutputTokens = total * 200,
                                     .TotalTokens = total * 1100};
      b.CostEUR = static_cast<double>(total) * 1100 / 1e6 * 0.5;
    } else {
      b.CostNote = "the job has not finished";
    }
    return b;
  };
  batches_ = {batch("batch_7f3a9c", "in_progress", 12, 5000, 1830, 4),
              batch("batch_51d0e2", "completed", 6 * 60, 2000, 1996, 4),
              batch("batch_2b8e41", "completed", 26 * 60, 12000, 12000, 0),
              batch("batch_09c7aa", "failed", 3 * 24 * 60, 800, 0, 800)};
  // The failed batch keeps its completion time as FailedAt instead, and gets an error file.
  batches_[3].Status = "failed";
  batches_[3].FailedAt = batches_[3].CompletedAt;
  batches_[3].CompletedAt.reset();
  batches_[3].ErrorFileID = "file-" + Hex("errors", 12);
}

// The history the seeds would have left.
void Tenant::SeedHistory(const Ago& ago) {
  // Record stamps now, and the stamp is then moved back to when the seeded action happened;
  // request IDs are "seed-" plus the minutes.
  auto seeded = [&](int minutes, std::string verb, std::string kind, std::string name) {
    Record(std::move(verb), std::move(kind), std::move(name), "", "seed-" + std::to_string(minutes));
    history_.back().At = ago(minutes);
  };
  // Events are recorded oldest first, so a history read, newest first, starts with the embed
  // placement.
  seeded(3 * 24 * 60, "create", "ModelPlacement", "chat");
  seeded(2 * 24 * 60, "create", "TrainingRun", "support-lora");
  seeded(2 * 24 * 60 - 70, "create", "Adapter", "support-lora");
  seeded(26 * 60, "create", "Reservation", "lab");
  seeded(24 * 60, "create", "Agent", "helpdesk");
  seeded(95, "create", "ModelPlacement", "notebook");
  seeded(12, "create", "ModelPlacement", "embed");
}

}  // namespace fakes::demo
