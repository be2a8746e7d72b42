// The live status screen's model, driven message by message: a fake API,
// a clock the test moves, and the commands Update returns run (or fired)
// by the test itself, in the order it chooses.

#include "internal/cli/views/live_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/frame/palette.h"
#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Colour is on in this palette; whether it is used is left to each renderer's own flag.
const cli::Palette kPalette = cli::Palette::Build(true);

apitypes::Pod pod(std::string name, std::string phase = "Running") {
  apitypes::Pod p;
  p.Name = std::move(name);
  p.Phase = std::move(phase);
  return p;
}

std::string numbered(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Answers from what the test set and records each call. Calls may come
// from the producer's thread, hence the lock.
class fakeAPI final : public cli::statusAPI {
 public:
  std::vector<apitypes::Pod> pods;
  std::optional<core::Error> placementError;
  std::optional<core::Error> metricsError;
  std::map<std::string, std::string> logs;  // pod to its log; a missing pod's log fails
  size_t logPiece = 0;                      // bytes per read of a log; 0: all at once

  Lines Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Forget() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  core::Result<apitypes::Placement> GetPlacement(const core::Context&, std::string_view name) const override {
    note("GetPlacement " + std::string(name));
    if (placementError) return std::unexpected(*placementError);
    apitypes::Placement p;
    p.Name = std::string(name);
    p.Flavor = "l40s-1";
    return p;
  }
  core::Result<std::vector<apitypes::Pod>> ListPods(const core::Context&,
                                                    const client::PodListOptions& filter) const override {
    note("ListPods " + filter.Placement);
    return pods;
  }
  core::Result<apitypes::PodMetrics> PodMetrics(const core::Context&, std::string_view pod) const override {
    note("PodMetrics " + std::string(pod));
    return answer(pod, false);
  }
  core::Result<apitypes::PodMetrics> PodMetricsWindow(const core::Context&, std::string_view pod,
                                                      core::Duration window) const override {
    note("PodMetricsWindow " + std::string(pod) + " " + core::FormatDuration(window));
    return answer(pod, true);
  }
  core::Result<client::LogStream> StreamPodLogs(const core::Context&, std::string_view pod,
                                                const client::PodLogOptions& o) const override {
    note("StreamPodLogs " + std::string(pod) + (o.Follow ? " follow" : "") + " tail=" + std::to_string(o.Tail) +
         (o.Timestamps ? " timestamps" : ""));
    auto it = logs.find(std::string(pod));
    if (it == logs.end()) return core::Fail("pod " + std::string(pod) + " has no log");
    // A nonzero logPiece makes the reader return that many bytes per read, which sets how much
    // text each read of the producer sees. Source and Window are notes the model copies to
    // logSource and logWindow.
    client::LogStream s(std::make_unique<core::StringReader>(it->second, logPiece));
    s.Source = "pod " + std::string(pod) + "/main";
    s.Window = "live";
    return s;
  }

 private:
  void note(std::string call) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Only windowed calls carry a history, one "cpu" series, so a test can tell the two answers
  // apart.
  core::Result<apitypes::PodMetrics> answer(std::string_view pod, bool withHistory) const {
    if (metricsError) return std::unexpected(*metricsError);
    apitypes::PodMetrics m;
    m.Pod = std::string(pod);
    if (withHistory) {
      apitypes::MetricSeries s;
      s.Key = "cpu";
      s.Values = {1.0, 2.0};
      m.History = apitypes::PodMetricsHistory{};
      m.History->Series.push_back(s);
    }
    return m;
  }
  mutable std::mutex mu_;
  mutable Lines calls_;
};

// The model with its fake API and clock, and the commands it asked for:
// tasks wait in `tasks` until the test runs them; timers in `timers` until
// the test fires them.
struct Screen {
  std::shared_ptr<fakeAPI> api = std::make_shared<fakeAPI>();
  core::Time clock = core::Time::FromUnix(1767225600);
  // The clock lambda captures this, so a Screen must stay where it was built. Tests move time by
  // assigning to clock.
  cli::statusModel m{"llama", api, cli::logRenderer("", false, kPalette), [this] { return clock; }};
  std::deque<term::Cmd> tasks;
  std::deque<term::Cmd> timers;
  bool quit = false;

  // Batches are flattened recursively, so a nested batch of timers and tasks lands in the two
  // queues in order. None is dropped and Quit only sets the flag.
  void Take(term::Cmd c) {
    switch (c.kind) {
      case term::Cmd::Kind::None: return;
      case term::Cmd::Kind::Quit: quit = true; return;
      case term::Cmd::Kind::Timer: timers.push_back(std::move(c)); return;
      case term::Cmd::Kind::Run: tasks.push_back(std::move(c)); return;
      case term::Cmd::Kind::Batch:
        for (auto& b : c.batch) Take(std::move(b));
        return;
    }
  }
  void Send(const term::Msg& msg) {
    // A task that yields no message, such as a producer that has ended, gives the model nothing to
    // update.
    if (msg.has_value()) Take(m.Update(msg));
  }
  void Init() { Take(m.Init()); }
  void Key(const std::string& text) { Send(term::KeyMsg{"", text}); }
  /// Runs the oldest waiting task and hands its message to the model.
  void RunOne() {
    term::Cmd c = std::move(tasks.front());
    tasks.pop_front();
    Send(c.run(core::Context::Background()));
  }
  /// Answers the oldest waiting task as the loop does when no thread can be
  /// had for it.
  void RefuseOne(const core::Error& err) {
    term::Cmd c = std::move(tasks.front());
    tasks.pop_front();
    // Every task the screen issues must carry a refused handler, or this test fails.
    ASSERT_TRUE(c.refused) << "every task of the screen says what a refused start means";
    Send(c.refused(err));
  }
  /// Runs tasks, oldest first, until none waits (new ones included).
  void RunAll() {
    while (!tasks.empty()) RunOne();
  }
  void FireTick() {
    ASSERT_FALSE(timers.empty());
    term::Cmd t = std::move(timers.front());
    timers.pop_front();
    // Each tick is checked to wait five seconds.
    EXPECT_EQ(t.after, 5000ms);
    // The tick fires with the test's current clock, which becomes the time the model sees.
    Send(t.fire(clock));
  }
  size_t Count(std::string_view prefix) const {
    size_t n = 0;
    // Counts calls by prefix, so "GetPlacement" matches whatever placement name follows.
    for (const auto& c : api->Calls()) n += c.starts_with(prefix);
    return n;
  }
};

// Init gives one fetch task and one tick timer. The fetch reads the placement, then its pods, then
// a 15-minute window for the pod new to the ring, and finally opens a followed stream with a tail
// of 200. The label "15m + live" names that window plus the live samples after it.
TEST(StatusModelTest, StartFetchesOnceAndArmsOneTick) {
  Screen s;
  s.api->pods = {pod("llama-0")};
  s.api->logs["llama-0"] = "hello\n";
  s.Init();
  EXPECT_EQ(s.tasks.size(), 1u);
  EXPECT_EQ(s.timers.size(), 1u);
  s.RunAll();
  EXPECT_EQ(s.api->Calls(), (Lines{"GetPlacement llama", "ListPods llama", "PodMetricsWindow llama-0 15m0s",
                                   "StreamPodLogs llama-0 follow tail=200"}));
  EXPECT_EQ(s.timers.size(), 1u) << "the answer arms no tick while one is pending";
  EXPECT_EQ(s.m.lines, Lines{"hello"});
  EXPECT_EQ(s.m.logSource, "pod llama-0/main");
  EXPECT_EQ(s.m.fetchedAt, s.clock);
  EXPECT_EQ(s.m.historyLabel(), "15m + live");
}

TEST(StatusModelTest, OneTickIsPendingWhateverTheKeys) {
  Screen s;
  s.api->pods = {pod("llama-0")};
  s.Init();
  s.RunAll();
  s.api->Forget();
  // Each "r" adds a fetch but no timer while one is still pending.
  for (int i = 0; i < 3; ++i) s.Key("r");
  s.RunAll();
  EXPECT_EQ(s.Count("GetPlacement"), 3u) << "one fetch per press";
  EXPECT_EQ(s.timers.size(), 1u);

  s.FireTick();
  s.RunAll();
  EXPECT_EQ(s.Count("GetPlacement"), 4u);
  EXPECT_EQ(s.timers.size(), 1u) << "the tick's own fetch armed the next one";

  // "p" toggles pausing, and a paused tick still rearms the timer.
  s.Key("p");
  EXPECT_TRUE(s.tasks.empty()) << "pausing fetches nothing";
  s.FireTick();
  EXPECT_TRUE(s.tasks.empty()) << "a paused tick fetches nothing";
  EXPECT_EQ(s.timers.size(), 1u) << "but arms the next";
  s.Key("p");
  s.RunAll();
  EXPECT_EQ(s.Count("GetPlacement"), 5u) << "resuming fetches at once";
  EXPECT_EQ(s.timers.size(), 1u);
}

// The windowed call is made only the first time a pod becomes the one whose history is kept, which
// hist.pod names. Each refresh of the same pod after that is a plain call. A window of zero never
// asks for history and labels the ring "live".
TEST(StatusModelTest, HistoryWindowOnlyForAPodNewToTheRing) {
  struct Case {
    core::Duration window;
    Lines metricsCalls;
    std::string label;
  } cases[] = {
      {15min,
       {"PodMetricsWindow a 15m0s", "PodMetrics a", "PodMetricsWindow b 15m0s", "PodMetrics b"},
       "15m + live"},
      {0s, {"PodMetrics a", "PodMetrics a", "PodMetrics b", "PodMetrics b"}, "live"},
  };
  for (const auto& c : cases) {
    Screen s;
    s.m.window = c.window;
    s.api->pods = {pod("a"), pod("b")};
    s.Init();
    s.RunAll();
    s.Key("r");
    s.RunAll();
    s.Key("tab");
    s.RunAll();
    s.Key("r");
    s.RunAll();
    Lines metrics;
    for (const auto& call : s.api->Calls()) {
      if (call.starts_with("PodMetrics")) metrics.push_back(call);
    }
    EXPECT_EQ(metrics, c.metricsCalls);
    EXPECT_EQ(s.m.hist.pod, "b");
    EXPECT_EQ(s.m.historyLabel(), c.label);
  }
}

// Unpicked, the selection follows the same rule as the detail view: the first live pod, else index
// 0. A pod picked with tab stays selected while it is listed, even when it fails. Once it is gone,
// the rule applies again.
TEST(StatusModelTest, SelectionFollowsLivePodsUnlessPicked) {
  Screen s;
  s.api->pods = {pod("a", "Failed"), pod("b")};
  s.Init();
  s.RunAll();
  EXPECT_EQ(s.m.selected, 1) << "the first live pod";
  EXPECT_EQ(s.api->Calls()[2], "PodMetricsWindow b 15m0s");

  s.api->pods = {pod("a", "Failed"), pod("b", "Succeeded")};
  s.Key("r");
  s.RunAll();
  EXPECT_EQ(s.m.selected, 0) << "no pod is live: the first";

  // Picked by hand, a pod stays while it is listed, live or not.
  s.api->pods = {pod("a"), pod("b")};
  s.Key("tab");
  s.RunAll();
  EXPECT_EQ(s.m.selected, 1);
  s.api->pods = {pod("a"), pod("b", "Failed")};
  s.Key("r");
  s.RunAll();
  EXPECT_EQ(s.m.selected, 1);
  s.api->pods = {pod("c", "Failed"), pod("a")};
  s.Key("r");
  s.RunAll();
  EXPECT_EQ(s.m.selectedPodName(), "a") << "b is gone: the default pod, the first live one";
}

// Tab and shift+tab wrap around: tab from 2 of 3 goes to 0, and shift+tab from 0 goes to 2.
// "l"/"right" move up one and "h"/"left" down one. With one pod, or an unknown key, nothing
// changes and no command is made. Each switch marks the pod picked and moves the log stream to it.
TEST(StatusModelTest, SwitchKeys) {
  struct Case {
    size_t pods;
    int from;
    std::string key;
    int to;  // -1: no command at all
  } cases[] = {
      {1, 0, "tab", -1},     {3, 2, "tab", 0},   {3, 0, "shift+tab", 2}, {3, 1, "l", 2},
      {3, 1, "right", 2},    {3, 1, "h", 0},     {3, 1, "left", 0},      {3, 1, "x", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + std::to_string(c.from));
    Screen s;
    const char* names[] = {"p0", "p1", "p2"};
    for (size_t i = 0; i < c.pods; ++i) s.m.pods.push_back(pod(names[i]));
    s.m.selected = c.from;
    s.Key(c.key);
    if (c.to < 0) {
      EXPECT_TRUE(s.tasks.empty());
      EXPECT_EQ(s.m.selected, c.from);
      EXPECT_FALSE(s.m.picked);
      continue;
    }
    EXPECT_EQ(s.m.selected, c.to);
    EXPECT_TRUE(s.m.picked);
    EXPECT_EQ(s.tasks.size(), 3u) << "a fetch, the new stream's producer and its reader";
    EXPECT_EQ(s.m.logPod, "p" + std::to_string(c.to));
  }
}

TEST(StatusModelTest, OtherKeys) {
  Screen s;
  // Follow starts on, so the first "f" turns it off. Toggling it makes no task.
  s.Key("f");
  EXPECT_FALSE(s.m.follow);
  s.Key("f");
  EXPECT_TRUE(s.m.follow);
  EXPECT_TRUE(s.tasks.empty());
  for (std::string quitKey : {"q", "esc", "ctrl+c"}) {
    Screen q;
    q.api->pods = {pod("a")};
    q.api->logs["a"] = "x\n";
    q.Init();
    // Only the fetch runs. The stream's tasks stay queued, so logCancel is set when the quit key
    // arrives.
    q.RunOne();  // the fetch; the stream starts and waits
    ASSERT_TRUE(q.m.logCancel);
    EXPECT_TRUE(q.m.View().altScreen);
    q.Key(quitKey);
    EXPECT_TRUE(q.quit) << quitKey;
    EXPECT_TRUE(q.m.quitting);
    EXPECT_FALSE(q.m.logCancel) << "the stream was stopped";
    EXPECT_FALSE(q.m.View().altScreen) << "the last frame goes to the normal screen";
  }
}

// A failed metrics call discards the whole fetch: the second pod is not added and fetchedAt keeps
// the first time. A failed placement read is reported the same way, and the tick timer keeps
// going. The next fetch that succeeds clears lastErr and applies the new pod list.
TEST(StatusModelTest, FailedFetchKeepsWhatIsOnScreen) {
  Screen s;
  s.api->pods = {pod("a")};
  s.Init();
  s.RunAll();
  const core::Time first = s.m.fetchedAt;
  s.clock = s.clock.Add(30s);

  s.api->pods = {pod("a"), pod("b")};
  s.api->metricsError = core::Fail("metrics down").error();
  s.Key("r");
  s.RunAll();
  EXPECT_EQ(s.m.lastErr, "metrics down");
  EXPECT_EQ(s.m.pods.size(), 1u) << "a failed metrics call applies nothing of its fetch";
  EXPECT_EQ(s.m.fetchedAt, first);

  s.api->metricsError.reset();
  s.api->placementError = core::Fail("placement gone").error();
  s.FireTick();
  s.RunAll();
  EXPECT_EQ(s.m.lastErr, "placement gone");
  EXPECT_EQ(s.timers.size(), 1u) << "the cycle goes on";

  s.api->placementError.reset();
  s.FireTick();
  s.RunAll();
  EXPECT_EQ(s.m.lastErr, "");
  EXPECT_EQ(s.m.pods.size(), 2u);
}

// Without pods the fetch stops after listing them: no metrics call and no stream. The frame
// explains the wait.
TEST(StatusModelTest, NoPodsNoMetricsNoStream) {
  Screen s;
  s.Init();
  s.RunAll();
  EXPECT_EQ(s.api->Calls(), (Lines{"GetPlacement llama", "ListPods llama"}));
  EXPECT_TRUE(s.m.logPod.empty());
  const std::string frame = s.m.View().text;
  EXPECT_NE(frame.find("no pods yet - waiting for capacity or materialization"), std::string::npos) << frame;
}

// The answer of the fetch for a comes back after b's was applied. It is dropped, so history,
// metrics and the selection all stay on b.
TEST(StatusModelTest, LateAnswerOfAnEarlierFetchIsDropped) {
  Screen s;
  s.api->pods = {pod("a"), pod("b")};
  s.Init();
  s.RunAll();
  s.Key("r");     // fetch for a ...
  s.Key("tab");   // ... then for b
  ASSERT_GE(s.tasks.size(), 2u);
  term::Cmd forA = std::move(s.tasks.front());
  s.tasks.pop_front();
  s.RunAll();  // b's fetch (and its stream) first
  ASSERT_EQ(s.m.hist.pod, "b");
  s.Send(forA.run(core::Context::Background()));  // a's answer arrives late
  EXPECT_EQ(s.m.hist.pod, "b") << "the late metrics of a were not recorded";
  EXPECT_EQ(s.m.metrics->Pod, "b");
  EXPECT_EQ(s.m.selectedPodName(), "b");
}

// Each stream start takes a new number, so going from a to b and back to a leaves a with a stream
// different from its first. Batches and ends carrying the old number change nothing and queue no
// further wait. A batch from the current stream is applied and queues the wait for the next one.
// Its end clears logPod.
TEST(StatusModelTest, OnlyTheCurrentStreamIsTaken) {
  Screen s;
  s.api->pods = {pod("a"), pod("b")};
  s.Init();
  s.RunOne();  // the fetch: a's first stream starts
  const uint64_t firstA = s.m.stream;
  s.tasks.clear();  // streams whose batches the test sends itself
  s.Key("tab");
  s.Key("shift+tab");
  s.tasks.clear();
  ASSERT_EQ(s.m.logPod, "a");
  ASSERT_NE(s.m.stream, firstA);

  s.Send(cli::logLinesMsg{firstA, "a", {"from the first stream"}, "old", "old"});
  EXPECT_TRUE(s.m.lines.empty()) << "a late batch of a replaced stream of the same pod";
  EXPECT_TRUE(s.tasks.empty()) << "and its queue is not waited on again";
  s.Send(cli::logEndedMsg{firstA});
  EXPECT_EQ(s.m.logPod, "a") << "the late end of a replaced stream stops nothing";

  s.Send(cli::logLinesMsg{s.m.stream, "a", {"current"}, "pod a/main", "1h"});
  EXPECT_EQ(s.m.lines, Lines{"current"});
  EXPECT_EQ(s.m.logWindow, "1h");
  EXPECT_EQ(s.tasks.size(), 1u) << "waits for the next batch";
  s.Send(cli::logEndedMsg{s.m.stream});
  EXPECT_TRUE(s.m.logPod.empty()) << "the current stream's end: the next fetch opens a new one";
}

// 1500 plus 600 lines is 2100. The cap of 2000 drops the oldest 100, leaving 1400 "x" and 600 "y".
// With follow off, the lines of a batch are dropped but its source note is still taken.
TEST(StatusModelTest, KeepsTheNewest2000LinesWhileFollowing) {
  Screen s;
  s.m.pods = {pod("a")};
  s.Take(s.m.startLog());
  s.tasks.clear();
  Lines batch(1500, "x");
  s.Send(cli::logLinesMsg{s.m.stream, "a", batch, "", ""});
  batch.assign(600, "y");
  s.Send(cli::logLinesMsg{s.m.stream, "a", batch, "", ""});
  ASSERT_EQ(s.m.lines.size(), 2000u);
  EXPECT_EQ(s.m.lines.front(), "x");
  EXPECT_EQ(std::count(s.m.lines.begin(), s.m.lines.end(), "x"), 1400);
  EXPECT_EQ(s.m.lines.back(), "y");

  s.Key("f");
  s.Send(cli::logLinesMsg{s.m.stream, "a", {"z"}, "src", ""});
  EXPECT_EQ(s.m.lines.back(), "y") << "not following: lines are dropped";
  EXPECT_EQ(s.m.logSource, "src") << "the notes still are taken";
}

TEST(StatusModelTest, LinesThatComeBeforeTheScreenTakesThemArriveAsOneBatch) {
  Screen s;
  s.m.pods = {pod("a")};
  s.api->logs["a"] = "line 1\nline 2\nline 3\n";
  s.api->logPiece = 7;  // one line per read: the producer offers three batches
  // startLog queues two tasks: the producer, then the reader that waits on the queue.
  s.Take(s.m.startLog());
  ASSERT_EQ(s.tasks.size(), 2u);
  s.RunOne();  // the producer, to the end of its log
  ASSERT_EQ(s.tasks.size(), 1u);
  s.RunOne();  // one wait for a batch: all three lines, in order
  EXPECT_EQ(s.m.lines, (Lines{"line 1", "line 2", "line 3"}));
  ASSERT_EQ(s.tasks.size(), 1u);
  s.RunOne();
  EXPECT_TRUE(s.m.logPod.empty()) << "then the stream's end";
}

// Failing to open the log leaves one line explaining why and clears logPod, so each later fetch
// tries to open it again.
TEST(StatusModelTest, LogThatCannotBeOpenedIsTriedAgainAfterEachFetch) {
  Screen s;
  s.api->pods = {pod("a")};
  s.Init();
  s.RunAll();
  EXPECT_EQ(s.m.lines, Lines{"log unavailable: pod a has no log"});
  EXPECT_TRUE(s.m.logPod.empty());
  s.FireTick();
  s.RunAll();
  EXPECT_EQ(s.Count("StreamPodLogs a"), 2u);
  EXPECT_EQ(s.m.lines, Lines{"log unavailable: pod a has no log"});
}

// A refused fetch becomes lastErr and the tick goes on. A refused producer puts its reason in the
// log and ends the stream. A refused reader ends the stream as well, and the producer then finds
// its queue closed and yields no message.
TEST(StatusModelTest, TasksWithoutAThreadAreErrorsOfTheirOwn) {
  const core::Error refused = core::Fail("cannot start a thread: Resource temporarily unavailable").error();
  Screen s;
  s.api->pods = {pod("a")};
  s.api->logs["a"] = "hello\n";
  s.Init();
  s.RefuseOne(refused);  // the first fetch
  EXPECT_EQ(s.m.lastErr, refused.message());
  EXPECT_EQ(s.timers.size(), 1u) << "the cycle goes on";

  s.FireTick();
  s.RunOne();  // a fetch that runs: the stream's producer and its reader wait
  ASSERT_EQ(s.m.logPod, "a");
  ASSERT_EQ(s.tasks.size(), 2u);
  s.RefuseOne(refused);  // the producer: its one line says why, and the stream ends
  s.RunAll();
  EXPECT_EQ(s.m.lines, Lines{"log unavailable: " + refused.message()});
  EXPECT_TRUE(s.m.logPod.empty()) << "the next fetch opens the stream again";

  s.FireTick();
  s.RunOne();
  ASSERT_EQ(s.m.logPod, "a");
  ASSERT_EQ(s.tasks.size(), 2u);
  term::Cmd producer = std::move(s.tasks.front());
  s.tasks.pop_front();
  s.RefuseOne(refused);  // the reader of the queue: the stream ends
  EXPECT_TRUE(s.m.logPod.empty());
  // The producer finds its queue closed and ends instead of waiting.
  EXPECT_FALSE(producer.run(core::Context::Background()).has_value());
}

// ---- the producer ------------------------------------------------------------------

std::vector<size_t> batchSizes(cli::logQueue& q) {
  // Drains until Receive yields nothing, which happens once the queue is closed and empty.
  std::vector<size_t> sizes;
  while (auto b = q.Receive(core::Context::Background())) sizes.push_back(b->lines.size());
  return sizes;
}

// The last argument is the stream number each batch carries. The cases show that a burst is cut
// into batches of at most 200 lines, that a read holding one line is passed on alone, and that a
// line longer than the read buffer arrives in two pieces.
TEST(StatusLogProducerTest, BatchesOfBufferedInput) {
  struct Case {
    std::string log;
    size_t piece;
    std::vector<size_t> batches;
  } cases[] = {
      {numbered(450), 0, {200, 200, 50}},  // a burst
      {"line 1\nline 2\nline 3\n", 7, {1, 1, 1}},  // a quiet log: each line at once
      {"one\n\ntwo", 0, {3}},                    // an empty line is a line; the last one needs no line feed
      {std::string(70000, 'x') + "\n", 0, {1, 1}},  // longer than the buffer: in pieces
  };
  for (const auto& c : cases) {
    fakeAPI api;
    api.logs["a"] = c.log;
    api.logPiece = c.piece;
    cli::logQueue q(cli::kStatusLogQueue);
    cli::streamLogInto(core::Context::Background(), api, "a", cli::logRenderer("", false, kPalette), q, 7);
    EXPECT_EQ(batchSizes(q), c.batches);
  }
}

// A timestamp format makes the producer ask the API for timestamps and rewrite the leading RFC
// 3339 stamp in that format. The carriage return before the line feed is removed.
TEST(StatusLogProducerTest, RendersLinesAndAsksForTimestampsWhenShown) {
  fakeAPI api;
  api.logs["a"] = "2026-01-01T00:00:00Z started\r\nready\n";
  cli::logQueue q(cli::kStatusLogQueue);
  cli::streamLogInto(core::Context::Background(), api, "a", cli::logRenderer("15:04:05", false, kPalette), q, 3);
  auto batch = q.Receive(core::Context::Background());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->stream, 3u);
  EXPECT_EQ(batch->source, "pod a/main");
  ASSERT_EQ(batch->lines.size(), 2u);
  EXPECT_TRUE(batch->lines[0].ends_with(" started")) << batch->lines[0];
  EXPECT_NE(batch->lines[0].substr(0, 8), "2026-01-") << "the timestamp was rewritten";
  EXPECT_EQ(batch->lines[1], "ready");
  EXPECT_EQ(api.Calls(), Lines{"StreamPodLogs a follow tail=200 timestamps"});
}

