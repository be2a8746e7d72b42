#pragma once
// Interactive pod sessions over a websocket connection: exec (standard
// streams, terminal size and exit code on one connection) and tunnels (a raw
// byte stream to a TCP port of the pod). The methods that open them,
// `Client::ExecPod` and `Client::TunnelPod`, live in client/exec.cpp.
//
// Thread-safety: ExecPod runs its helper threads itself and joins every one
// of them before it returns. A Tunnel may be read by one thread while another
// writes; ResizeQueue may be pushed from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace client {

class WsConn;

/// "connection to the session lost": an exec session's connection failed
/// while the caller's context was live. Compare with core::Is.
extern const core::Error ErrSessionLost;

struct ExecOptions {
  std::vector<std::string> Command;  // program and arguments; must not be empty
  std::string Container;             // empty: the server's default
  bool TTY = false;                  // ask the server for a terminal
};

struct TerminalSize {
  uint16_t Cols = 0;
  uint16_t Rows = 0;
};

/// Terminal sizes handed from a signal watcher to the session.
class ResizeQueue {
 public:
  void Push(TerminalSize size);
  /// No more sizes: Pop returns nullopt once the queue is empty.
  void Close();
  /// The next size; nullopt when the queue is closed and empty, or `ctx` ended.
  std::optional<TerminalSize> Pop(const core::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<TerminalSize> sizes_;
  bool closed_ = false;
};

/// Receives the bytes of one output channel.
using ExecWriter = std::function<void(std::string_view bytes)>;

/// The most output an exec session holds for ExecIO::Flush.
inline constexpr size_t kExecHeldBytes = 1 << 20;
inline constexpr size_t kExecHeldPieces = 64;

struct ExecIO {
  /// Standard input for the command: a descriptor read with poll beside a
  /// stop pipe, so that the copier ends when the session does. -1: no input.
  int Stdin = -1;
  ExecWriter Stdout;  // channel 1; unset: dropped
  ExecWriter Stderr;  // channel 2; unset: dropped
  /// Set: the writers may keep the bytes they are handed (views, not
  /// copies) until Flush, which the session calls before it waits for the
  /// network, after at most kExecHeldBytes or kExecHeldPieces of output,
  /// and before it returns; so output that arrives in a burst can go out in
  /// one gathered write. Unset: the bytes are valid during the call only.
  std::function<void()> Flush;
  ResizeQueue* Resize = nullptr;  // sizes to forward; nullptr: none
};

/// A byte stream to one port of a pod. Reads and writes run without a
/// context: the owner ends a tunnel by closing it.
class Tunnel {
 public:
  explicit Tunnel(std::unique_ptr<WsConn> conn);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  /// 1..size bytes; 0 at the end of the stream (the server closed with 1000
  /// or the connection ended). "tunnel: TEXT" when the server reported an
  /// error; a close with another code is the WsCloseError.
  core::Result<size_t> Read(char* buffer, size_t size);
  /// All of `bytes` as one binary message.
  core::Result<size_t> Write(std::string_view bytes);
  /// Tells the server that no more bytes will come (half-close).
  core::Status CloseWrite();
  /// Closes the connection with code 1000 (once, at most 2 seconds).
  core::Status Close();

 private:
  std::unique_ptr<WsConn> conn_;
  std::mutex rmu_;
  std::string rest_;
  size_t restPos_ = 0;
  std::mutex wmu_;
};

}  // namespace client
