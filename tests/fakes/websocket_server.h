#pragma once
// A fake websocket endpoint for pod sessions on 127.0.0.1: it answers each
// upgrade request (or refuses it with a scripted answer) and hands the
// upgraded connection to the test's script, which sends frames and reads
// the client's. Every handshake and every frame received is recorded.
//
//   fakes::WebsocketServer ws;
//   ws.OnSession([](fakes::WsSession& s) {
//     s.SendText(R"({"exit":{"code":3}})");
//     s.ReceiveUntilClose();
//   });
//   auto c = client::New(ws.URL(), "tok");
//   ... c->ExecPod(...) ...
//   EXPECT_EQ(ws.Handshakes()[0].path, "/v1/pods/p/exec");
//
// Thread-safety: every method may be called from any thread; each session
// runs its script on a thread of its own, joined by the destructor (which
// first shuts every connection down, so a script blocked reading ends).

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/task_group.h"
#include "tests/fakes/control_plane.h"

namespace fakes {

/// One frame as the fake read it (payload unmasked).
struct WsFrame {
  int opcode = 0;
  bool fin = true;
  bool masked = false;
  std::string payload;
};

/// The bytes of one server frame (unmasked unless `masked`).
std::string EncodeWsFrame(int opcode, std::string_view payload, bool fin = true, bool masked = false);

/// Reads exactly `n` bytes from the socket `fd`; fewer only where the
/// stream ends (or fails) first.
std::string RecvExactly(int fd, size_t n);

class WsSession {
 public:
  explicit WsSession(int fd, std::function<void(const WsFrame&)> record, Request handshake = {})
      : fd_(fd), record_(std::move(record)), handshake_(std::move(handshake)) {}
  /// The upgrade request that opened the session (path and query name the pod).
  const Request& Handshake() const { return handshake_; }
  void Send(int opcode, std::string_view payload, bool fin = true);
  void SendText(std::string_view text) { Send(1, text); }
  /// A binary message: the channel byte, then `bytes`.
  void SendChannel(int channel, std::string_view bytes);
  void SendClose(int code, std::string_view reason = "");
  void SendRaw(std::string_view bytes);
  /// The client's next frame; nullopt when the connection ended.
  std::optional<WsFrame> Receive();
  /// Reads (and records) frames until a close frame or the end.
  void ReceiveUntilClose();
  /// The next frame that is not a ping (pings are answered with pongs).
  std::optional<WsFrame> ReceiveData();
  /// Ends the connection without a close frame.
  void Drop();

 private:
  std::string Read(size_t n);
  int fd_;
  std::function<void(const WsFrame&)> record_;
  Request handshake_;
};

struct WsRefusal {
  int status = 404;
  std::string body;
  Headers headers;
  /// The whole answer as these bytes instead (status, headers and body
  /// above unused): framings of the test's own.
  std::optional<std::string> raw;
  /// Keep the connection open after the answer until the client closes it.
  bool keepOpen = false;
};

class WebsocketServer {
 public:
  WebsocketServer();
  ~WebsocketServer();
  WebsocketServer(const WebsocketServer&) = delete;
  WebsocketServer& operator=(const WebsocketServer&) = delete;

  /// "http://127.0.0.1:PORT", the base URL of a client.
  std::string URL() const;
  int Port() const { return port_; }

  /// The script of every upgraded connection.
  void OnSession(std::function<void(WsSession&)> script);
  /// Refuse every upgrade with this answer instead.
  void Refuse(WsRefusal refusal);
  /// Decides per upgrade request, before the answer: a refusal to send
  /// instead of the upgrade, or nullopt to upgrade (a refusal set with
  /// Refuse wins).
  void OnHandshake(std::function<std::optional<WsRefusal>(const Request&)> gate);
  /// Extra headers of the 101 answer (a version header, ...).
  void UpgradeHeaders(Headers headers);
  /// From now on nothing is recorded (Handshakes and Received stay as
  /// they are): a server left running with long sessions does not grow.
  void StopRecording();

  std::vector<Request> Handshakes() const;
  /// Every frame the client sent, over all sessions, in arrival order.
  std::vector<WsFrame> Received() const;
  /// Waits until the session scripts started so far have ended.
  void WaitSessions();

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::function<void(WsSession&)> script_;
  std::optional<WsRefusal> refusal_;
  std::function<std::optional<WsRefusal>(const Request&)> gate_;
  Headers upgradeHeaders_;
  std::vector<Request> handshakes_;
  std::vector<WsFrame> received_;
  bool recording_ = true;
  std::vector<int> conns_;
  core::TaskGroup sessions_;  // finished sessions are joined as new ones start
  std::thread acceptor_;
};

}  // namespace fakes