TEST(StatusLogProducerTest, StoppedProducerNeverWaitsOnAFullQueue) {
  fakeAPI api;
  api.logs["a"] = numbered(20);
  api.logPiece = 7;  // "line N\n" per read: one batch each
  cli::logQueue q(cli::kStatusLogQueue);
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread producer([&, ctx = ctx] {
    cli::streamLogInto(ctx, api, "a", cli::logRenderer("", false, kPalette), q, 1);
  });
  // Twenty one-line batches exceed the queue's room for eight, so the producer would block.
  // Cancelling must release it, and join proves it returned.
  cancel();  // nobody reads: the producer sits on a full queue, or will
  producer.join();
  EXPECT_LE(batchSizes(q).size(), cli::kStatusLogQueue) << "the queue is closed and holds no more than 8";
}

// Lines of 9 bytes each ("line 001\n"), numbered from `first`.
std::string fixedLines(int n, int first = 1) {
  std::string text;
  char line[16];
  for (int i = first; i < first + n; ++i) {
    std::snprintf(line, sizeof line, "line %03d\n", i % 1000);
    text += line;
  }
  return text;
}

// Per the cases, after a batch of fewer than 50 lines the producer pauses for the given duration,
// here an hour, before reading again. 50 lines or more are read on at once. Cancelling ends the
// pause.
TEST(StatusLogProducerTest, PausesOnlyAfterASmallBatch) {
  struct Case {
    size_t linesPerRead;
    bool pauses;
  } cases[] = {
      {10, true},   // a quiet log: the stream was read to its end
      {49, true},
      {50, false},  // a busy one is read on at once
      {200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linesPerRead);
    fakeAPI api;
    api.logs["a"] = fixedLines(static_cast<int>(3 * c.linesPerRead));
    api.logPiece = 9 * c.linesPerRead;
    cli::logQueue q(cli::kStatusLogQueue);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    std::thread producer([&, ctx = ctx] {
      cli::streamLogInto(ctx, api, "a", cli::logRenderer("", false, kPalette), q, 1, std::chrono::hours(1));
    });
    auto first = q.Receive(core::Context::Background());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lines.size(), c.linesPerRead);
    EXPECT_EQ(first->lines.front(), "line 001");
    if (c.pauses) {
      auto [soon, stop] = core::WithTimeout(core::Context::Background(), 20ms);
      EXPECT_FALSE(q.Receive(soon)) << "nothing more within the hour's pause";
      stop();
      cancel();  // the pause ends with the stream
      producer.join();
      EXPECT_EQ(batchSizes(q), std::vector<size_t>{});
    } else {
      EXPECT_EQ(batchSizes(q), (std::vector<size_t>{c.linesPerRead, c.linesPerRead})) << "read to the end unpaused";
      producer.join();
      cancel();
    }
  }
}

