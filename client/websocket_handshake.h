#pragma once
// The opening handshake of a websocket (RFC 6455 section 4): the upgrade
// request with its key, the answer's status line and headers and its
// Sec-WebSocket-Accept, and the body of a refusal, which the caller turns
// into its error. The answer's Upgrade and Connection headers, subprotocols
// and extensions are not checked. `WsDial` runs it over a raw connection and
// hands that on to a `WsConn` (client/websocket.h); the parts that only
// compute are here for their tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/http.h"
#include "client/websocket.h"
#include "core/context.h"
#include "core/error.h"
#include "core/url.h"

namespace client {

/// Performs the handshake on `url` (ws or wss) with the extra `headers`.
/// `response`, when given, receives the answer whenever one arrived, also
/// beside an error (at most 64 KiB of a refusal's body is read: none for
/// 1xx, 204 and 304, a chunked one decoded, else by Content-Length or until
/// the connection ends). The whole handshake ends within 30 seconds; a
/// refusal whose body is cut short by that (or by the context's deadline)
/// still fails as the refusal, with the body that arrived.
core::Result<std::unique_ptr<WsConn>> WsDial(const core::Context& ctx, const RawDialer& dial, std::string_view url,
                                             const HttpHeaders& headers,
                                             std::optional<HttpResponse>* response = nullptr);

/// The upgrade request for `url` (an http or https URL) with `key`; the
/// caller's `headers` go along, except those the handshake sets itself.
core::Result<std::string> WsUpgradeRequest(const core::URL& url, const HttpHeaders& headers, std::string_view key);

/// Status line and header fields of an answer's `head` (without the blank
/// line that ends it).
core::Result<HttpResponse> ParseWsAnswerHead(std::string_view head);

/// Whether `answer` takes up the upgrade asked for with `key`: status 101
/// and the first Sec-WebSocket-Accept value exactly `WsAcceptKey(key)`.
core::Status CheckWsAnswer(const HttpResponse& answer, std::string_view key);

/// The accept value of a handshake key (RFC 6455 section 4.2.2).
std::string WsAcceptKey(std::string_view key);

/// What a chunked body in `raw` decodes to so far, at most `cap` bytes:
/// complete once its last chunk or `cap` bytes of data arrived, or once its
/// framing is broken (the data before the fault is kept); `truncated` when
/// data past `cap` was left out. Trailers are not waited for.
struct ChunkedBody {
  std::string body;
  bool complete = false;
  bool truncated = false;
};
ChunkedBody DecodeChunked(std::string_view raw, size_t cap);

}  // namespace client
