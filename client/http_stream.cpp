#include "client/http.h"

// Log streams. A stream owns a slot of its own (never returned to the pool:
// its connection is mid-answer when the reader stops). Read drives curl
// itself: the body callback copies each piece straight into the buffer of the
// Read that is waiting. What does not fit goes to `spill`, which the next
// Read hands out first, up to one receive buffer; a piece that finds both
// full pauses the transfer, so that curl keeps it (and the rest of its
// receive) and reads no further from the socket until a Read resumes it. So
// at most a spill of one receive buffer and one piece (16 KiB), and what curl
// held back of one receive, wait in memory, however slowly the caller reads.
// (Pausing as soon as the reader's buffer is full made curl copy the rest of
// its receive anew at every pause, many times over for small reads.)
//
// A round of curl reads the socket until it is drained or the transfer is
// paused. A Read that got bytes therefore returns them, unless it resumed a
// paused transfer and its buffer still has room: the socket then likely
// holds more, and one more round without waiting takes it. What has arrived
// is never held back to wait for more.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "client/http_internal.h"
#include "client/libcurl.h"

namespace client {

// The transport's own pieces, shared by the exchange and the streams.
using namespace http_detail;

namespace {

// curl's receive buffer for streams: one recv(2) takes at most this much,
// and the log renderer reads as much at a time, so that one read takes one
// receive. (A reader with a smaller buffer gets the rest of a receive from
// the stream's spill.) 64 KiB made three times the receives, half of them
// short, and 16 KiB, curl's default, more still.
constexpr size_t kStreamReceiveBuffer = 128 << 10;

size_t OnStreamBytes(char* data, size_t size, size_t count, void* user);

}  // namespace

struct HttpStream::State {
  const CurlApi* curl = nullptr;
  std::unique_ptr<Slot> slot;
  std::string method, url;
  HttpLimits limits;
  Hop hop;
  Slist list;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::atomic<bool> cancelled{false};
  core::Context ctx = core::Context::Background();
  core::CancelRegistration registration;
  bool added = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char* dest = nullptr;   // the free part of the waiting Read's buffer
  size_t room = 0;        // bytes free at dest
  size_t filled = 0;      // bytes this Read put into its buffer
  bool paused = false;    // the body callback paused the transfer; curl holds the piece
  std::string spill;      // bytes beyond the reader's buffer, in order
  size_t offset = 0;      // bytes of spill already handed out
  std::optional<core::Error> failure;  // the transfer's error, due once the bytes before it are out

  ~State() { Stop(); }

  // Takes the transfer off the multi handle, which closes its connection.
  void Detach() {
    if (added) curl->multi_remove_handle(slot->multi, slot->easy);
    added = false;
  }

  void Stop() {
    registration.Reset();
    Detach();
    done = true;
  }

  // Sends `req` as the stream's next hop: the first request, or the one
  // that follows a redirect. A timeout of 0 is none: a followed log may
  // stay open for hours.
  core::Status Start(const HopRequest& req, const HttpRequest& asked, const TLSTrust& trust,
                     core::Clock::time_point start) {
    hop = Hop{};
    hop.curl = curl;
    hop.easy = slot->easy;
    hop.limits = &limits;
    hop.follow = asked.followRedirects;
    hop.start = start;
    method = req.method;
    url = req.url;
    errorBuffer[0] = '\0';
    // Configure resets the handle first, so the list of the previous hop
    // goes only once nothing points to it.
    auto headerList = Configure(*curl, slot->easy, hop, trust, req.method, req.url, req.headers, req.sendAuthorization,
                                req.body, nullptr, asked.repeatable, 0L, errorBuffer);
    if (!headerList) return core::Fail(TransportError(*curl, method, url, headerList.error().message()));
    list = std::move(*headerList);
    curl->easy_setopt(slot->easy, CURLOPT_WRITEFUNCTION, &OnStreamBytes);
    curl->easy_setopt(slot->easy, CURLOPT_WRITEDATA, this);
    curl->easy_setopt(slot->easy, CURLOPT_BUFFERSIZE, static_cast<long>(kStreamReceiveBuffer));
    if (curl->multi_add_handle(slot->multi, slot->easy) != CURLM_OK) {
      return core::Fail(TransportError(*curl, method, url, "cannot set up curl"));
    }
    added = true;
    return core::Ok();
  }

  // Hands out what `spill` holds, up to `size` bytes.
  size_t TakeSpill(char* buffer, size_t size) {
    const size_t n = std::min(size, spill.size() - offset);
    if (n == 0) return 0;
    std::memcpy(buffer, spill.data() + offset, n);
    offset += n;
    if (offset == spill.size()) {
      spill.clear();
      offset = 0;
    }
    return n;
  }

  core::Error Failure() const {
    if (cancelled.load(std::memory_order_acquire) || ctx.Done()) {
      auto err = ctx.Err();
      return ContextError(*curl, method, url, err ? *err : core::ErrCanceled);
    }
    return TransportError(*curl, method, url, CurlFailure(*curl, errorBuffer, result));
  }

  // Lets a paused transfer go on: curl hands the piece it held to the body
  // callback at once (which may pause it again).
  core::Status Resume() {
    paused = false;
    const CURLcode code = curl->easy_pause(slot->easy, CURLPAUSE_CONT);
    if (code == CURLE_OK && !hop.failed) return core::Ok();
    result = code != CURLE_OK ? code : CURLE_WRITE_ERROR;
    Stop();
    return core::Fail(Failure());
  }