// ---- the queue between producer and screen ----------------------------------------------

cli::logLinesMsg linesBatch(int n, int first, std::string source = "") {
  // Batches here carry stream number 4 and pod "a", so tests can check that joins keep them.
  cli::logLinesMsg b{4, "a", {}, std::move(source), ""};
  for (int i = first; i < first + n; ++i) b.lines.push_back("line " + std::to_string(i));
  return b;
}

// A held batch takes in later offers as long as the total stays within joinLines. 150+50 makes
// 200, but adding 1 more would not fit. 150+51 makes 201 and is kept apart. 200 is already full,
// so the next 1 and 199 join into another 200. A joinLines of 0 passes batches on as offered.
TEST(StatusLogQueueTest, BatchesJoinWhileTheyFit) {
  struct Case {
    size_t joinLines;
    std::vector<int> offered;
    std::vector<size_t> received;
  } cases[] = {
      {0, {1, 1, 1}, {1, 1, 1}},  // no pacing: as offered
      {200, {1, 1, 1}, {3}},
      {200, {150, 50, 1}, {200, 1}},
      {200, {150, 51}, {150, 51}},
      {200, {200, 1, 199}, {200, 200}},
  };
  for (const auto& c : cases) {
    cli::logQueue q(cli::kStatusLogQueue, cli::logPacing{c.joinLines, {}});
    int next = 1;
    for (int n : c.offered) {
      ASSERT_TRUE(q.Offer(core::Context::Background(), linesBatch(n, next)));
      next += n;
    }
    q.Close();
    std::vector<size_t> sizes;
    int expect = 1;
    while (auto b = q.Receive(core::Context::Background())) {
      sizes.push_back(b->lines.size());
      for (const auto& line : b->lines) EXPECT_EQ(line, "line " + std::to_string(expect++)) << "in order";
    }
    EXPECT_EQ(sizes, c.received);
    EXPECT_EQ(expect, next) << "every line once";
  }
}

