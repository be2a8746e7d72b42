#include "internal/mcp/server.h"

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/io.h"
#include "core/quote.h"
#include "core/thread.h"
#include "wire/json.h"
#include "wire/json_document.h"

namespace mcp {

core::Result<std::string> ToolValue::Encode() const {
  if (type_ == nullptr) return std::string("null");
  return wire::EncodeJSON(type_, value_.get(), wire::Indent::TwoSpaces);
}

namespace {

// How long a call thread waits for the reading; changed only by tests.
std::atomic<std::chrono::milliseconds> idleTime{kCallThreadIdleTime};

// The params the server reads; other keys are ignored.
struct initializeParams {
  std::string ProtocolVersion;
};
WIRE_RECORD(initializeParams);
WIRE_TABLE(initializeParams, wire::F<&initializeParams::ProtocolVersion>("protocolVersion"))

struct callParams {
  std::string Name;
  wire::RawJSON Arguments;
};
WIRE_RECORD(callParams);
WIRE_TABLE(callParams, wire::F<&callParams::Name>("name"), wire::F<&callParams::Arguments>("arguments"))

// Splits a stream into lines at "\n" without ever waiting for more bytes than
// one line needs: it takes what the stream buffer already holds, and one byte
// at a time (which may wait) when it holds nothing.
class lineReader {
 public:
  explicit lineReader(std::istream& in) : buf_(in.rdbuf()) {}

  // True when more input is already at hand, so reading on waits for nothing.
  bool buffered() const { return pos_ < pending_.size() || (buf_ != nullptr && buf_->in_avail() > 0); }

  // The next line without its line end; nullopt at the end of the input.
  // The text stays valid until the next call.
  core::Result<std::optional<std::string_view>> next() {
    line_.clear();
    for (;;) {
      if (pos_ < pending_.size()) {
        size_t nl = pending_.find('\n', pos_);
        size_t stop = nl == std::string::npos ? pending_.size() : nl;
        if (line_.size() + (stop - pos_) >= kMaxLine) return core::Fail(tooLong());
        if (nl != std::string::npos && line_.empty()) {
          // The whole line is at hand: no copy.
          std::string_view line(pending_.data() + pos_, nl - pos_);
          pos_ = nl + 1;
          return finish(line);
        }
        line_.append(pending_, pos_, stop - pos_);
        if (nl != std::string::npos) {
          pos_ = nl + 1;
          return finish(line_);
        }
        pos_ = pending_.size();
        continue;
      }
      pending_.clear();
      pos_ = 0;
      if (buf_ == nullptr) return end();
      std::streamsize avail = buf_->in_avail();
      if (avail > 0) {
        pending_.resize(static_cast<size_t>(std::min<std::streamsize>(avail, 1 << 16)));
        std::streamsize got = buf_->sgetn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (got > 0) continue;
      }
      int c = buf_->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // A failed read is no end of input: it ends the server with its error.
        if (auto failed = core::ReadErrorOf(buf_)) return core::Fail(*failed);
        buf_ = nullptr;
        return end();
      }
      pending_.assign(1, static_cast<char>(c));
    }
  }

