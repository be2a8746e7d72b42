// Exec and tunnel sessions over the websocket client.

#include "client/exec.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "client/client.h"
#include "client/http.h"
#include "client/page.h"
#include "client/segment.h"
#include "client/websocket.h"
#include "client/websocket_handshake.h"
#include "core/numeric.h"
#include "core/scope_exit.h"
#include "core/stop_pipe.h"
#include "core/task_group.h"
#include "core/url.h"
#include "wire/json.h"

namespace client {

const core::Error ErrSessionLost("connection to the session lost");

namespace {

using namespace std::chrono_literals;

constexpr size_t kStdinPiece = 32 << 10;
constexpr size_t kRefusalBodyCap = 64 << 10;
constexpr auto kPingEvery = 30s;
constexpr auto kPingTimeLimit = 10s;

core::Result<std::string> podPath(std::string_view pod, std::string_view what) {
  return TRY(itemPath("/v1/pods", "pod name", pod)) + "/" + std::string(what);
}

std::string ResizeMessage(TerminalSize size) {
  return "{\"resize\":{\"cols\":" + std::to_string(size.Cols) + ",\"rows\":" + std::to_string(size.Rows) + "}}";
}

constexpr std::string_view kEOF = R"({"eof":true})";

}  // namespace

// ---- resize queue ----------------------------------------------------------------

void ResizeQueue::Push(TerminalSize size) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  sizes_.push_back(size);
  cv_.notify_all();
}

void ResizeQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<TerminalSize> ResizeQueue::Pop(const core::Context& ctx) {
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !sizes_.empty() || closed_ || ctx.Done(); });
  if (ctx.Done() || sizes_.empty()) return std::nullopt;
  TerminalSize size = sizes_.front();
  sizes_.pop_front();
  return size;
}

// ---- dialing ---------------------------------------------------------------------

std::string Client::wsURL(std::string_view path, const core::QueryValues& query) const {
  std::string scheme = base_.Scheme;
  if (scheme == "http") scheme = "ws";
  if (scheme == "https") scheme = "wss";
  std::string basePath = base_.EscapedPath();
  while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
  return withQuery(scheme + "://" + base_.Host + basePath + std::string(path), query);
}

core::Result<std::unique_ptr<WsConn>> Client::dialSession(const core::Context& ctx, std::string_view path,
                                                          const core::QueryValues& query) const {
  HttpHeaders headers;
  if (!token_.empty()) headers.Add("Authorization", "Bearer " + token_);
  std::optional<HttpResponse> answer;
  auto conn = WsDial(ctx, CurlRawDialer(http_->trust()), wsURL(path, query), headers, &answer);
  if (answer) noteVersion(answer->headers);
  if (conn) return conn;
  if (!answer || answer->status < 400) return core::Fail(conn.error());
  return core::Fail(ToError(errorFromResponse(answer->status, answer->headers,
                                              std::string_view(answer->body).substr(0, kRefusalBodyCap))));
}

// ---- exec ------------------------------------------------------------------------

namespace {

core::QueryValues ExecQuery(const ExecOptions& options, const ExecIO& io) {
  core::QueryValues query;
  query["cmd"] = options.Command;
  if (!options.Container.empty()) query["container"] = {options.Container};
  query["tty"] = {options.TTY ? "true" : "false"};
  query["stdin"] = {io.Stdin >= 0 ? "true" : "false"};
  return query;
}

// What ends an exec session, told by a text message: the command's exit
// code, or the error the server reports; nothing for any other message.
std::optional<core::Result<int64_t>> SessionEnd(std::string_view text) {
  auto value = wire::ParseValue(text);
  if (!value || !value->isObject()) return std::nullopt;
  if (const wire::Value* exit = value->find("exit"); exit != nullptr && exit->isObject()) {
    const wire::Value* code = exit->find("code");
    double c = code != nullptr && code->isNumber() ? code->asNumber() : 0;
    if (code == nullptr || code->isNull() ||
        (code->isNumber() && core::Trunc(c) == c && std::fabs(c) < 9.2e18)) {
      return static_cast<int64_t>(c);
    }
    return std::nullopt;  // an exit code that is not an integer does not decode
  }
  if (const wire::Value* err = value->find("error"); err != nullptr && err->isString() && !err->asString().empty()) {
    return core::Fail("exec: " + err->asString());
  }
  return std::nullopt;
}

// One exec session: the connection, and what its helper threads (the stdin
// copier, the resize forwarder, the pinger) share with the reading loop.
struct ExecSession {
  WsConn& conn;
  const ExecIO& io;
  core::Context session;  // ends the helpers
  std::mutex sendMu;
  core::StopPipe stop;
  core::TaskGroup tasks;
  // The stdin copier's end, so that the ending can let a frame it is still
  // writing finish before the session context (which closes the connection
  // under a write in flight) is cancelled.
  std::mutex stdinMu;
  std::condition_variable stdinEnded;
  bool stdinDone = false;

