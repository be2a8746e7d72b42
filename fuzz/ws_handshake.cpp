// The server's answer to the websocket handshake, over an in-memory raw
// connection; the first byte picks the size of the pieces it arrives in.
// "@ACCEPT@" in the answer stands for the right Sec-WebSocket-Accept value
// of the key the client sent, so that the fuzzer gets past the check.
//
// The request is well-formed whatever follows. A handshake succeeds only on
// 101 with the right accept value, and the connection then reads the bytes
// after the answer's head; a refusal reports its status and keeps at most
// 64 KiB of its body (none for 1xx, 204 and 304; a chunked one decoded);
// every failure closes the raw connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/http.h"
#include "client/websocket.h"
#include "client/websocket_handshake.h"
#include "fuzz/check.h"
#include "fuzz/mem_conn.h"

namespace {

constexpr std::string_view kPlaceholder = "@ACCEPT@";
constexpr std::string_view kKeyHeader = "\r\nSec-WebSocket-Key: ";

std::string KeyOf(std::string_view request) {
  const size_t at = request.find(kKeyHeader);
  fuzz::Check(at != std::string_view::npos, "a handshake without its key", request);
  const size_t start = at + kKeyHeader.size();
  return std::string(request.substr(start, request.find("\r\n", start) - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto state = std::make_shared<fuzz::MemState>();
  state->piece = data[0] & 0x3F;
  state->incoming.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string accept;
  state->onFirstWrite = [&accept](fuzz::MemState& s, std::string_view request) {
    accept = client::WsAcceptKey(KeyOf(request));
    for (size_t at; (at = s.incoming.find(kPlaceholder)) != std::string::npos;) {
      s.incoming.replace(at, kPlaceholder.size(), accept);
    }
  };
  client::RawDialer dial = [state](const core::Context&, std::string_view url)
      -> core::Result<std::unique_ptr<client::RawConn>> {
    fuzz::Same("the dialed address", url, "http://127.0.0.1:9/pods/p-1/exec?command=sh&tty=true");
    return std::unique_ptr<client::RawConn>(std::make_unique<fuzz::MemConn>(state));
  };
  client::HttpHeaders headers;
  headers.Add("Authorization", "Bearer t");
  std::optional<client::HttpResponse> response;
  auto conn = client::WsDial(core::Context::Background(), dial, "ws://127.0.0.1:9/pods/p-1/exec?command=sh&tty=true",
                             headers, &response);

  const std::string request = [&] {
    std::lock_guard lock(state->mu);
    return state->written;
  }();
  fuzz::Check(request.starts_with("GET /pods/p-1/exec?command=sh&tty=true HTTP/1.1\r\nHost: 127.0.0.1:9\r\n"),
              "the request line", request);
  fuzz::Check(request.ends_with("\r\n\r\n") && request.find("\r\n\r\n") == request.size() - 4,
              "a request head that does not end once", request);
  fuzz::Check(request.find("\r\nAuthorization: Bearer t\r\n") != std::string::npos, "the caller's header lost", request);

  if (conn) {
    fuzz::Check(response.has_value() && response->status == 101, "a handshake without 101");
    auto got = response->headers.Find("Sec-WebSocket-Accept");
    fuzz::Check(got.has_value() && *got == accept, "a handshake without the right accept value");
    fuzz::Check(!state->closed, "a handshake that succeeded closed its connection");
    (void)(*conn)->Read(core::Context::Background());
    conn->reset();
    fuzz::Check(state->closed, "the connection's end left it open");
    return 0;
  }
  fuzz::Check(state->closed, "a failed handshake left its connection open", conn.error().message());
  if (response && response->status != 101) {
    fuzz::Same("a refusal's error", conn.error().message(),
               "websocket handshake: HTTP " + std::to_string(response->status));
    fuzz::Check(response->body.size() <= 64 << 10, "a refusal's body beyond 64 KiB");
    const int status = response->status;
    fuzz::Check(!((status >= 100 && status < 200) || status == 204 || status == 304) || response->body.empty(),
                "a body taken for a status that has none", response->body);
  }
  return 0;
}