 private:
  static std::string tooLong() {
    return "reading the input: a line is longer than " + std::to_string(kMaxLine - 1) + " bytes";
  }
  static std::optional<std::string_view> finish(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // The end of the input: what is left of a last line without a line end.
  std::optional<std::string_view> end() const {
    if (line_.empty()) return std::nullopt;
    return finish(line_);
  }

  std::streambuf* buf_;
  std::string pending_;
  size_t pos_ = 0;
  std::string line_;  // a line that came in pieces
};

// The member `key` of an object: the last exact match, else the last match
// without regard to ASCII case; an invalid node when there is none.
wire::JsonNode member(const wire::JsonNode& object, std::string_view key) {
  wire::JsonNode exact, folded;
  for (const wire::JsonMember& m : object.members()) {
    std::string name = m.name();
    if (name == key) exact = m.value;
    else if (core::EqualFoldASCII(name, key)) folded = m.value;
  }
  return exact.valid() ? exact : folded;
}

std::string_view kindName(wire::JsonNode::Type t) {
  switch (t) {
    case wire::JsonNode::Type::Null: return "null";
    case wire::JsonNode::Type::Bool: return "bool";
    case wire::JsonNode::Type::Number: return "number";
    case wire::JsonNode::Type::String: return "string";
    case wire::JsonNode::Type::Array: return "array";
    case wire::JsonNode::Type::Object: return "object";
  }
  return "value";
}

// One line as a request; the reader's text on failure.
core::Result<Server::Request> decodeRequest(std::string_view line) {
  auto doc = TRY(wire::JsonDocument::Parse(line));
  wire::JsonNode root = doc.root();
  if (root.type() != wire::JsonNode::Type::Object) {
    return core::Fail("json: cannot unmarshal " + std::string(kindName(root.type())) + " into a request object");
  }
  Server::Request req;
  for (std::string_view key : {"jsonrpc", "method"}) {
    wire::JsonNode v = member(root, key);
    if (!v.valid() || v.isNull()) continue;
    if (v.type() != wire::JsonNode::Type::String) {
      return core::Fail("json: cannot unmarshal " + std::string(kindName(v.type())) + " into field request." +
                        std::string(key) + " of type string");
    }
    if (key == "method") req.method = v.asString();
  }
  if (wire::JsonNode id = member(root, "id"); id.valid()) req.id = std::string(id.raw());
  if (wire::JsonNode params = member(root, "params"); params.valid()) req.params = std::string(params.raw());
  return req;
}

std::string response(std::string_view id, const char* kind, const wire::Value& body) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id.empty() ? std::string_view("null") : id;
  line += ",\"";
  line += kind;
  line += "\":";
  line += wire::EncodeValue(body);
  line += '}';
  return line;
}

std::string resultLine(std::string_view id, wire::Value result) { return response(id, "result", result); }

std::string errorLine(std::string_view id, int code, std::string message) {
  return response(id, "error", wire::Value::Object{{"code", code}, {"message", std::move(message)}});
}

wire::Value textResult(std::string text, bool failed) {
  wire::Value::Object result{
      {"content", wire::Value::Array{wire::Value::Object{{"text", std::move(text)}, {"type", "text"}}}}};
  if (failed) result.emplace("isError", true);
  return result;
}

// One output stream shared by the reading thread and the call threads: each
// answer is one whole line, written in one piece. One thread at a time
// writes; an answer that comes meanwhile is queued, and the writing thread
// writes the queue, in order, right after its own line, so an answer never
// waits for the stream's lock through another one's system call and answers
// that come together go out in one write. A long queue (a client that reads
// slowly) makes the next writer wait for it instead.
class lineWriter {
 public:
  explicit lineWriter(std::ostream& out) : out_(out) {}
  void write(std::string line) {
    line += '\n';
    std::unique_lock lock(mu_);
    if (writing_ && queued_.size() < kMaxQueued) {
      queued_ += line;
      return;
    }
    if (writing_) {
      ++waiting_;
      drained_.wait(lock, [this] { return !writing_; });
      --waiting_;
    }
    writing_ = true;
    for (;;) {
      lock.unlock();
      out_.write(line.data(), static_cast<std::streamsize>(line.size()));
      out_.flush();
      // A failed write is not the server's end: a later one may succeed.
      out_.clear();
      lock.lock();
      if (queued_.empty()) break;
      line.swap(queued_);
      queued_.clear();
    }
    writing_ = false;
    if (waiting_ > 0) drained_.notify_one();
  }

 private:
  static constexpr size_t kMaxQueued = 1 << 20;
  std::mutex mu_;
  std::condition_variable drained_;
  bool writing_ = false;  // a thread is writing; under mu_
  std::string queued_;    // the lines it writes next; under mu_
  int waiting_ = 0;       // writers waiting for a long queue to go; under mu_
  std::ostream& out_;
};

// The wake-up of one waiting thread: posted once by whoever gives it work (or
// tells it the reading ended), taken by the thread. A post to a thread that
// is not asleep costs no system call, and the waker holds no lock while it
// posts, so the woken thread never sleeps again at once on a held mutex.
class wakeUp {
 public:
  wakeUp() { sem_init(&sem_, 0, 0); }
  ~wakeUp() { sem_destroy(&sem_); }
  wakeUp(const wakeUp&) = delete;
  wakeUp& operator=(const wakeUp&) = delete;