  // One round of curl: perform and, with `wait`, wait for activity when
  // nothing that the caller waits for (body bytes; with `headersOnly` the
  // final headers) came.
  core::Status Step(bool wait, bool headersOnly) {
    if (cancelled.load(std::memory_order_acquire)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      Stop();
      return core::Fail(Failure());
    }
    int running = 0;
    if (curl->multi_perform(slot->multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      Stop();
      return core::Fail(Failure());
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl->multi_info_read(slot->multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot->easy) result = msg->data.result;
      }
      if (hop.redirect) {  // the redirect ended; the stream goes on with the next hop
        Detach();
        return core::Ok();
      }
      Stop();
      if (hop.failed || (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && hop.stopped))) {
        return core::Fail(Failure());
      }
      return core::Ok();
    }
    if (!wait || filled > 0 || paused || (headersOnly && (hop.final || hop.redirect))) return core::Ok();
    if (curl->multi_poll(slot->multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      Stop();
      return core::Fail(Failure());
    }
    return core::Ok();
  }
};

namespace {

size_t OnStreamBytes(char* data, size_t size, size_t count, void* user) {
  auto& st = *static_cast<HttpStream::State*>(user);
  const size_t len = size * count;
  try {
    if (st.hop.redirect) return len;  // a redirect's body, dropped
    if (!st.hop.final) HeadersComplete(st.hop);
    if (len == 0) return 0;
    if (st.room == 0 && st.spill.size() >= kStreamReceiveBuffer) {
      st.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const size_t n = std::min(st.room, len);
    if (n > 0) {  // no read waiting: `dest` may be null
      std::memcpy(st.dest + st.filled, data, n);
      st.filled += n;
      st.room -= n;
    }
    if (n < len) st.spill.append(data + n, len - n);
    return len;
  } catch (...) {
    st.hop.failed = true;
    return 0;
  }
}

}  // namespace

HttpStream::HttpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpStream::~HttpStream() = default;
int HttpStream::status() const { return state_->hop.response.status; }
const HttpHeaders& HttpStream::headers() const { return state_->hop.response.headers; }

void HttpStream::Close() {
  State& st = *state_;
  st.Stop();
  st.spill.clear();
  st.offset = 0;
  st.failure.reset();
}

core::Result<size_t> HttpStream::Read(char* buffer, size_t size) {
  State& st = *state_;
  if (size == 0) return size_t{0};
  size_t n = st.TakeSpill(buffer, size);
  if (n == size) return n;
  if (n == 0 && st.failure) {
    core::Error err = std::move(*st.failure);
    st.failure.reset();
    return core::Fail(std::move(err));
  }
  st.dest = buffer + n;
  st.room = size - n;
  st.filled = 0;
  core::Status stepped = core::Ok();
  // A transfer paused mid-round left bytes in the socket; one more round
  // may take them without waiting.
  bool resumed = false;
  if (st.paused && !st.done) {
    stepped = st.Resume();
    resumed = true;
  }
  while (stepped && !st.done) {
    const bool have = n + st.filled > 0;
    if (have && (st.room == 0 || st.paused || !resumed || st.cancelled.load(std::memory_order_acquire))) break;
    stepped = st.Step(/*wait=*/!have, /*headersOnly=*/false);
    resumed = false;
  }
  n += st.filled;
  st.dest = nullptr;
  st.room = 0;
  st.filled = 0;
  if (!stepped) {
    if (n == 0) return core::Fail(std::move(stepped).error());
    st.failure = std::move(stepped).error();  // after the bytes that came before it
  }
  if (n > 0) return n;
  if (st.cancelled.load(std::memory_order_acquire)) return core::Fail(st.Failure());
  return size_t{0};
}

core::Result<std::unique_ptr<HttpStream>> HttpTransport::OpenStream(const core::Context& ctx,
                                                                    const HttpRequest& request) const {
  auto loaded = LoadCurl();
  if (!loaded) return core::Fail(loaded.error());
  const CurlApi& curl = **loaded;
  if (auto err = ctx.Err()) return core::Fail(ContextError(curl, request.method, request.url, *err));

  auto st = std::make_unique<HttpStream::State>();
  st->curl = &curl;
  st->ctx = ctx;
  st->limits.bodyCap = std::numeric_limits<size_t>::max();
  st->slot = std::make_unique<Slot>(curl);
  if (!st->slot->ok()) return core::Fail(TransportError(curl, request.method, request.url, "cannot set up curl"));
  HttpStream::State* raw = st.get();
  st->registration = ctx.OnCancel([raw] {
    raw->cancelled.store(true, std::memory_order_release);
    raw->curl->multi_wakeup(raw->slot->multi);
  });
  // A stream follows redirects within its own origin only: the log of
  // another server, reached without the token, is not the one asked for.
  const auto start = core::Clock::now();
  RedirectScope scope{curl, request.url, /*anyOrigin=*/false, std::nullopt};
  HopRequest req = FirstHop(request);
  req.source = nullptr;
  for (int redirects = 0;; ++redirects) {
    TRY(st->Start(req, request, trust_, start));
    while (!st->hop.final && !st->hop.redirect && !st->done) {
      core::Status stepped = st->Step(/*wait=*/true, /*headersOnly=*/true);
      if (stepped) continue;
      if (!st->hop.final) return core::Fail(std::move(stepped).error());
      // The answer came and its body failed at once: the reads get what came
      // of it first.
      st->failure = std::move(stepped).error();
    }
    if (!st->hop.redirect) break;
    st->Detach();
    TRY(FollowRedirect(scope, st->hop.response, redirects, req));
  }
  if (!st->hop.final) HeadersComplete(st->hop);  // an answer without body bytes
  return std::unique_ptr<HttpStream>(new HttpStream(std::move(st)));
}

}  // namespace client
