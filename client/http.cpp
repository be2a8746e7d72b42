#include "client/http.h"

// Implementation details. A Slot is one curl multi handle with one easy
// handle. Connections that a transfer opened stay in the multi handle's
// connection cache when the easy handle is removed, so a slot that goes back
// to the pool keeps its warm connection for the next exchange. Each hop of an
// exchange (the request, then every redirect that is followed) is one
// transfer on the slot: add the easy handle, drive curl_multi_perform /
// curl_multi_poll until it is done, remove it. The thread that cancels the
// context only sets a flag and calls curl_multi_wakeup, the one multi call
// that may come from another thread; the driving thread then removes the
// handle, which closes the connection in flight.
//
// The header callback sees every header block: interim 1xx answers and the
// answers of redirect hops are skipped, and the block of the final answer
// fires `onHeaders` as soon as its blank line arrives, before any body byte.
// The body callback stops the transfer (by returning 0) once the cap is
// reached; curl reports that as CURLE_WRITE_ERROR, which is then no error.


#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "client/libcurl.h"
#include "core/ascii.h"
#include "core/text.h"
#include "core/duration.h"
#include "core/quote.h"

namespace client {
namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxIdleSlots = 16;
// Bytes of a redirect's body read (and dropped) before the connection is
// given up rather than drained.
constexpr size_t kRedirectBodyDrain = 64 << 10;
// curl's receive buffer for streams: one recv(2) takes at most this much,
// and the log renderer reads as much at a time, so that one read takes one
// receive. (A reader with a smaller buffer gets the rest of a receive from
// the stream's spill.) 64 KiB made three times the receives, half of them
// short, and 16 KiB, curl's default, more still.
constexpr size_t kStreamReceiveBuffer = 128 << 10;

// `s` without HTTP's optional white space (spaces and tabs) at either end,
// nor a CR or LF among the white space at its end.
std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// What curl said of a failed transfer: the text it wrote into the error
// buffer, or else the text of its result code.
std::string CurlFailure(const CurlApi& curl, const char* errorBuffer, CURLcode code) {
  std::string detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl.easy_strerror(code);
  return std::string(core::TrimRightLineBreaks(detail));
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Slot {
  explicit Slot(const CurlApi& api) : curl(api), multi(curl.multi_init()), easy(curl.easy_init()) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  const CurlApi& curl;
  CURLM* multi;
  CURL* easy;
  ~Slot() {
    if (easy != nullptr) curl.easy_cleanup(easy);
    if (multi != nullptr) curl.multi_cleanup(multi);
  }
  bool ok() const { return multi != nullptr && easy != nullptr; }
};

struct SlistDeleter {
  const CurlApi* curl = nullptr;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurlURLDeleter {
  const CurlApi* curl = nullptr;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

CurlURL NewCurlURL(const CurlApi& curl) { return CurlURL(curl.url(), CurlURLDeleter{&curl}); }

std::string URLPart(const CurlApi& curl, CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl.url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  curl.free(out);
  return s;
}

// The URL without user name and password, for error texts.
std::string Redacted(const CurlApi& curl, const std::string& url) {
  CurlURL u = NewCurlURL(curl);
  if (!u || curl.url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return url;
  if (URLPart(curl, u.get(), CURLUPART_USER).empty() && URLPart(curl, u.get(), CURLUPART_PASSWORD).empty()) return url;
  curl.url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl.url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  std::string out = URLPart(curl, u.get(), CURLUPART_URL);
  return out.empty() ? url : out;
}

// "GET "http://host/path": detail". A detail of libcurl or its TLS library
// keeps their spelling ("OpenSSL/3.0.13: ..."); ours start lower-case.
core::Error TransportError(const CurlApi& curl, std::string_view method, const std::string& url,
                           const std::string& detail) {
  return core::Error(std::string(method) + " " + core::Quote(Redacted(curl, url)) + ": " + detail);
}

// A redirect the transport will not follow: the answer stands, so the error
// says it is final (ErrRedirectRefused).
core::Error Refused(const CurlApi& curl, std::string_view method, const std::string& url, const std::string& detail) {
  return core::Error::WithCause(TransportError(curl, method, url, detail).message(), ErrRedirectRefused);
}

core::Error ContextError(const CurlApi& curl, std::string_view method, const std::string& url, const core::Error& cause) {
  return core::Error::WithCause(std::string(method) + " " + core::Quote(Redacted(curl, url)) + ": " + cause.message(),
                                cause);
}

bool ValidHeaderText(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Scheme, host and port of an absolute URL; empty on failure.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin OriginOf(const CurlApi& curl, CURLU* u) {
  Origin o{URLPart(curl, u, CURLUPART_SCHEME), URLPart(curl, u, CURLUPART_HOST),
           URLPart(curl, u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  o.scheme = core::ToLowerASCII(o.scheme);
  o.host = core::ToLowerASCII(o.host);
  return o;
}

Origin OriginOf(const CurlApi& curl, const std::string& url) {
  CurlURL u = NewCurlURL(curl);
  if (!u || curl.url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return {};
  return OriginOf(curl, u.get());
}

// State of one hop, shared with the curl callbacks.
struct Hop {
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  const HttpLimits* limits = nullptr;
  const HttpTransport::HeadersFn* onHeaders = nullptr;
  const HttpTransport::BodyFn* onBody = nullptr;  // null or empty: the body is kept
  std::optional<core::Error> bodyError;           // what onBody refused the transfer with
  core::Clock::time_point start;
  HttpResponse response;
  bool final = false;     // the final answer's headers are complete
  bool follow = true;     // redirects may be followed
  bool redirect = false;  // the answer is a redirect that will be followed
  size_t drained = 0;     // body bytes of a redirect, dropped
  bool stopped = false;   // the body callback ended the transfer on purpose
  bool failed = false;    // a callback of ours failed
};

void HeadersComplete(Hop& hop) {
  hop.final = true;
  if (hop.onHeaders != nullptr && *hop.onHeaders) (*hop.onHeaders)(hop.response);
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  try {
    if (hop.final || hop.redirect) return len;  // trailers, or the rest of a skipped answer
    const std::string_view line = core::TrimRightLineBreaks(std::string_view(data, len));
    HttpHeaders& headers = hop.response.headers;
    if (line.starts_with("HTTP/")) {
      headers.Clear();  // a new answer: an interim one ended, or this is the first
      return len;
    }
    if (line.empty()) {
      long status = 0;
      hop.curl->easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return len;  // interim; the real answer follows
      hop.response.status = static_cast<int>(status);
      hop.response.headerTime = core::Clock::now() - hop.start;
      auto location = headers.Find("Location");
      if (hop.follow && IsFollowedRedirect(status) && location && !location->empty()) {
        hop.redirect = true;
        return len;
      }
      HeadersComplete(hop);
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t')) {
      // An obsolete folded continuation of the previous field.
      if (!headers.entries().empty()) {
        headers.ExtendLast(TrimOWS(line));
      }
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    headers.Add(std::string(TrimOWS(line.substr(0, colon))), std::string(TrimOWS(line.substr(colon + 1))));
    return len;
  } catch (...) {
    hop.failed = true;
    return 0;
  }
}

// The storage of the last body handed back on this thread (RecycleBody).
thread_local std::string spareBody;

// Gives the answer's body, before its first byte, the storage of the last
// one and room for its announced length (at most the cap), so that a body
// is written once into memory that is already there instead of growing by
// doubling into fresh pages.
void ReadyBody(Hop& hop) {
  std::string& body = hop.response.body;
  body.swap(spareBody);
  body.clear();
  curl_off_t length = -1;
  if (hop.curl->easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
    body.reserve(std::min(static_cast<size_t>(length), hop.limits->bodyCap));
  }
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  try {
    if (hop.redirect) {
      hop.drained += len;
      return hop.drained > kRedirectBodyDrain ? 0 : len;
    }
    if (!hop.final) HeadersComplete(hop);
    if (hop.onBody != nullptr && *hop.onBody) {
      if (auto taken = (*hop.onBody)(std::string_view(data, len)); !taken) {
        hop.bodyError = std::move(taken).error();
        return 0;
      }
      return len;
    }
    std::string& body = hop.response.body;
    if (body.capacity() <= std::string().capacity()) ReadyBody(hop);
    const size_t room = hop.limits->bodyCap - body.size();
    if (len > room) {
      body.append(data, room);
      hop.response.truncated = true;
      hop.stopped = true;
      return 0;
    }
    body.append(data, len);
    return len;
  } catch (...) {
    hop.failed = true;
    return 0;
  }
}

size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto& source = *static_cast<const HttpRequest::BodySource*>(user);
  try {
    std::optional<size_t> n = source.read(buffer, size * count);
    return n ? *n : CURL_READFUNC_ABORT;
  } catch (...) {
    return CURL_READFUNC_ABORT;
  }
}

int OnSeekBody(void* user, curl_off_t offset, int origin) {
  auto& source = *static_cast<const HttpRequest::BodySource*>(user);
  if (offset != 0 || origin != SEEK_SET || !source.rewind) return CURL_SEEKFUNC_CANTSEEK;
  try {
    return source.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  } catch (...) {
    return CURL_SEEKFUNC_FAIL;
  }
}

// The request line, headers and body options of one hop.
core::Result<Slist> Configure(const CurlApi& curl, CURL* easy, Hop& hop, const TLSTrust& trust, std::string_view method,
                              const std::string& url, const HttpHeaders& headers, bool sendAuthorization,
                              std::optional<std::string_view> body, const HttpRequest::BodySource* source,
                              bool repeatable, long timeoutMs, char* errorBuffer) {
  curl.easy_reset(easy);
  curl.easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed in Exchange
  curl.easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not ours
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  ApplyTLSTrust(curl, easy, trust);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  if (!repeatable) curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);

  if (source != nullptr) {
    // Read while sending; the declared length is the source's size.
    curl.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->size));
    curl.easy_setopt(easy, CURLOPT_READFUNCTION, &OnReadBody);
    curl.easy_setopt(easy, CURLOPT_READDATA, source);
    curl.easy_setopt(easy, CURLOPT_SEEKFUNCTION, &OnSeekBody);
    curl.easy_setopt(easy, CURLOPT_SEEKDATA, source);
    if (method != "PUT") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  } else if (method == "GET" && !body) {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !body) {
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    std::string m(method);
    if (body || method == "POST" || method == "PUT" || method == "PATCH") {
      // A request with a body, or one whose method expects one: an empty
      // body goes out with "Content-Length: 0".
      std::string_view b = body.value_or(std::string_view());
      curl.easy_setopt(easy, CURLOPT_POST, 1L);
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl.easy_setopt(easy, CURLOPT_POSTFIELDS, b.data() != nullptr ? b.data() : "");
    }
    if (method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());  // copied by curl
  }

  Slist owner(nullptr, SlistDeleter{&curl});
  auto add = [&](const std::string& line) -> bool {
    curl_slist* head = curl.slist_append(owner.get(), line.c_str());
    if (head == nullptr) return false;
    if (!owner) owner.reset(head);
    return true;
  };
  bool hasContentType = false;
  for (const auto& [name, value] : headers.entries()) {
    if (!ValidHeaderText(name) || name.empty() || name.find(':') != std::string::npos) {
      return core::Fail("invalid header field name " + core::Quote(name));
    }
    if (!ValidHeaderText(value)) return core::Fail("invalid header field value for " + core::Quote(name));
    if (core::EqualFoldASCII(name, "Authorization") && !sendAuthorization) continue;
    if (core::EqualFoldASCII(name, "Content-Type")) hasContentType = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return core::Fail("out of memory");
  }
  // curl's own defaults that this client does not want: a form content type
  // on bodies and "Expect: 100-continue" on large ones.
  if (!hasContentType && !add("Content-Type:")) return core::Fail("out of memory");
  if (!add("Expect:")) return core::Fail("out of memory");
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, owner.get());
  return owner;
}

// Drives one transfer of `slot` to its end. Returns the transfer's result;
// `multiFailed` tells that the multi handle itself failed.
CURLcode Drive(Slot& slot, const std::atomic<bool>& cancelled, bool& multiFailed) {
  const CurlApi& curl = slot.curl;
  multiFailed = false;
  if (curl.multi_add_handle(slot.multi, slot.easy) != CURLM_OK) {
    multiFailed = true;
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    if (cancelled.load(std::memory_order_acquire)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl.multi_perform(slot.multi, &running) != CURLM_OK) {
      multiFailed = true;
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl.multi_info_read(slot.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) result = msg->data.result;
      }
      break;
    }
    // Woken early by socket activity, curl's own timers or curl_multi_wakeup.
    if (curl.multi_poll(slot.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      multiFailed = true;
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl.multi_remove_handle(slot.multi, slot.easy);
  return result;
}

// ---- the steps of an exchange ---------------------------------------------------

// When an exchange must be done: when the transport's time limit is up, or
// at the context's deadline when that comes first.
struct Budget {
  core::Clock::time_point end;
  bool byContext = false;  // the end is the context's deadline
};

Budget BudgetOf(const core::Context& ctx, core::Clock::time_point start, const HttpLimits& limits) {
  Budget budget{start + std::chrono::duration_cast<core::Clock::duration>(limits.timeLimit)};
  if (auto deadline = ctx.Deadline(); deadline && *deadline < budget.end) {
    budget.end = *deadline;
    budget.byContext = true;
  }
  return budget;
}

// The parts of one exchange that stay the same from hop to hop.
struct ExchangeRun {
  const CurlApi& curl;
  const core::Context& ctx;
  const HttpRequest& request;
  const HttpLimits& limits;
  const HttpTransport::HeadersFn& onHeaders;
  const HttpTransport::BodyFn& onBody;
  const TLSTrust& trust;
  core::Clock::time_point start;
  Budget budget;
  Slot& slot;
  const std::atomic<bool>& cancelled;
  bool slotUsable = true;  // the multi handle has not failed: the slot may go back to the pool
};

// What the next hop sends; each redirect that is followed changes it.
struct HopRequest {
  std::string method;
  std::string url;
  std::optional<std::string_view> body;
  const HttpRequest::BodySource* source = nullptr;
  HttpHeaders headers;
  bool sendAuthorization = true;
};

HopRequest FirstHop(const HttpRequest& request) {
  return {request.method, request.url, request.body, request.bodySource ? &*request.bodySource : nullptr,
          request.headers};
}

// The time left for the next hop, or the error of an exchange out of time.
core::Result<std::chrono::milliseconds> TimeLeft(const ExchangeRun& run, const HopRequest& req) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(run.budget.end - core::Clock::now());
  if (remaining.count() > 0) return remaining;
  if (run.budget.byContext) return core::Fail(ContextError(run.curl, req.method, req.url, core::ErrDeadlineExceeded));
  return core::Fail(
      TransportError(run.curl, req.method, req.url, "timeout after " + core::FormatDuration(run.limits.timeLimit)));
}

// Sends `req` (again: after a redirect) and reads the answer: the final one,
// or a redirect to follow, whose body is dropped.
core::Result<Hop> SendHop(ExchangeRun& run, const HopRequest& req, bool again) {
  const std::chrono::milliseconds remaining = TRY(TimeLeft(run, req));
  const CurlApi& curl = run.curl;
  Hop hop;
  hop.curl = &curl;
  hop.easy = run.slot.easy;
  hop.limits = &run.limits;
  hop.onHeaders = &run.onHeaders;
  hop.follow = run.request.followRedirects;
  hop.onBody = &run.onBody;
  hop.start = run.start;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  if (again && req.source != nullptr && !(req.source->rewind && req.source->rewind())) {
    return core::Fail(TransportError(curl, req.method, req.url, "cannot send the body again after a redirect"));
  }
  auto list = Configure(curl, run.slot.easy, hop, run.trust, req.method, req.url, req.headers, req.sendAuthorization,
                        req.body, req.source, run.request.repeatable, static_cast<long>(remaining.count()),
                        errorBuffer);
  if (!list) return core::Fail(TransportError(curl, req.method, req.url, list.error().message()));

  bool multiFailed = false;
  CURLcode code = Drive(run.slot, run.cancelled, multiFailed);
  curl.easy_setopt(run.slot.easy, CURLOPT_HTTPHEADER, nullptr);
  list->reset();
  if (multiFailed) run.slotUsable = false;

  if (run.cancelled.load(std::memory_order_acquire) || run.ctx.Done()) {
    auto err = run.ctx.Err();
    return core::Fail(ContextError(curl, req.method, req.url, err ? *err : core::ErrCanceled));
  }
  if (hop.bodyError) return core::Fail(std::move(*hop.bodyError));
  const bool stoppedOnPurpose = code == CURLE_WRITE_ERROR && (hop.stopped || hop.redirect) && !hop.failed;
  if (code != CURLE_OK && !stoppedOnPurpose) {
    if (code == CURLE_OPERATION_TIMEDOUT && run.budget.byContext) {
      return core::Fail(ContextError(curl, req.method, req.url, core::ErrDeadlineExceeded));
    }
    return core::Fail(TransportError(curl, req.method, req.url, CurlFailure(curl, errorBuffer, code)));
  }
  return hop;
}

// Which redirects an exchange or a stream may follow, and where the caller's
// URL points; `origin` is worked out at the first redirect.
struct RedirectScope {
  const CurlApi& curl;
  const std::string& firstURL;
  bool anyOrigin;  // false: only to the scheme, host and port asked
  std::optional<Origin> origin;
};

// Refuses a redirect of `req` to `location` (of origin `to`) that would
// leave TLS, or take a body, a change or (for a scope that keeps to its own
// origin) anything at all to another origin.
core::Status CheckRedirectOrigin(const RedirectScope& scope, const HopRequest& req, const Origin& to,
                                 const std::string& location) {
  const CurlApi& curl = scope.curl;
  const Origin from = OriginOf(curl, req.url);
  // Nothing that went over TLS continues in the clear. A body (the values
  // of a secret, say) goes to no origin other than the one it was sent
  // to, whatever the status would do with it; nor does a request that
  // changes something: a DELETE answered 200 elsewhere would be taken for
  // a deletion that never happened.
  if (from.scheme == "https" && to.scheme != "https") {
    return core::Fail(
        Refused(curl, req.method, req.url, "redirect from https to " + core::Quote(location) + " refused"));
  }
  if (from == to && !from.scheme.empty()) return core::Ok();
  if (!scope.anyOrigin) {
    return core::Fail(
        Refused(curl, req.method, req.url, "redirect to another origin " + core::Quote(location) + " refused"));
  }
  const bool hasBody = (req.body && !req.body->empty()) || req.source != nullptr;
  if (hasBody) {
    return core::Fail(Refused(curl, req.method, req.url,
                              "redirect of a request with a body to another origin " + core::Quote(location) +
                                  " refused"));
  }
  if (req.method != "GET" && req.method != "HEAD") {
    return core::Fail(Refused(curl, req.method, req.url,
                              "redirect of a " + req.method + " request to another origin " + core::Quote(location) +
                                  " refused"));
  }
  return core::Ok();
}

// Makes `req` the request that follows the redirect `answer`, or tells why
// it is not followed.
core::Status FollowRedirect(RedirectScope& scope, const HttpResponse& answer, int redirects, HopRequest& req) {
  const CurlApi& curl = scope.curl;
  if (redirects == kMaxRedirects) {
    return core::Fail(TransportError(curl, req.method, req.url, "stopped after 10 redirects"));
  }
  const std::string location(*answer.headers.Find("Location"));
  CurlURL next = NewCurlURL(curl);
  if (!next || curl.url_set(next.get(), CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      curl.url_set(next.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return core::Fail(
        TransportError(curl, req.method, req.url, "failed to parse Location header " + core::Quote(location)));
  }
  const std::string scheme = core::ToLowerASCII(URLPart(curl, next.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") {
    return core::Fail(
        Refused(curl, req.method, req.url, "redirect to unsupported protocol scheme " + core::Quote(scheme)));
  }
  const Origin to = OriginOf(curl, next.get());
  TRY(CheckRedirectOrigin(scope, req, to, location));
  // 301, 302 and 303 make a GET without body of what they answer, as a
  // browser does. A change would then get the answer of that GET, and be
  // reported as done when it never was: only 307 and 308, which repeat the
  // request as it was, are followed for anything but GET and HEAD.
  const int status = answer.status;
  const bool becomesGet = status == 301 || status == 302 || status == 303;
  if (becomesGet && req.method != "GET" && req.method != "HEAD") {
    return core::Fail(Refused(curl, req.method, req.url,
                              "redirect (HTTP " + std::to_string(status) + ") of a " + req.method + " request to " +
                                  core::Quote(location) + " refused"));
  }
  if (!scope.origin) scope.origin = OriginOf(curl, scope.firstURL);
  req.sendAuthorization = !scope.origin->scheme.empty() && to == *scope.origin;
  req.url = URLPart(curl, next.get(), CURLUPART_URL);
  if (becomesGet && (req.body || req.source != nullptr)) {
    req.body.reset();
    req.source = nullptr;
    HttpHeaders kept;
    for (const auto& [n, v] : req.headers.entries()) {
      if (!core::EqualFoldASCII(n, "Content-Type")) kept.Add(n, v);
    }
    req.headers = std::move(kept);
  }
  return core::Ok();
}

}  // namespace

const core::Error ErrRedirectRefused("redirect refused");

TLSTrust TLSTrustFromEnvironment(const std::function<std::string(std::string_view name)>& getenv) {
  TLSTrust trust;
  if (!getenv) return trust;
  // curl's own variable first, as the curl program reads it; then the one
  // of OpenSSL and the tools built on it.
  trust.caFile = getenv("CURL_CA_BUNDLE");
  if (trust.caFile.empty()) trust.caFile = getenv("SSL_CERT_FILE");
  trust.caDirectory = getenv("SSL_CERT_DIR");
  return trust;
}

std::optional<std::string_view> HttpHeaders::Find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (core::EqualFoldASCII(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// A thread gets back the slot it released last when that one is idle: a
// handle's state (tens of kilobytes that curl touches on every transfer)
// then stays in the caches of the core the thread runs on instead of
// wandering between threads that share the transport.
struct HttpTransport::Pool {
  std::mutex mu;
  std::vector<std::pair<std::thread::id, std::unique_ptr<Slot>>> idle;

  std::unique_ptr<Slot> Acquire(const CurlApi& curl) {
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        size_t pick = idle.size() - 1;
        for (size_t i = idle.size(); i-- > 0;) {
          if (idle[i].first == self) {
            pick = i;
            break;
          }
        }
        auto s = std::move(idle[pick].second);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(pick));
        return s;
      }
    }
    return std::make_unique<Slot>(curl);
  }

  void Release(std::unique_ptr<Slot> s) {
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleSlots) idle.emplace_back(std::this_thread::get_id(), std::move(s));
  }
};

HttpTransport::HttpTransport(TLSTrust trust) : pool_(std::make_unique<Pool>()), trust_(std::move(trust)) {}
HttpTransport::~HttpTransport() = default;

void HttpTransport::RecycleBody(std::string&& body) {
  if (body.capacity() > HttpLimits{}.bodyCap || body.capacity() <= spareBody.capacity()) return;
  spareBody = std::move(body);
}

size_t HttpTransport::IdleHandles() const {
  std::lock_guard lock(pool_->mu);
  return pool_->idle.size();
}

core::Result<HttpResponse> HttpTransport::Exchange(const core::Context& ctx, const HttpRequest& request,
                                                   const HttpLimits& limits, const HeadersFn& onHeaders,
                                                   const BodyFn& onBody) const {
  // libcurl is opened by the first exchange of the process, not before.
  auto loaded = LoadCurl();
  if (!loaded) return core::Fail(loaded.error());
  const CurlApi& curl = **loaded;
  if (auto err = ctx.Err()) return core::Fail(ContextError(curl, request.method, request.url, *err));

  const auto start = core::Clock::now();
  const Budget budget = BudgetOf(ctx, start, limits);

  std::unique_ptr<Slot> slot = pool_->Acquire(curl);
  if (!slot->ok()) return core::Fail(TransportError(curl, request.method, request.url, "cannot set up curl"));
  // Declared after `slot` so that it is gone (and any running callback has
  // finished) before the slot is released.
  std::atomic<bool> cancelled{false};
  core::CancelRegistration registration = ctx.OnCancel([&cancelled, &curl, multi = slot->multi] {
    cancelled.store(true, std::memory_order_release);
    curl.multi_wakeup(multi);
  });
  ExchangeRun run{curl, ctx, request, limits, onHeaders, onBody, trust_, start, budget, *slot, cancelled};

  auto finish = [&](core::Result<HttpResponse> result) {
    registration.Reset();
    if (run.slotUsable) pool_->Release(std::move(slot));
    return result;
  };

  // The first hop goes to the caller's URL, which curl alone parses; the
  // origin it is compared with is worked out only when a redirect comes.
  RedirectScope scope{curl, request.url, /*anyOrigin=*/true, std::nullopt};
  HopRequest req = FirstHop(request);
  for (int redirects = 0;; ++redirects) {
    auto hop = SendHop(run, req, /*again=*/redirects > 0);
    if (!hop) return finish(core::Fail(std::move(hop).error()));
    if (!hop->redirect) {
      if (!hop->final) HeadersComplete(*hop);  // an answer without body bytes
      return finish(std::move(hop->response));
    }
    if (auto followed = FollowRedirect(scope, hop->response, redirects, req); !followed) {
      return finish(core::Fail(std::move(followed).error()));
    }
  }
}

// ---- streams ------------------------------------------------------------------------
// A stream owns a slot of its own (never returned to the pool: its
// connection is mid-answer when the reader stops). Read drives curl itself:
// the body callback copies each piece straight into the buffer of the Read
// that is waiting. What does not fit goes to `spill`, which the next Read
// hands out first, up to one receive buffer; a piece that finds both full
// pauses the transfer, so that curl keeps it (and the rest of its receive)
// and reads no further from the socket until a Read resumes it. So at most
// a spill of one receive buffer and one piece (16 KiB), and what curl held
// back of one receive, wait in memory, however slowly the caller reads.
// (Pausing as soon as the reader's buffer is full made curl copy the rest
// of its receive anew at every pause, many times over for small reads.)
//
// A round of curl reads the socket until it is drained or the transfer is
// paused. A Read that got bytes therefore returns them, unless it resumed a
// paused transfer and its buffer still has room: the socket then likely
// holds more, and one more round without waiting takes it. What has arrived
// is never held back to wait for more.

namespace {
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