  void post() { sem_post(&sem_); }
  void wait() {
    while (sem_wait(&sem_) != 0) {
    }
  }
  // False when `time` passed without a post.
  bool waitFor(std::chrono::milliseconds time) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    auto ns = std::chrono::nanoseconds(time).count() + until.tv_nsec;
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  sem_t sem_;
};

// The threads of one Serve. One thread at a time holds the reading: it reads
// the lines and answers everything but a tool call itself, in arrival order,
// each before it reads on. When it reads a tool call it hands the reading on
// to a waiting thread (or to a new one) and runs the call itself, so that no
// call waits for a hand-over between threads, the next line is read while
// the call runs, and calls never wait for each other. When more input is
// already at hand it passes the call to a waiting thread instead and reads
// on: under a backlog of lines the reading does not wait for a woken thread
// at every call. If no thread can take the reading (the system refuses a new
// one), the holder answers that call with an error and keeps the reading.
//
// A thread whose call is done waits for the reading or a call to come to
// it, for kCallThreadIdleTime at most (starting a thread costs far more than
// the server's own work for a call, so a steady load keeps its threads). It
// offers itself before it writes its answer, so a client that sends the next
// call upon an answer always finds a thread. Work goes to the thread that
// offered itself last: the threads a load needs stay busy and the others run
// out of time and end. The thread of Serve waits to the end. A thread is
// posted exactly once for each time another one takes it off waiting_ (to
// give it work, or at the end of the reading); one whose time ran out takes
// itself off, or, when another one was quicker, waits for that post. An
// ended thread is joined by the next one to hand on the reading or to end;
// after the end of the reading every thread ends once its calls are done,
// and Serve joins them all before it returns.
class session {
 public:
  session(const Server& server, const core::Context& ctx, lineReader& reader, lineWriter& writer)
      : server_(server), ctx_(ctx), reader_(reader), writer_(writer), idleTime_(idleTime.load()) {}

  // Runs on the thread of Serve, which holds the reading first.
  core::Status serve() {
    auto self = std::make_shared<worker>();
    self->staysToTheEnd = true;
    run(self);
    std::list<std::shared_ptr<worker>> all;
    {
      std::lock_guard lock(mu_);
      // Only a thread that holds the reading starts threads, and after the
      // end none does: the list is final.
      all.swap(workers_);
    }
    joinAll(all);
    return result_;
  }

 private:
  // A thread of the session. Whoever posts it holds a reference, so that it
  // outlives the post even when it ends and is joined at once.
  struct worker {
    std::thread thread;
    wakeUp wake;
    // Under mu_:
    bool givenReading = false;                 // handed the reading, not yet taken
    std::optional<Server::Request> givenCall;  // passed a call, not yet taken
    bool done = false;                         // its loop is over: join it
    bool staysToTheEnd = false;                // the thread of Serve
  };
  using workerRef = std::shared_ptr<worker>;

  // The loop of every thread; it holds the reading when it starts.
  void run(const workerRef& self) {
    for (;;) {
      std::optional<Server::Request> call = readUntilCall();
      if (!call) {
        endReading();
        return;
      }
      if (reader_.buffered() && passOn(*call)) continue;
      if (core::Status st = handOn(); !st) {
        // No thread to read on: the call fails, and this thread reads on.
        writer_.write(errorLine(call->id, -32603, st.error().message()));
        continue;
      }
      if (!runCalls(self, std::move(*call))) return;
    }
  }

