#include "client/websocket.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "client/libcurl.h"
#include "core/digest.h"
#include "core/os_error.h"
#include "core/thread.h"

namespace client {

const core::Error ErrWsEOF("EOF");

namespace {

const core::Error& ErrConnClosed() {
  static const core::Error err("use of closed network connection");
  return err;
}

// One attempt of a non-blocking receive or send.
struct Attempt {
  size_t n = 0;
  bool again = false;
  std::optional<core::Error> err;
};

// The waiting part of both raw connections: try first (a TLS layer may hold
// decrypted bytes that poll cannot see), poll the socket and a wake-up
// eventfd only when the attempt would block. Close shuts the socket down and
// signals the eventfd; the descriptors are released by the destructor.
class PolledConn : public RawConn {
 public:
  ~PolledConn() override {
    if (wake_ >= 0) ::close(wake_);
  }

  core::Result<size_t> Read(char* buffer, size_t size) override {
    if (size == 0) return size_t{0};
    for (;;) {
      if (closed_.load()) return core::Fail(ErrConnClosed());
      Attempt a = Recv(buffer, size);
      if (a.err) return core::Fail(*a.err);
      if (!a.again) return a.n;
      if (readWait_) readWait_();
      TRY(Wait(POLLIN));
    }
  }

  core::Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (closed_.load()) return core::Fail(ErrConnClosed());
      Attempt a = Send(bytes.data(), bytes.size());
      if (a.err) return core::Fail(*a.err);
      if (a.again) {
        TRY(Wait(POLLOUT));
        continue;
      }
      bytes.remove_prefix(a.n);
    }
    return core::Ok();
  }

  void OnReadWait(std::function<void()> idle) override { readWait_ = std::move(idle); }

  core::Status Close() override {
    if (closed_.exchange(true)) return core::Ok();
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    return core::Ok();
  }

 protected:
  explicit PolledConn(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  virtual Attempt Recv(char* buffer, size_t size) = 0;
  virtual Attempt Send(const char* data, size_t size) = 0;
  int fd_;

 private:
  core::Status Wait(short events) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, wake_ >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) return core::Fail(fmt::format("poll: {}", core::ErrnoReason(errno)));
    if (closed_.load()) return core::Fail(ErrConnClosed());
    return core::Ok();
  }

  int wake_;
  std::atomic<bool> closed_{false};
  std::function<void()> readWait_;  // used by the reading thread only
};

class SocketConn final : public PolledConn {
 public:
  explicit SocketConn(int fd) : PolledConn(fd) {}
  ~SocketConn() override { ::close(fd_); }

 private:
  Attempt Recv(char* buffer, size_t size) override {
    ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return {static_cast<size_t>(n), false, {}};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {0, true, {}};
    return {0, false, core::Error(fmt::format("read: {}", core::ErrnoReason(errno)))};
  }
  Attempt Send(const char* data, size_t size) override {
    ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {static_cast<size_t>(n), false, {}};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {0, true, {}};
    return {0, false, core::Error(fmt::format("write: {}", core::ErrnoReason(errno)))};
  }
};

// libcurl's connection after a connect-only transfer. curl_easy_send and
// curl_easy_recv do not block; one lock keeps the reader and the writers
// from entering the TLS layer at the same time.
class CurlConn final : public PolledConn {
 public:
  CurlConn(const CurlApi* curl, CURL* easy, int fd) : PolledConn(fd), curl_(curl), easy_(easy) {}
  ~CurlConn() override { curl_->easy_cleanup(easy_); }

 private:
  Attempt Recv(char* buffer, size_t size) override {
    return Step("read", [&](size_t* n) { return curl_->easy_recv(easy_, buffer, size, n); });
  }
  Attempt Send(const char* data, size_t size) override {
    return Step("write", [&](size_t* n) { return curl_->easy_send(easy_, data, size, n); });
  }

  // One call of curl_easy_recv or curl_easy_send under the lock; CURLE_AGAIN
  // is "not now", for the poll to wait on.
  template <typename Call>
  Attempt Step(std::string_view what, Call call) {
    size_t n = 0;
    CURLcode rc;
    {
      std::lock_guard lock(mu_);
      rc = call(&n);
    }
    if (rc == CURLE_OK) return {n, false, {}};
    if (rc == CURLE_AGAIN) return {0, true, {}};
    return {0, false, core::Error(fmt::format("{}: {}", what, curl_->easy_strerror(rc)))};
  }

