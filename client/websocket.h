#pragma once
// A small websocket client (RFC 6455) for the interactive pod sessions: one
// handshake function (client/websocket_handshake.h) and one connection type,
// here, with whole-message reads and writes, pings and a bounded close. It
// speaks only what the sessions need:
// unfragmented, masked messages out; fragmented or whole messages, pings and
// close frames in; no subprotocols, no extensions, no compression.
//
// The bytes travel over a `RawConn`, so the frame layer runs over a socket
// pair in tests and over libcurl's connect-only connection (same TLS checks
// and proxies as every REST call) in the program.
//
// Thread-safety: any number of threads may Write/Ping/Close a WsConn at once
// (frames never interleave); one thread at a time reads. RawConn::Close may
// be called from any thread and wakes a blocked Read or Write.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "core/context.h"
#include "core/error.h"

namespace client {

/// A raw bidirectional byte connection.
class RawConn {
 public:
  virtual ~RawConn() = default;
  /// Reads 1..size bytes, waiting as long as it takes; 0 at end of stream.
  virtual core::Result<size_t> Read(char* buffer, size_t size) = 0;
  /// Writes all of `bytes`.
  virtual core::Status Write(std::string_view bytes) = 0;
  /// Ends the connection: blocked and later reads and writes fail. Safe
  /// from any thread and more than once (later calls return no error).
  virtual core::Status Close() = 0;
  /// From now on `idle` runs whenever Read is about to wait for bytes that
  /// have not arrived, on the reading thread, before it waits. Set it
  /// before reading starts; the default ignores it.
  virtual void OnReadWait(std::function<void()> idle) { (void)idle; }
};

/// A RawConn over a connected stream socket it owns (socket pairs in tests).
std::unique_ptr<RawConn> SocketRawConn(int fd);

/// Opens the raw connection for an http or https URL (the handshake is then
/// written over it). The context bounds the connect.
using RawDialer = std::function<core::Result<std::unique_ptr<RawConn>>(const core::Context&, std::string_view url)>;

/// The program's dialer: libcurl in connect-only mode, HTTP/1.1, with the
/// transport's TLS verification and proxy settings and the authorities of
/// `trust` (the client's transport's).
RawDialer CurlRawDialer(TLSTrust trust = {});

/// Message kinds that pass the interface carry their opcode.
enum class WsMessageType : int { kContinuation = 0, kText = 1, kBinary = 2 };

/// The close frame received from the peer; found with `As<WsCloseError>`.
/// Its error text is "websocket closed: CODE REASON".
struct WsCloseError {
  int Code = 1005;
  std::string Reason;
};

/// The peer ended the raw connection ("EOF"); compare with core::Is.
extern const core::Error ErrWsEOF;

inline constexpr int64_t kWsReadLimit = 4 << 20;

class WsConn {
 public:
  /// Takes over `rwc`; `buffered` are bytes already read past the handshake.
  WsConn(std::unique_ptr<RawConn> rwc, std::string buffered = {});
  ~WsConn();
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;

  struct Message {
    WsMessageType type = WsMessageType::kContinuation;
    std::string payload;
  };

  /// The next whole data message. Pings are answered, a close frame is
  /// answered with 1000 and returned as a WsCloseError.
  core::Result<Message> Read(const core::Context& ctx);
  /// One message as one final, masked frame.
  core::Status Write(const core::Context& ctx, WsMessageType type, std::string_view payload);
  /// One ping with an empty payload.
  core::Status Ping(const core::Context& ctx);
  /// The close sequence, once per connection: a close frame with `code`
  /// (waited for at most 2 seconds), then the raw connection is closed.
  core::Status CloseWith(int code);
  core::Status Close() { return CloseWith(1000); }

  /// `idle` runs on the reading thread whenever a Read is about to wait
  /// for bytes that have not arrived (never while they are at hand), so
  /// that the reader can pass on what it holds before it waits. Set it
  /// before the first Read.
  void OnReadWait(std::function<void()> idle) { rwc_->OnReadWait(std::move(idle)); }

  /// Hands back the payload of a message whose bytes are no longer needed,
  /// so that a later Read of a large message reuses its memory instead of
  /// allocating anew (a few are kept; the rest is freed). Reading thread
  /// only, also from the OnReadWait function.
  void Recycle(std::string payload);

  /// The largest message accepted (tests lower it).
  int64_t readLimit = kWsReadLimit;

 private:
  core::Status WriteFrame(int opcode, std::string_view payload);
  core::Status ReadFull(char* out, size_t n);
  // Reads exactly `n` bytes into `out`, through the buffer; when `out` has
  // `spare` more bytes of room, a large read may run into them and keep
  // what it got there as the buffer's next bytes (spare <= kReadBuffer).
  core::Status ReadInto(char* out, size_t n, size_t spare);
  // Ties one operation to `ctx`: when it ends first, the raw connection is
  // closed. Nothing is registered for a context that never ends.
  core::CancelRegistration Watch(const core::Context& ctx);

  std::shared_ptr<RawConn> rwc_;
  static constexpr size_t kReadBuffer = 4096;
  std::string buf_;  // read buffer (kReadBuffer bytes per refill)
  size_t bufPos_ = 0;
  // Recycled payloads, and the memory they hold, for the next large reads.
  static constexpr size_t kMaxSpares = 64;
  static constexpr size_t kMaxSpareBytes = 4 << 20;
  std::vector<std::string> spares_;
  size_t spareBytes_ = 0;
  std::mutex wmu_;
  std::once_flag closeOnce_;
};

}  // namespace client