  // Runs `call`, then the calls passed to `self`, until it is handed the
  // reading (true) or the reading ended or the idle time passed (false: the
  // thread ends).
  bool runCalls(const workerRef& self, Server::Request call) {
    for (;;) {
      std::string answer = server_.handle(ctx_, call);
      bool offered = false;
      {
        std::lock_guard lock(mu_);
        if (!ended_) {
          waiting_.push_back(self);
          offered = true;
        }
      }
      writer_.write(std::move(answer));
      if (!offered) return false;
      bool posted = true;
      if (self->staysToTheEnd) self->wake.wait();
      else posted = self->wake.waitFor(idleTime_);
      std::unique_lock lock(mu_);
      if (!posted) {
        auto it = std::find(waiting_.begin(), waiting_.end(), self);
        if (it != waiting_.end()) {
          waiting_.erase(it);
          return false;
        }
        // Taken off by another thread just now: its post is on the way.
        lock.unlock();
        self->wake.wait();
        lock.lock();
      }
      if (self->givenReading) {
        self->givenReading = false;
        return true;
      }
      if (self->givenCall) {
        call = std::move(*self->givenCall);
        self->givenCall.reset();
        continue;
      }
      return false;  // the reading ended
    }
  }

  // Reads and answers lines until a tool call, which it returns, or the end
  // of the reading (nullopt; its status is in result_).
  std::optional<Server::Request> readUntilCall() {
    for (;;) {
      auto line = reader_.next();
      if (!line) {
        result_ = core::Fail(line.error());
        return std::nullopt;
      }
      if (!line->has_value()) return std::nullopt;
      if (ctx_.Done()) {
        result_ = core::Fail(*ctx_.Err());
        return std::nullopt;
      }
      if ((*line)->empty()) continue;
      auto req = decodeRequest(**line);
      if (!req) {
        writer_.write(errorLine("", -32700, "parse error: " + req.error().message()));
        continue;
      }
      if (req->id.empty()) continue;  // a notification: no answer, nothing runs
      if (req->method == "tools/call") return std::move(*req);
      writer_.write(server_.handle(ctx_, *req));
    }
  }

  void endReading() {
    std::vector<workerRef> idle;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      idle.swap(waiting_);
    }
    for (const workerRef& w : idle) w->wake.post();
  }

  // The thread that offered itself last, off waiting_; null when none
  // waits. Called under mu_.
  workerRef takeWaiting() {
    if (waiting_.empty()) return nullptr;
    workerRef next = std::move(waiting_.back());
    waiting_.pop_back();
    return next;
  }

  // Passes `call` to a waiting thread; false (and `call` untouched) when
  // none waits.
  bool passOn(Server::Request& call) {
    workerRef next;
    {
      std::lock_guard lock(mu_);
      next = takeWaiting();
      if (!next) return false;
      next->givenCall = std::move(call);
    }
    next->wake.post();
    return true;
  }

  // Hands the reading on to the thread that offered itself last, else to a
  // new one; joins the threads that ended.
  core::Status handOn() {
    std::unique_lock lock(mu_);
    std::list<workerRef> ended = takeEnded();
    core::Status st = core::Ok();
    if (workerRef next = takeWaiting()) {
      next->givenReading = true;
      lock.unlock();
      next->wake.post();
    } else {
      auto fresh = std::make_shared<worker>();
      auto started = core::StartThread([this, fresh] {
        run(fresh);
        finish(*fresh);
      });
      if (started) {
        fresh->thread = std::move(*started);
        workers_.push_back(std::move(fresh));
      } else {
        st = core::Fail(started.error());
      }
      lock.unlock();
    }
    joinAll(ended);
    return st;
  }

  // The end of a started thread's loop: it joins the threads that ended
  // before it, and the next one to hand on or to end (or Serve) joins it.
  void finish(worker& self) {
    std::unique_lock lock(mu_);
    std::list<workerRef> ended = takeEnded();
    self.done = true;
    lock.unlock();
    joinAll(ended);
  }

