#pragma once
// The live status screen of `placement status NAME`: the model that the
// terminal program loop (internal/term/program.h) runs, and the one-shot
// plain snapshot that takes the screen's place without a terminal.
//
//   auto m = std::make_shared<statusModel>(name, api, logRenderer(layout, color, opts.palette()), now);
//   m->window = window;
//   if (!live) return statusPlain(out, *m, isTTY, columns);
//   return term::RunProgram(ctx, *m, {.inFd = 0, .outFd = 1});
//
// Every 5 seconds (one timer pending at a time) a fetch asks for the
// placement, its pods and the metrics of the selected pod; it runs off the
// loop and comes back as a refreshMsg. The selected pod's engine log
// streams from one producer task into a queue of batches, which the model
// reads one batch per command. A busy log reaches the screen at most every
// 100 ms (kStatusLogSpacing): the producer pauses that long after it read
// what had come, and batches that meet in the queue join, so that lines
// arriving close together share one read, one hand-over between threads
// and one frame instead of costing each. Every stream and every fetch carries a
// number, so that the late batches of a replaced stream and the late answer
// of an earlier fetch never show as current.
//
// Thread-safety: the model is changed only by Update on the loop; fetches
// and the producer work on what they captured when they were built.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/views/detail_view.h"
#include "internal/cli/views/sparkline.h"
#include "internal/cli/views/status_record.h"
#include "internal/term/program.h"

namespace cli {

inline constexpr std::chrono::milliseconds kStatusRefresh{5000};
inline constexpr std::chrono::seconds kStatusFetchLimit{15};
inline constexpr size_t kStatusLogLines = 2000;   // lines kept for the log section
inline constexpr size_t kStatusLogBatch = 200;    // lines per batch at most
inline constexpr size_t kStatusLogQueue = 8;      // batches a stream's queue holds
inline constexpr int64_t kStatusLogTail = 200;    // lines a fresh stream starts with
inline constexpr size_t kStatusLogBuffer = 64 * 1024;
/// A batch that is not full reaches the screen no sooner than this after
/// the previous one, and a producer that read its stream to the end pauses
/// this long before reading on: lines that come close together share a
/// read, a hand-over and a frame, and none waits longer than this for them.
inline constexpr std::chrono::milliseconds kStatusLogSpacing{100};
/// A batch of fewer lines than this means the producer read all that had
/// come, so it pauses; after a bigger one it reads on at once, so that a
/// busy log is never read slower than it grows.
inline constexpr size_t kStatusLogQuiet = 50;

/// The 5-second timer fired at `at`.
struct tickMsg {
  core::Time at;
};

/// The result of one fetch. With `err` set the other fields are not used.
struct refreshMsg {
  uint64_t fetch = 0;  // the fetch's number, counted up as fetches are built
  std::optional<apitypes::Placement> placement;
  std::vector<apitypes::Pod> pods;
  std::optional<apitypes::PodMetrics> metrics;
  std::string metricsPod;  // the pod `metrics` belong to
  core::Time at;           // when the fetch started
  std::optional<core::Error> err;
};

/// One batch of rendered log lines of stream number `stream`.
struct logLinesMsg {
  uint64_t stream = 0;
  std::string pod;
  std::vector<std::string> lines;
  std::string source;
  std::string window;
};

/// Stream number `stream` has ended: its queue is closed and empty.
struct logEndedMsg {
  uint64_t stream = 0;
};

/// How a queue lets lines that come close together travel as one batch.
/// Unset, every batch travels as it was offered and as soon as it is asked
/// for.
struct logPacing {
  /// A batch offered while the last one in the queue still waits joins it,
  /// as long as the two hold at most this many lines; 0: never.
  size_t lines = 0;
  /// A batch is received no sooner than this after the previous one,
  /// unless it is full (`lines` of them, or another batch waits behind it)
  /// or the queue is closed; what is offered meanwhile joins it.
  std::chrono::milliseconds spacing{0};
};

/// The batches of one log stream on their way from its producer to the
/// screen, in the order they were offered. Both sides give up when their
/// context ends, so a stopped producer never waits for a reader that is
/// gone, nor the other way round. Each side wakes the other only when that
/// one can go on.
class logQueue {
 public:
  explicit logQueue(size_t capacity, logPacing pacing = {}) : capacity_(capacity), pacing_(pacing) {}
  /// Puts `batch` in (or joins it to the last one) once there is room;
  /// false when `ctx` ended first or the queue is closed.
  bool Offer(const core::Context& ctx, logLinesMsg batch);
  /// The next batch; nullopt once the queue is closed and empty, or when
  /// `ctx` ended first.
  std::optional<logLinesMsg> Receive(const core::Context& ctx);
  /// No more batches; those inside are still received.
  void Close();