  core::Status Send(WsMessageType type, std::string_view payload) {
    std::lock_guard lock(sendMu);
    return conn.Write(session, type, payload);
  }

  // The ending of every way out of the session (see Client::ExecPod).
  void End(const core::CancelFunc& cancel) {
    stop.Signal();
    {
      // A peer that stopped reading cannot hold us: after 2 s the context
      // ends the write by closing the connection.
      std::unique_lock lock(stdinMu);
      stdinEnded.wait_for(lock, std::chrono::seconds(2), [&] { return stdinDone; });
    }
    cancel();
    tasks.Wait();
    (void)conn.Close();
  }

  // Copies standard input to channel 0 until it ends (then sends the eof
  // message) or the session does.
  core::Status StartStdinPump() {
    core::Status started = tasks.Start([this] {
      core::ScopeExit done([this] {
        std::lock_guard lock(stdinMu);
        stdinDone = true;
        stdinEnded.notify_all();
      });
      std::string buffer(1 + kStdinPiece, '\0');
      for (;;) {
        auto got = core::ReadOrStop(io.Stdin, stop, buffer.data() + 1, kStdinPiece);
        if (!got) return;  // the session ended
        if (*got && **got > 0) {
          if (!Send(WsMessageType::kBinary, std::string_view(buffer.data(), 1 + **got))) return;
          continue;
        }
        (void)Send(WsMessageType::kText, kEOF);
        return;
      }
    });
    if (!started) stdinDone = true;
    return started;
  }

  core::Status StartResizeForwarder() {
    return tasks.Start([this, session = session] {
      while (auto size = io.Resize->Pop(session)) (void)Send(WsMessageType::kText, ResizeMessage(*size));
    });
  }

  core::Status StartPinger() {
    return tasks.Start([this, session = session] {
      while (core::SleepFor(session, kPingEvery)) {
        auto [pingCtx, pingCancel] = core::WithTimeout(session, kPingTimeLimit);
        (void)conn.Ping(pingCtx);
        pingCancel();
      }
    });
  }

  // Hands the output channels to their writers until the session ends:
  // with the command's exit code, the server's error, or the caller's
  // context or the connection ending.
  core::Result<int64_t> ReadUntilEnd(const core::Context& ctx) {
    // With a Flush, the messages whose bytes the writers were handed are kept
    // until it ran: when the next read would wait, when enough is held, and
    // on every way out of the loop (before an exit code or error is returned).
    std::deque<std::string> held;  // a deque: its strings never move
    size_t heldBytes = 0;
    auto flush = [&] {
      if (held.empty()) return;
      io.Flush();
      for (std::string& payload : held) conn.Recycle(std::move(payload));
      held.clear();
      heldBytes = 0;
    };
    core::ScopeExit flushOnReturn([&] {
      flush();
      conn.OnReadWait(nullptr);
    });
    if (io.Flush) conn.OnReadWait(flush);

    for (;;) {
      auto message = conn.Read(session);
      if (!message) break;
      if (message->type == WsMessageType::kText) {
        if (auto end = SessionEnd(message->payload)) return std::move(*end);
        continue;
      }
      if (message->payload.empty()) continue;
      const char channel = message->payload[0];
      const ExecWriter* out = channel == 1 ? &io.Stdout : channel == 2 ? &io.Stderr : nullptr;
      if (out == nullptr || !*out) continue;
      if (!io.Flush) {
        (*out)(std::string_view(message->payload).substr(1));
        conn.Recycle(std::move(message->payload));
        continue;
      }
      const std::string& kept = held.emplace_back(std::move(message->payload));
      heldBytes += kept.size() - 1;
      (*out)(std::string_view(kept).substr(1));
      if (heldBytes >= kExecHeldBytes || held.size() >= kExecHeldPieces) flush();
    }
    if (auto err = ctx.Err()) return core::Fail(*err);
    return core::Fail(ErrSessionLost);
  }
};

}  // namespace