  // The threads whose loop is over, out of workers_; called under mu_.
  std::list<workerRef> takeEnded() {
    std::list<workerRef> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if ((*it)->done) ended.splice(ended.end(), workers_, it);
      it = next;
    }
    return ended;
  }
  static void joinAll(std::list<workerRef>& threads) {
    for (const workerRef& w : threads) w->thread.join();
  }

  const Server& server_;
  const core::Context& ctx_;
  lineReader& reader_;
  lineWriter& writer_;
  const std::chrono::milliseconds idleTime_;
  core::Status result_ = core::Ok();  // written by the thread that holds the reading
  std::mutex mu_;
  bool ended_ = false;              // the reading ended: no line is read any more
  std::vector<workerRef> waiting_;  // done with their calls, the last offered at the back
  std::list<workerRef> workers_;    // the started threads not yet joined
};

}  // namespace

Server::Server(std::string name, std::string version, std::string instructions)
    : name_(std::move(name)), version_(std::move(version)), instructions_(std::move(instructions)) {}

void Server::Add(Tool tool) {
  std::string name = tool.Name;
  auto [it, inserted] = tools_.insert_or_assign(name, std::move(tool));
  if (inserted) order_.push_back(std::move(name));
}

std::string Server::handle(const core::Context& ctx, const Request& req) const {
  if (req.method == "ping") return resultLine(req.id, wire::Value::Object{});
  if (req.method == "initialize") {
    initializeParams params;
    if (!req.params.empty()) (void)wire::FromJSON(req.params, params);
    std::string_view version = kProtocolVersions[0];
    for (std::string_view v : kProtocolVersions) {
      if (v == params.ProtocolVersion) version = v;
    }
    return resultLine(req.id, wire::Value::Object{
                                  {"capabilities", wire::Value::Object{{"tools", wire::Value::Object{{"listChanged", false}}}}},
                                  {"instructions", instructions_},
                                  {"protocolVersion", std::string(version)},
                                  {"serverInfo", wire::Value::Object{{"name", name_}, {"version", version_}}},
                              });
  }
  if (req.method == "tools/call") {
    callParams params;
    if (core::Status st = wire::FromJSON(req.params, params); !st) {
      return errorLine(req.id, -32602, "invalid params: " + st.error().message());
    }
    auto it = tools_.find(params.Name);
    if (it == tools_.end()) return errorLine(req.id, -32602, "unknown tool " + core::Quote(params.Name));
    std::string_view arguments = params.Arguments.text;
    if (arguments.empty() || arguments == "null") arguments = "{}";
    const Tool& tool = it->second;
    core::Result<ToolValue> value =
        tool.Call ? tool.Call(ctx, arguments) : core::Result<ToolValue>(core::Fail("tool " + tool.Name + " has no function"));
    if (!value) return resultLine(req.id, textResult(value.error().message(), true));
    core::Result<std::string> text = value->Encode();
    if (!text) return resultLine(req.id, textResult(text.error().message(), true));
    return resultLine(req.id, textResult(std::move(*text), false));
  }
  if (req.method == "tools/list") {
    std::vector<std::string> names = order_;
    std::sort(names.begin(), names.end());
    wire::Value::Array entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
      const Tool& tool = tools_.at(name);
      wire::Value::Object entry{
          {"annotations", wire::Value::Object{{"openWorldHint", false}, {"readOnlyHint", tool.ReadOnly}}},
          {"description", tool.Description},
          {"inputSchema", tool.InputSchema},
          {"name", tool.Name},
      };
      if (!tool.Title.empty()) entry.emplace("title", tool.Title);
      entries.emplace_back(std::move(entry));
    }
    return resultLine(req.id, wire::Value::Object{{"tools", std::move(entries)}});
  }
  return errorLine(req.id, -32601, "method not found: " + req.method);
}

namespace testing {
void SetCallThreadIdleTime(std::chrono::milliseconds time) { idleTime.store(time); }
}  // namespace testing

core::Status Server::Serve(const core::Context& ctx, std::istream& in, std::ostream& out) const {
  lineWriter writer(out);
  lineReader reader(in);
  session threads(*this, ctx, reader, writer);  // declared after the writer: joined before it goes
  return threads.serve();
}

}  // namespace mcp