  const CurlApi* curl_;
  CURL* easy_;
  std::mutex mu_;
};

int AbortWhenDone(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(user)->Done() ? 1 : 0;
}

// The most bytes one read of the raw connection may return (libcurl's
// receive buffer; within the limit of every libcurl accepted).
constexpr size_t kCurlRecvMax = 256 << 10;

void PutBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t GetBigEndian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::unique_ptr<RawConn> SocketRawConn(int fd) { return std::make_unique<SocketConn>(fd); }

RawDialer CurlRawDialer(TLSTrust trust) {
  return [trust = std::move(trust)](const core::Context& ctx,
                                    std::string_view url) -> core::Result<std::unique_ptr<RawConn>> {
    const CurlApi* curl = TRY(LoadCurl());
    CURL* easy = curl->easy_init();
    if (easy == nullptr) return core::Fail("websocket: cannot create a connection handle");
    std::string u(url);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl->easy_setopt(easy, CURLOPT_URL, u.c_str());
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl->easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Through a proxy the raw connection must reach the server itself.
    curl->easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    ApplyTLSTrust(*curl, easy, trust);
    // curl_easy_recv hands out at most this many bytes per call (16 KiB
    // by default): a large message is then read in one call, not in two
    // or more.
    curl->easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kCurlRecvMax));
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - core::Clock::now()).count();
      curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
    }
    curl->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortWhenDone);
    curl->easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
    CURLcode rc = curl->easy_perform(easy);
    curl->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl->easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
      std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl->easy_strerror(rc);
      curl->easy_cleanup(easy);
      if (auto err = ctx.Err()) return core::Fail(core::Error::Wrap(fmt::format("GET {}", u), *err));
      return core::Fail(fmt::format("GET {}: {}", u, detail));
    }
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl->easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
      curl->easy_cleanup(easy);
      return core::Fail(fmt::format("GET {}: no connection after connect", u));
    }
    return std::unique_ptr<RawConn>(std::make_unique<CurlConn>(curl, easy, static_cast<int>(fd)));
  };
}

// ---- connection ---------------------------------------------------------------

WsConn::WsConn(std::unique_ptr<RawConn> rwc, std::string buffered) : rwc_(std::move(rwc)), buf_(std::move(buffered)) {}

WsConn::~WsConn() { (void)Close(); }

core::CancelRegistration WsConn::Watch(const core::Context& ctx) {
  if (ctx.state() == nullptr) return {};
  std::shared_ptr<RawConn> rwc = rwc_;
  return ctx.OnCancel([rwc] { (void)rwc->Close(); });
}

core::Status WsConn::WriteFrame(int opcode, std::string_view payload) {
  std::lock_guard lock(wmu_);
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() <= 125) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 65535) {
    frame.push_back(static_cast<char>(0x80 | 126));
    PutBigEndian(frame, payload.size(), 2);
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    PutBigEndian(frame, payload.size(), 8);
  }
  std::string key = TRY(core::RandomBytes(4));
  frame += key;
  size_t start = frame.size();
  frame += payload;
  for (size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ key[i % 4]);
  return rwc_->Write(frame);
}

core::Status WsConn::ReadFull(char* out, size_t n) { return ReadInto(out, n, 0); }

core::Status WsConn::ReadInto(char* out, size_t n, size_t spare) {
  while (n > 0) {
    if (bufPos_ < buf_.size()) {
      size_t take = std::min(n, buf_.size() - bufPos_);
      std::memcpy(out, buf_.data() + bufPos_, take);
      bufPos_ += take;
      out += take;
      n -= take;
      continue;
    }
    if (n >= kReadBuffer) {
      // What does not fit into the buffer goes straight into the message;
      // the same read may fill the room behind it, whose bytes (the next
      // frame's head, at most a buffer's worth) then become the buffer.
      size_t got = TRY(rwc_->Read(out, n + spare));
      if (got == 0) return core::Fail(ErrWsEOF);
      if (got > n) {
        buf_.assign(out + n, got - n);
        bufPos_ = 0;
        return core::Ok();
      }
      out += got;
      n -= got;
      continue;
    }
    buf_.resize(kReadBuffer);
    bufPos_ = 0;
    size_t got = TRY(rwc_->Read(buf_.data(), buf_.size()));
    buf_.resize(got);
    if (got == 0) return core::Fail(ErrWsEOF);
  }
  return core::Ok();
}

