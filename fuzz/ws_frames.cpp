// Websocket frames from the server, read by a connection over an in-memory
// raw connection. The first byte picks the size of the pieces the bytes
// arrive in and the message limit, the second how many of the rest were
// already read with the handshake's answer. Every message read is within
// the limit and of kind text, binary or (begun by a lone continuation frame)
// 0 (every other payload is handed back for reuse); what the client writes
// back is only well-formed, masked, final pongs and one close frame with
// 1000, last; a close frame read is answered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/websocket.h"
#include "fuzz/check.h"
#include "fuzz/mem_conn.h"

namespace {

// Checks the client's frames; returns whether a close frame was among them.
bool CheckWritten(std::string_view w) {
  bool closed = false;
  while (!w.empty()) {
    fuzz::Check(!closed, "a frame written after the close frame");
    fuzz::Check(w.size() >= 6, "a frame cut short");
    const auto b0 = static_cast<unsigned char>(w[0]), b1 = static_cast<unsigned char>(w[1]);
    fuzz::Check((b0 & 0xF0) == 0x80, "a written frame that is not final or has reserved bits");
    fuzz::Check((b1 & 0x80) != 0, "a written frame without mask");
    const int opcode = b0 & 0x0F;
    fuzz::Check(opcode == 8 || opcode == 10, "a written frame that no frame read asked for");
    // A pong echoes its ping, which the reader takes up to its limit.
    size_t length = b1 & 0x7F, at = 2;
    if (length >= 126) {
      const size_t bytes = length == 126 ? 2 : 8;
      fuzz::Check(w.size() >= at + bytes, "a frame cut short");
      length = 0;
      for (size_t i = 0; i < bytes; i++) length = length << 8 | static_cast<unsigned char>(w[at + i]);
      at += bytes;
    }
    fuzz::Check(opcode != 8 || length <= 125, "a close frame longer than 125 bytes");
    fuzz::Check(w.size() >= at + 4 && w.size() - at - 4 >= length, "a frame cut short");
    std::string payload(w.substr(at + 4, length));
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(payload[i] ^ w[at + i % 4]);
    if (opcode == 8) {
      fuzz::Same("the close frame's code", payload, std::string("\x03\xe8", 2));
      closed = true;
    }
    w.remove_prefix(at + 4 + length);
  }
  return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto state = std::make_shared<fuzz::MemState>();
  state->piece = data[0] & 0x0F;
  const int64_t limit = (data[0] & 0x10) != 0 ? 300 : client::kWsReadLimit;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t buffered = std::min<size_t>(data[1], rest.size());
  state->incoming = std::string(rest.substr(buffered));

  bool closeRead = false;
  {
    client::WsConn conn(std::make_unique<fuzz::MemConn>(state), std::string(rest.substr(0, buffered)));
    conn.readLimit = limit;
    for (int i = 0; i < 64; i++) {
      auto msg = conn.Read(core::Context::Background());
      if (!msg) {
        closeRead = msg.error().As<client::WsCloseError>() != nullptr;
        break;
      }
      fuzz::Check(msg->type == client::WsMessageType::kText || msg->type == client::WsMessageType::kBinary ||
                      msg->type == client::WsMessageType::kContinuation,
                  "a message of a kind that is no data");
      fuzz::Check(static_cast<int64_t>(msg->payload.size()) <= limit, "a message beyond the limit");
      if (i % 2 == 1) conn.Recycle(std::move(msg->payload));  // its memory serves a later message
    }
    if (closeRead) {
      std::lock_guard lock(state->mu);
      fuzz::Check(CheckWritten(state->written), "a close frame read but not answered");
    }
  }
  // The connection's end writes its close frame if none was written yet.
  std::lock_guard lock(state->mu);
  CheckWritten(state->written);
  fuzz::Check(state->closed, "the raw connection was left open");
  return 0;
}