 private:
  enum class waiter { none, anyBatch, fullBatch };
  bool frontFull() const;
  bool receiverCanGo() const;
  // Wakes every wait of the queue when `ctx` ends, for as long as it lives.
  [[nodiscard]] core::CancelRegistration wakeOnCancel(const core::Context& ctx);

  const size_t capacity_;
  const logPacing pacing_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<logLinesMsg> batches_;
  bool closed_ = false;
  waiter receiver_ = waiter::none;  // what the receiver waits for
  bool offering_ = false;           // the producer waits for room
  std::optional<std::chrono::steady_clock::time_point> received_;  // the last batch taken
};

/// What one fetch works on, captured when it is built.
struct fetchPlan {
  std::shared_ptr<const statusAPI> api;
  std::string name;         // the placement
  std::string selectedPod;  // empty: none selected yet
  core::Duration window{};  // server-side history; 0 or less: none
  std::string ringPod;      // the pod the series ring holds
  std::function<core::Time()> now;
  uint64_t fetch = 0;
};

/// Runs one fetch: the placement, its pods, and the metrics of the selected
/// pod (when it is still listed) or of the default pod, with the history
/// window when that pod is new to the ring. Any failure fails it whole.
refreshMsg fetchStatus(const core::Context& ctx, const fetchPlan& plan);

/// The producer of one log stream: opens the followed log of `pod` (tail
/// 200, timestamps when the renderer shows them), renders it line by line
/// and offers the lines in batches of at most 200, a batch as soon as no
/// more input is buffered. After a batch of fewer than 50 lines it waits
/// `pause` (or until `ctx` ends) before it reads on; what arrives meanwhile
/// waits in the connection. A stream that cannot be opened gives one batch
/// with the line "log unavailable: " and the reason. The queue is closed on
/// every way out.
void streamLogInto(const core::Context& ctx, const statusAPI& api, const std::string& pod, const logRenderer& lr,
                   logQueue& queue, uint64_t stream, std::chrono::milliseconds pause = {});

/// Whether a pod named `name` is in `pods`.
bool hasPod(const std::vector<apitypes::Pod>& pods, std::string_view name);

class statusModel final : public term::Model {
 public:
  statusModel(std::string name, std::shared_ptr<const statusAPI> api, logRenderer lr,
              std::function<core::Time()> now);

  std::string name;
  std::shared_ptr<const statusAPI> api;
  logRenderer lr;
  std::function<core::Time()> now;
  const Palette* palette = nullptr;  // the run's colours; null: a dark background's
  std::optional<apitypes::Placement> placement;
  std::vector<apitypes::Pod> pods;
  int selected = 0;
  bool picked = false;  // the user switched pods at least once
  std::optional<apitypes::PodMetrics> metrics;
  core::Time fetchedAt;
  std::string lastErr;
  core::Duration window = std::chrono::minutes(15);
  seriesRing hist;
  std::vector<std::string> lines;
  std::string logSource;
  std::string logWindow;
  std::string logPod;  // the pod of the current stream; empty: none
  std::optional<core::CancelFunc> logCancel;
  std::shared_ptr<logQueue> logCh;
  bool follow = true;
  bool paused = false;
  int width = 100;
  int height = 30;
  bool quitting = false;

  // Bookkeeping of the cycle and the numbering.
  bool tickPending = false;
  uint64_t fetches = 0;       // fetches built so far
  uint64_t appliedFetch = 0;  // number of the last applied successful fetch; 0: none
  uint64_t stream = 0;        // number of the current (or last) log stream

  term::Cmd Init() override;
  term::Cmd Update(const term::Msg& msg) override;
  term::Frame View() const override;

  /// The plan of a fetch for the current selection (numbered).
  fetchPlan plan();
  /// A fetch as a command.
  term::Cmd refresh();
  void applyRefresh(const refreshMsg& msg);
  void record(const std::string& pod, const apitypes::PodMetrics& m);
  term::Cmd startLog();
  void stopLog();
  term::Cmd tick();
  term::Cmd key(const std::string& text);
  /// The frame's record, without colour.
  statusView view() const;
  /// The selected pod's name; empty when `selected` is outside `pods`.
  std::string selectedPodName() const;
  void appendLines(const std::vector<std::string>& more);
  std::string historyLabel() const;
};

/// A command that waits for the next batch of stream number `stream`.
term::Cmd waitForLog(std::shared_ptr<logQueue> queue, uint64_t stream);

/// The snapshot for a pipe, CI or --watch=false: one fetch (its failure is
/// the result), then the plain frame, an empty line and the command that
/// reads the selected pod's log. At a terminal (`terminal`), `columns` wide
/// (100 when unknown) and coloured as the renderer is; otherwise 100 wide
/// without colour.
core::Status statusPlain(std::ostream& out, statusModel& model, bool terminal, int columns);

}  // namespace cli