// The joined batch keeps the first batch's source and stream number, even though the second one
// brings no source.
TEST(StatusLogQueueTest, AJoinedBatchKeepsTheStreamsNotes) {
  cli::logQueue q(cli::kStatusLogQueue, cli::logPacing{200, {}});
  ASSERT_TRUE(q.Offer(core::Context::Background(), linesBatch(1, 1, "pod a/main")));
  ASSERT_TRUE(q.Offer(core::Context::Background(), linesBatch(1, 2)));
  auto b = q.Receive(core::Context::Background());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->lines.size(), 2u);
  EXPECT_EQ(b->source, "pod a/main");
  EXPECT_EQ(b->stream, 4u);
}

// The first batch is not held. A later batch that is not full waits until the spacing has passed
// since the last one handed out. It goes earlier when it fills up, or when an offer cannot join
// it: 1+150 is 151, and 100 more would exceed 200, so the 151 go and the 100 are held next. Adding
// 100 more fills that batch to 200, and closing the queue releases the held last line.
TEST(StatusLogQueueTest, ABatchThatIsNotFullWaitsForTheSpacing) {
  cli::logQueue q(cli::kStatusLogQueue, cli::logPacing{200, std::chrono::hours(1)});
  const auto background = core::Context::Background();
  ASSERT_TRUE(q.Offer(background, linesBatch(1, 1)));
  auto first = q.Receive(background);
  ASSERT_TRUE(first) << "the first batch is not held";

  ASSERT_TRUE(q.Offer(background, linesBatch(1, 2)));
  {
    auto [soon, stop] = core::WithTimeout(background, 20ms);
    EXPECT_FALSE(q.Receive(soon)) << "held until an hour after the last one";
    stop();
  }
  ASSERT_TRUE(q.Offer(background, linesBatch(150, 3)));  // joins the held one
  ASSERT_TRUE(q.Offer(background, linesBatch(100, 153)));  // waits behind it: the held one is full
  auto full = q.Receive(background);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->lines.size(), 151u);
  EXPECT_EQ(full->lines.front(), "line 2");

  {
    auto [soon, stop] = core::WithTimeout(background, 20ms);
    EXPECT_FALSE(q.Receive(soon)) << "the 100 lines behind it are held in turn";
    stop();
  }
  ASSERT_TRUE(q.Offer(background, linesBatch(100, 253)));  // 200 lines: full
  auto joined = q.Receive(background);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->lines.size(), 200u);

  ASSERT_TRUE(q.Offer(background, linesBatch(1, 353)));
  q.Close();
  auto last = q.Receive(background);
  ASSERT_TRUE(last) << "a closed queue holds nothing back";
  EXPECT_EQ(last->lines, Lines{"line 353"});
  EXPECT_FALSE(q.Receive(background));
}