core::Status WsConn::Write(const core::Context& ctx, WsMessageType type, std::string_view payload) {
  auto watch = Watch(ctx);
  return WriteFrame(static_cast<int>(type), payload);
}

core::Status WsConn::Ping(const core::Context& ctx) {
  auto watch = Watch(ctx);
  return WriteFrame(9, {});
}

core::Result<WsConn::Message> WsConn::Read(const core::Context& ctx) {
  auto watch = Watch(ctx);
  Message pending;
  for (;;) {
    unsigned char head[2];
    TRY(ReadFull(reinterpret_cast<char*>(head), 2));
    uint64_t length = head[1] & 0x7f;
    if (length == 126 || length == 127) {
      int bytes = length == 126 ? 2 : 8;
      unsigned char ext[8];
      TRY(ReadFull(reinterpret_cast<char*>(ext), bytes));
      length = GetBigEndian(ext, bytes);
      if (length >> 63) return core::Fail("websocket: message too large");
    }
    if (pending.payload.size() + length > static_cast<uint64_t>(readLimit)) {
      return core::Fail("websocket: message too large");
    }
    unsigned char key[4] = {};
    bool masked = (head[1] & 0x80) != 0;
    if (masked) TRY(ReadFull(reinterpret_cast<char*>(key), 4));
    // A large payload is read into the message itself, with a buffer's
    // worth of room behind it for the bytes that follow (kept as the buffer).
    std::string payload;
    const size_t spare = length >= kReadBuffer ? kReadBuffer : 0;
    if (spare > 0 && !spares_.empty()) {
      payload = std::move(spares_.back());
      spares_.pop_back();
      spareBytes_ -= payload.capacity();
      payload.clear();  // a buffer that must grow copies nothing
    }
    core::Status read = core::Ok();
    payload.resize_and_overwrite(length + spare, [&](char* p, size_t) {
      read = ReadInto(p, length, spare);
      return length;
    });
    TRY(std::move(read));
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    }
    int opcode = head[0] & 0x0f;
    bool fin = (head[0] & 0x80) != 0;
    switch (opcode) {
      case 8: {
        WsCloseError closed;
        if (payload.size() >= 2) {
          closed.Code = static_cast<int>(GetBigEndian(reinterpret_cast<const unsigned char*>(payload.data()), 2));
          closed.Reason = payload.substr(2);
        }
        (void)CloseWith(1000);
        std::string text = fmt::format("websocket closed: {} {}", closed.Code, closed.Reason);
        return core::Fail(core::Error::Typed(std::move(text), std::move(closed)));
      }
      case 9:
        // A pong that cannot go out means the connection is gone: the
        // session ends with that error rather than reading on.
        TRY(WriteFrame(10, payload));
        continue;
      case 10:
        continue;
      case 1:
      case 2:
        pending.type = static_cast<WsMessageType>(opcode);
        pending.payload = std::move(payload);
        break;
      case 0:
        pending.payload += payload;
        break;
      default:
        return core::Fail(fmt::format("websocket: unknown opcode {}", opcode));
    }
    if (fin) return pending;
  }
}

void WsConn::Recycle(std::string payload) {
  const size_t bytes = payload.capacity();
  if (bytes < kReadBuffer || spares_.size() >= kMaxSpares || spareBytes_ + bytes > kMaxSpareBytes) return;
  spareBytes_ += bytes;
  spares_.push_back(std::move(payload));
}

core::Status WsConn::CloseWith(int code) {
  core::Status result = core::Ok();
  std::call_once(closeOnce_, [&] {
    std::string payload;
    PutBigEndian(payload, static_cast<uint64_t>(code) & 0xffff, 2);
    // The close frame is written by a task of its own, so that a peer that
    // never reads (or a write holding the frame lock) cannot hold the
    // caller past 2 seconds; closing the raw connection then ends it.
    struct Done {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto writer = core::StartThread([this, payload, done] {
      (void)WriteFrame(8, payload);
      std::lock_guard lock(done->mu);
      done->done = true;
      done->cv.notify_all();
    });
    if (!writer) {
      // No task for the close frame: the connection closes without one
      // rather than risk waiting on a peer that does not read.
      result = rwc_->Close();
      return;
    }
    {
      std::unique_lock lock(done->mu);
      done->cv.wait_for(lock, std::chrono::seconds(2), [&] { return done->done; });
    }
    result = rwc_->Close();
    writer->join();  // the closed connection fails a write still under way
  });
  return result;
}

}  // namespace client
