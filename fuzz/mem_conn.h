#pragma once
// A raw connection in memory for the websocket targets: reads serve a fixed
// text in pieces of a chosen size, writes are kept. The state outlives the
// connection, whose owner (a WsConn) may drop it first, and may be touched
// by the close frame's writer thread.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "client/websocket.h"

namespace fuzz {

struct MemState {
  std::string incoming;  // what the peer sends
  size_t pos = 0;
  size_t piece = 0;  // the most one read returns; 0: no bound
  std::mutex mu;
  std::string written;  // what the client sent
  std::atomic<bool> closed{false};
  // Called with the first write, before it is kept (may edit `incoming`).
  std::function<void(MemState&, std::string_view)> onFirstWrite;
};

class MemConn final : public client::RawConn {
 public:
  explicit MemConn(std::shared_ptr<MemState> s) : s_(std::move(s)) {}

  core::Result<size_t> Read(char* buffer, size_t size) override {
    if (s_->closed) return core::Fail("use of closed connection");
    std::lock_guard lock(s_->mu);
    size_t n = std::min(size, s_->incoming.size() - s_->pos);
    if (s_->piece > 0) n = std::min(n, s_->piece);
    std::memcpy(buffer, s_->incoming.data() + s_->pos, n);
    s_->pos += n;
    return n;
  }
  core::Status Write(std::string_view bytes) override {
    if (s_->closed) return core::Fail("use of closed connection");
    std::lock_guard lock(s_->mu);
    if (s_->written.empty() && s_->onFirstWrite) s_->onFirstWrite(*s_, bytes);
    s_->written.append(bytes);
    return core::Ok();
  }
  core::Status Close() override {
    s_->closed = true;
    return core::Ok();
  }

 private:
  std::shared_ptr<MemState> s_;
};

}  // namespace fuzz