TEST(StatusLogQueueTest, AHeldBatchGoesOnceTheSpacingIsOver) {
  // With a one-millisecond spacing, a held batch goes out on time without any further offer.
  cli::logQueue q(cli::kStatusLogQueue, cli::logPacing{200, 1ms});
  const auto background = core::Context::Background();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(q.Offer(background, linesBatch(1, i)));
    auto b = q.Receive(background);  // waits at most the spacing, without an offer or a close
    ASSERT_TRUE(b);
    EXPECT_EQ(b->lines, Lines{"line " + std::to_string(i)});
  }
}

TEST(StatusLogQueueTest, AWaitingReceiverIsWokenByAnOfferThatFillsTheBatch) {
  cli::logQueue q(cli::kStatusLogQueue, cli::logPacing{200, std::chrono::hours(1)});
  const auto background = core::Context::Background();
  ASSERT_TRUE(q.Offer(background, linesBatch(1, 1)));
  ASSERT_TRUE(q.Receive(background));
  std::optional<cli::logLinesMsg> got;
  // The receiver blocks first for a batch, then for the spacing. The second offer fills the batch
  // to 200 and must wake it.
  std::thread screen([&] { got = q.Receive(background); });  // waits for a batch, then for the spacing
  ASSERT_TRUE(q.Offer(background, linesBatch(100, 2)));
  ASSERT_TRUE(q.Offer(background, linesBatch(100, 102)));
  screen.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines.size(), 200u);
}