core::Result<int64_t> Client::ExecPod(const core::Context& ctx, std::string_view pod, const ExecOptions& options,
                                      const ExecIO& io) const {
  if (options.Command.empty()) return core::Fail("a command is required");
  const core::QueryValues query = ExecQuery(options, io);
  const std::string path = TRY(podPath(pod, "exec"));
  core::StopPipe stop = TRY(core::StopPipe::Open());
  std::unique_ptr<WsConn> conn = TRY(dialSession(ctx, path, query));

  // The session's own context ends its helpers and its reads and writes
  // only once the session is over (End): an operation it watches closes the
  // raw connection at once, which would leave the peer without a close
  // frame. The end of the caller's context (a signal, a deadline) closes
  // the connection instead, as a tunnel's owner closes its tunnel: the
  // close frame 1000 first (at most 2 seconds, the peer's answer not waited
  // for), then the raw connection, which ends the read under way.
  auto [session, cancel] = core::WithCancel(core::Context::Background());
  ExecSession s{.conn = *conn, .io = io, .session = session, .stop = std::move(stop), .stdinDone = io.Stdin < 0};
  core::CancelRegistration closeOnEnd = ctx.OnCancel([&conn = *conn] { (void)conn.Close(); });
  // Every way out (a helper that cannot be started included): end the
  // session context, wake and join the helpers, then close the connection
  // with 1000 (done already when the caller's context ended).
  core::ScopeExit ending([&s, cancel = cancel] { s.End(cancel); });
  if (io.Stdin >= 0) TRY(s.StartStdinPump());
  if (io.Resize != nullptr) TRY(s.StartResizeForwarder());
  TRY(s.StartPinger());
  return s.ReadUntilEnd(ctx);
}

// ---- tunnel ----------------------------------------------------------------------

core::Result<std::unique_ptr<Tunnel>> Client::TunnelPod(const core::Context& ctx, std::string_view pod,
                                                        int port) const {
  const std::string path = TRY(podPath(pod, "tunnel"));
  std::unique_ptr<WsConn> conn = TRY(dialSession(ctx, path, {{"port", {std::to_string(port)}}}));
  return std::make_unique<Tunnel>(std::move(conn));
}

Tunnel::Tunnel(std::unique_ptr<WsConn> conn) : conn_(std::move(conn)) {}
Tunnel::~Tunnel() { (void)Close(); }

core::Result<size_t> Tunnel::Read(char* buffer, size_t size) {
  std::lock_guard lock(rmu_);
  while (restPos_ >= rest_.size()) {
    auto message = conn_->Read(core::Context::Background());
    if (!message) {
      const auto* closed = message.error().As<WsCloseError>();
      if ((closed != nullptr && closed->Code == 1000) || core::Is(message.error(), ErrWsEOF)) {
        return size_t{0};
      }
      return core::Fail(message.error());
    }
    if (message->type == WsMessageType::kText) {
      auto value = wire::ParseValue(message->payload);
      if (value) {
        const wire::Value* err = value->find("error");
        if (err != nullptr && err->isString() && !err->asString().empty()) {
          return core::Fail("tunnel: " + err->asString());
        }
      }
      continue;
    }
    conn_->Recycle(std::move(rest_));
    rest_ = std::move(message->payload);
    restPos_ = 0;
  }
  size_t n = std::min(size, rest_.size() - restPos_);
  std::memcpy(buffer, rest_.data() + restPos_, n);
  restPos_ += n;
  return n;
}

core::Result<size_t> Tunnel::Write(std::string_view bytes) {
  std::lock_guard lock(wmu_);
  TRY(conn_->Write(core::Context::Background(), WsMessageType::kBinary, bytes));
  return bytes.size();
}

core::Status Tunnel::CloseWrite() {
  std::lock_guard lock(wmu_);
  return conn_->Write(core::Context::Background(), WsMessageType::kText, kEOF);
}

core::Status Tunnel::Close() { return conn_->Close(); }

}  // namespace client
