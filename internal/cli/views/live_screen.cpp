#include "internal/cli/views/live_screen.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/logs.h"
#include "core/sanitize.h"
#include "core/scope_exit.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/status_render.h"

namespace cli {

// ---- the queue of one stream --------------------------------------------------------

// The producer waits only for room and the receiver only for a batch it may
// take, so a line that joins a waiting batch wakes nobody.

bool logQueue::frontFull() const {
  return batches_.size() > 1 || (pacing_.lines > 0 && batches_.front().lines.size() >= pacing_.lines);
}

bool logQueue::receiverCanGo() const {
  switch (receiver_) {
    case waiter::none: return false;
    case waiter::anyBatch: return !batches_.empty();
    case waiter::fullBatch: return !batches_.empty() && frontFull();
  }
  return false;
}

core::CancelRegistration logQueue::wakeOnCancel(const core::Context& ctx) {
  return ctx.OnCancel([this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
}

bool logQueue::Offer(const core::Context& ctx, logLinesMsg batch) {
  // The registration outlives the lock: its callback takes the lock, and
  // removing it waits for a callback that is running.
  auto wake = wakeOnCancel(ctx);
  std::unique_lock lock(mu_);
  if (closed_ || ctx.Done()) return false;
  if (pacing_.lines > 0 && !batches_.empty() && batches_.back().lines.size() + batch.lines.size() <= pacing_.lines) {
    logLinesMsg& last = batches_.back();
    last.lines.insert(last.lines.end(), std::make_move_iterator(batch.lines.begin()),
                      std::make_move_iterator(batch.lines.end()));
    if (!batch.source.empty()) last.source = std::move(batch.source);
    if (!batch.window.empty()) last.window = std::move(batch.window);
  } else {
    offering_ = true;
    cv_.wait(lock, [&] { return closed_ || ctx.Done() || batches_.size() < capacity_; });
    offering_ = false;
    if (closed_ || ctx.Done()) return false;
    batches_.push_back(std::move(batch));
  }
  const bool wakeReceiver = receiverCanGo();
  lock.unlock();  // the woken side takes the lock at once
  if (wakeReceiver) cv_.notify_all();
  return true;
}

std::optional<logLinesMsg> logQueue::Receive(const core::Context& ctx) {
  auto wake = wakeOnCancel(ctx);
  std::unique_lock lock(mu_);
  for (;;) {
    if (ctx.Done()) return std::nullopt;
    if (batches_.empty()) {
      if (closed_) return std::nullopt;
      receiver_ = waiter::anyBatch;
      cv_.wait(lock);
      receiver_ = waiter::none;
      continue;
    }
    if (closed_ || !received_ || pacing_.spacing <= std::chrono::milliseconds::zero() || frontFull()) break;
    const auto due = *received_ + pacing_.spacing;
    if (std::chrono::steady_clock::now() >= due) break;
    receiver_ = waiter::fullBatch;
    cv_.wait_until(lock, due);
    receiver_ = waiter::none;
  }
  logLinesMsg batch = std::move(batches_.front());
  batches_.pop_front();
  received_ = std::chrono::steady_clock::now();
  const bool wakeProducer = offering_;
  lock.unlock();
  if (wakeProducer) cv_.notify_all();
  return batch;
}

void logQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// ---- fetch --------------------------------------------------------------------------

bool hasPod(const std::vector<apitypes::Pod>& pods, std::string_view name) {
  return std::any_of(pods.begin(), pods.end(), [&](const apitypes::Pod& p) { return p.Name == name; });
}

refreshMsg fetchStatus(const core::Context& ctx, const fetchPlan& plan) {
  refreshMsg msg;
  msg.fetch = plan.fetch;
  msg.at = plan.now ? plan.now() : core::Time::Now();
  auto placement = plan.api->GetPlacement(ctx, plan.name);
  if (!placement) {
    msg.err = placement.error();
    return msg;
  }
  auto pods = plan.api->ListPods(ctx, client::PodListOptions{.Placement = plan.name});
  if (!pods) {
    msg.err = pods.error();
    return msg;
  }
  std::string pod;
  if (!plan.selectedPod.empty() && hasPod(*pods, plan.selectedPod)) {
    pod = plan.selectedPod;
  } else if (!pods->empty()) {
    pod = (*pods)[static_cast<size_t>(defaultPodIndex(*pods))].Name;
  }
  if (!pod.empty()) {
    // The server's history only for a pod new to the ring; after that the
    // ring grows by sampling the plain answers.
    auto metrics = plan.window > core::Duration::zero() && pod != plan.ringPod
                       ? plan.api->PodMetricsWindow(ctx, pod, plan.window)
                       : plan.api->PodMetrics(ctx, pod);
    if (!metrics) {
      msg.err = metrics.error();
      return msg;
    }
    msg.metrics = std::move(*metrics);
    msg.metricsPod = pod;
  }
  msg.placement = std::move(*placement);
  msg.pods = std::move(*pods);
  return msg;
}

// ---- the log producer -----------------------------------------------------------------

namespace {

// Pieces of a stream up to each line feed, through a buffer of fixed size:
// a line longer than the buffer comes in pieces of the buffer's size, so a
// stream without line feeds cannot make it grow.
class pieceReader {
 public:
  explicit pieceReader(core::Reader& in) : in_(in) { buf_.reserve(kStatusLogBuffer); }

  /// The next piece with its line feed; nullopt at the end or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      const size_t nl = buf_.find('\n', start_);
      if (nl != std::string::npos) return take(nl + 1 - start_);
      if (buf_.size() - start_ >= kStatusLogBuffer) return take(kStatusLogBuffer);
      if (ended_) {
        if (start_ < buf_.size()) return take(buf_.size() - start_);
        return std::nullopt;
      }
      buf_.erase(0, start_);
      start_ = 0;
      char chunk[4096];
      auto n = in_.Read(chunk, std::min(sizeof chunk, kStatusLogBuffer - buf_.size()));
      if (!n || *n == 0) {
        ended_ = true;  // a read error ends the stream like its end: it is not reported
      } else {
        buf_.append(chunk, *n);
      }
    }
  }
  /// Input that arrived and was not handed out yet.
  bool buffered() const { return start_ < buf_.size(); }

 private:
  std::string take(size_t n) {
    std::string piece = buf_.substr(start_, n);
    start_ += n;
    return piece;
  }
  core::Reader& in_;
  std::string buf_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace

void streamLogInto(const core::Context& ctx, const statusAPI& api, const std::string& pod, const logRenderer& lr,
                   logQueue& queue, uint64_t stream, std::chrono::milliseconds pause) {
  core::ScopeExit closeOnEnd([&] { queue.Close(); });
  client::PodLogOptions options;
  options.Follow = true;
  options.Tail = kStatusLogTail;
  options.Timestamps = !lr.timeFormat().empty();
  auto log = api.StreamPodLogs(ctx, pod, options);
  if (!log) {
    queue.Offer(ctx, logLinesMsg{stream, pod, {"log unavailable: " + log.error().message()}, "", ""});
    return;
  }
  logLinesMsg batch{stream, pod, {}, log->Source, log->Window};
  pieceReader reader(*log);
  while (auto piece = reader.next()) {
    if (!piece->empty()) {
      std::string line = lr.line(*piece);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      batch.lines.push_back(std::move(line));
    }
    if (batch.lines.size() < kStatusLogBatch && reader.buffered()) continue;
    if (batch.lines.empty()) continue;
    const bool quiet = batch.lines.size() < kStatusLogQuiet;
    if (!queue.Offer(ctx, batch)) return;
    batch.lines.clear();
    // The stream was read to its end: the lines of the next moments come in
    // one read rather than one wake-up each.
    if (quiet && pause > std::chrono::milliseconds::zero() && !core::SleepFor(ctx, pause)) return;
  }
  if (!batch.lines.empty()) queue.Offer(ctx, std::move(batch));
}

term::Cmd waitForLog(std::shared_ptr<logQueue> queue, uint64_t stream) {
  auto refused = [queue, stream](const core::Error&) {
    // Nobody waits on the queue any more: the stream ends, and the next
    // fetch opens a fresh one.
    queue->Close();
    return term::Msg(logEndedMsg{stream});
  };
  return term::Run(
      [queue = std::move(queue), stream](const core::Context& ctx) {
        if (auto batch = queue->Receive(ctx)) return term::Msg(std::move(*batch));
        return term::Msg(logEndedMsg{stream});
      },
      std::move(refused));
}

// ---- the model ------------------------------------------------------------------------

statusModel::statusModel(std::string name_, std::shared_ptr<const statusAPI> api_, logRenderer lr_,
                         std::function<core::Time()> now_)
    : name(std::move(name_)), api(std::move(api_)), lr(std::move(lr_)), now(std::move(now_)), hist(newSeriesRing("")) {
  if (!now) now = [] { return core::Time::Now(); };
}

term::Cmd statusModel::Init() { return term::Batch({refresh(), tick()}); }

std::string statusModel::selectedPodName() const {
  if (selected < 0 || static_cast<size_t>(selected) >= pods.size()) return "";
  return pods[static_cast<size_t>(selected)].Name;
}

fetchPlan statusModel::plan() {
  return fetchPlan{api, name, selectedPodName(), window, hist.pod, now, ++fetches};
}

term::Cmd statusModel::refresh() {
  fetchPlan p = plan();
  auto refused = [fetch = p.fetch, now = p.now](const core::Error& err) {
    refreshMsg msg;
    msg.fetch = fetch;
    msg.at = now ? now() : core::Time::Now();
    msg.err = err;
    return term::Msg(std::move(msg));
  };
  return term::Run(
      [p = std::move(p)](const core::Context& task) {
        auto [ctx, cancel] = core::WithTimeout(task, kStatusFetchLimit);
        refreshMsg msg = fetchStatus(ctx, p);
        cancel();
        return term::Msg(std::move(msg));
      },
      std::move(refused));
}

term::Cmd statusModel::tick() {
  tickPending = true;
  return term::Timer(kStatusRefresh, [](core::Time at) { return term::Msg(tickMsg{at}); });
}

void statusModel::record(const std::string& pod, const apitypes::PodMetrics& m) {
  if (hist.pod != pod) {
    hist = newSeriesRing(pod);
    hist.seed(m.History ? &*m.History : nullptr);
  }
  hist.sample(&m);
}

void statusModel::applyRefresh(const refreshMsg& msg) {
  const std::string before = selectedPodName();
  placement = msg.placement;
  pods = msg.pods;
  fetchedAt = msg.at;
  if (msg.metrics) {
    metrics = msg.metrics;
    record(msg.metricsPod, *msg.metrics);
  }
  selected = defaultPodIndex(pods);
  if (before.empty()) return;
  // A pod the user picked stays as long as it is listed; one chosen
  // automatically only while it is live.
  for (size_t i = 0; i < pods.size(); ++i) {
    if (pods[i].Name != before) continue;
    if (picked || podIsLive(pods[i])) selected = static_cast<int>(i);
    break;
  }
}

void statusModel::stopLog() {
  if (logCancel) (*logCancel)();
  logCancel.reset();
}

term::Cmd statusModel::startLog() {
  const std::string pod = selectedPodName();
  if (pod.empty() || pod == logPod) return {};
  stopLog();
  logPod = pod;
  lines.clear();
  logSource.clear();
  logWindow.clear();
  const uint64_t number = ++stream;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  logCancel = cancel;
  logCh = std::make_shared<logQueue>(kStatusLogQueue, logPacing{kStatusLogBatch, kStatusLogSpacing});
  auto refused = [pod, queue = logCh, number](const core::Error& err) {
    // As a stream that could not be opened: its one line says why, and the
    // queue ends (the queue is new, so the offer does not wait).
    queue->Offer(core::Context::Background(), logLinesMsg{number, pod, {"log unavailable: " + err.message()}, "", ""});
    queue->Close();
    return term::Msg();
  };
  term::Cmd producer = term::Run(
      [api = api, pod, lr = lr, queue = logCh, number, ctx = ctx, cancel = cancel](const core::Context& task) {
        // The end of the program stops the stream as well as a pod switch does.
        auto stopWithProgram = task.OnCancel([cancel] { cancel(); });
        streamLogInto(ctx, *api, pod, lr, *queue, number, kStatusLogSpacing);
        return term::Msg();
      },
      std::move(refused));
  return term::Batch({std::move(producer), waitForLog(logCh, number)});
}

void statusModel::appendLines(const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  if (lines.size() > kStatusLogLines) lines.erase(lines.begin(), lines.end() - static_cast<long>(kStatusLogLines));
}

term::Cmd statusModel::key(const std::string& text) {
  if (text == "q" || text == "esc" || text == "ctrl+c") {
    quitting = true;
    stopLog();
    return term::Quit();
  }
  if (text == "p") {
    paused = !paused;
    return paused ? term::Cmd{} : refresh();
  }
  if (text == "r") return refresh();
  if (text == "f") {
    follow = !follow;
    return {};
  }
  const bool next = text == "tab" || text == "l" || text == "right";
  const bool previous = text == "shift+tab" || text == "h" || text == "left";
  if ((!next && !previous) || pods.size() < 2) return {};
  const int n = static_cast<int>(pods.size());
  selected = next ? (selected + 1) % n : (selected + n - 1) % n;
  picked = true;
  return term::Batch({refresh(), startLog()});
}

term::Cmd statusModel::Update(const term::Msg& msg) {
  if (auto* k = term::MsgAs<term::KeyMsg>(msg)) return key(k->Text());
  if (auto* size = term::MsgAs<term::WindowSizeMsg>(msg)) {
    width = size->width;
    height = size->height;
    return {};
  }
  if (term::MsgAs<tickMsg>(msg)) {
    tickPending = false;
    return paused ? tick() : refresh();
  }
  if (auto* r = term::MsgAs<refreshMsg>(msg)) {
    term::Cmd next = tickPending ? term::Cmd{} : tick();
    // An answer begun before the one on screen is older than it: a late
    // answer for the previous selection must not replace the current one.
    if (r->fetch < appliedFetch) return next;
    if (r->err) {
      lastErr = r->err->message();
      return next;
    }
    lastErr.clear();
    applyRefresh(*r);
    appliedFetch = r->fetch;
    return term::Batch({std::move(next), startLog()});
  }
  if (auto* batch = term::MsgAs<logLinesMsg>(msg)) {
    // Only the current stream's batches count; a replaced stream is not
    // waited on again.
    if (batch->stream != stream || logPod.empty()) return {};
    if (!batch->source.empty()) logSource = batch->source;
    if (!batch->window.empty()) logWindow = batch->window;
    if (follow) appendLines(batch->lines);
    return waitForLog(logCh, stream);
  }
  if (auto* ended = term::MsgAs<logEndedMsg>(msg)) {
    if (ended->stream == stream && !logPod.empty()) {
      logPod.clear();
      stopLog();  // releases the ended stream's context
    }
    return {};
  }
  return {};
}

std::string statusModel::historyLabel() const {
  if (window > core::Duration::zero() && hist.seeded) return shortDuration(window) + " + live";
  return "live";
}

statusView statusModel::view() const {
  statusView v;
  v.placement = placement;
  v.pods = pods;
  v.selected = selected;
  v.metrics = metrics;
  v.now = now();
  v.fetchedAt = fetchedAt;
  v.lastErr = lastErr;
  v.logSource = logSource;
  v.logWindow = logWindow;
  v.lines = lines;
  v.follow = follow;
  v.paused = paused;
  v.history = hist.snapshot();
  v.historyLabel = historyLabel();
  v.graphs = true;
  v.palette = palette;
  return v;
}

term::Frame statusModel::View() const {
  statusView v = view();
  v.color = lr.color();
  return {renderStatus(width, height, std::move(v)), !quitting};
}

core::Status statusPlain(std::ostream& out, statusModel& model, bool terminal, int columns) {
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kStatusFetchLimit);
  refreshMsg msg = fetchStatus(ctx, model.plan());
  cancel();
  if (msg.err) return core::Fail(*msg.err);
  model.applyRefresh(msg);
  model.appliedFetch = msg.fetch;
  statusView v = model.view();
  v.lines.clear();
  v.follow = false;
  v.plain = true;
  int width = 100;
  if (terminal) {
    if (columns > 0) width = columns;
    v.color = model.lr.color();
  }
  out << renderStatus(width, model.height, std::move(v)) << "\n\n";
  if (std::string pod = model.selectedPodName(); !pod.empty()) {
    out << "log: halvon-ai pod logs " << core::SafeText(pod) << " -f\n";
  }
  out.flush();
  if (!out) return core::Fail(writeError());
  return core::Ok();
}

}  // namespace cli