// ---- the snapshot --------------------------------------------------------------------

TEST(StatusPlainTest, OneFetchOneFrameAndTheLogHint) {
  // statusPlain makes one fetch and opens no stream. The failed pod is skipped for metrics, and
  // the log hint names the selected pod.
  Screen s;
  s.api->pods = {pod("llama-0", "Failed"), pod("llama-1")};
  std::ostringstream out;
  ASSERT_TRUE(cli::statusPlain(out, s.m, false, 0));
  EXPECT_EQ(s.api->Calls(), (Lines{"GetPlacement llama", "ListPods llama", "PodMetricsWindow llama-1 15m0s"}));
  const std::string text = out.str();
  EXPECT_TRUE(text.ends_with("\n\nlog: halvon-ai pod logs llama-1 -f\n")) << text;
  EXPECT_EQ(text.find("\x1b["), std::string::npos) << "no colour without a terminal";
  for (const auto& line : term::SplitLines(text)) EXPECT_LE(term::DisplayWidth(line), 100u) << line;
}

TEST(StatusPlainTest, NoPodsNoHintAndErrorsPrintNothing) {
  Screen s;
  std::ostringstream out;
  ASSERT_TRUE(cli::statusPlain(out, s.m, false, 0));
  // Without pods the output ends in a blank line with no hint. A failed fetch is returned as the
  // error and writes nothing.
  EXPECT_TRUE(out.str().ends_with("\n\n")) << out.str();
  EXPECT_EQ(out.str().find("log: "), std::string::npos);

  Screen failing;
  failing.api->placementError = core::Fail("not found").error();
  std::ostringstream none;
  auto status = cli::statusPlain(none, failing.m, false, 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "not found");
  EXPECT_EQ(none.str(), "");
}

}  // namespace
