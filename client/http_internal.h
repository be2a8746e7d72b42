#pragma once
// Internal to the HTTP transport: the pieces that the exchange
// (client/http.cpp) and the log streams (client/http_stream.cpp) both stand
// on, defined in client/http_hop.cpp. Only client/http*.cpp include this
// header; nothing else sees curl's handles or the hop's state.
//
// A Slot is one curl multi handle with one easy handle. Each hop of an
// exchange or a stream (the request, then every redirect that is followed)
// is one transfer on a slot, configured by `Configure`, whose callbacks fill
// a `Hop`; `FollowRedirect` decides whether and where the next hop goes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/http.h"
#include "client/libcurl.h"
#include "core/error.h"
#include "core/time.h"

namespace client::http_detail {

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

// What curl said of a failed transfer: the text it wrote into the error
// buffer, or else the text of its result code.
std::string CurlFailure(const CurlApi& curl, const char* errorBuffer, CURLcode code);

// "GET "http://host/path": detail". A detail of libcurl or its TLS library
// keeps their spelling ("OpenSSL/3.0.13: ..."); ours start lower-case.
core::Error TransportError(const CurlApi& curl, std::string_view method, const std::string& url,
                           const std::string& detail);

// The failure of an exchange whose context ended first; wraps `cause`.
core::Error ContextError(const CurlApi& curl, std::string_view method, const std::string& url, const core::Error& cause);

// Scheme, host and port of an absolute URL; empty on failure.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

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
  bool bodyReady = false; // the kept body has its storage (ReadyBody ran)
  bool stopped = false;   // the body callback ended the transfer on purpose
  bool failed = false;    // a callback of ours failed
};

// The final answer's headers are complete: `onHeaders` runs, once.
void HeadersComplete(Hop& hop);

// The request line, headers and body options of one hop. Resets `easy`
// first; `hop` receives the callbacks; a `timeoutMs` of 0 is none. The
// header list returned must outlive the transfer.
core::Result<Slist> Configure(const CurlApi& curl, CURL* easy, Hop& hop, const TLSTrust& trust, std::string_view method,
                              const std::string& url, const HttpHeaders& headers, bool sendAuthorization,
                              std::optional<std::string_view> body, const HttpRequest::BodySource* source,
                              bool repeatable, long timeoutMs, char* errorBuffer);

// What the next hop sends; each redirect that is followed changes it.
struct HopRequest {
  std::string method;
  std::string url;
  std::optional<std::string_view> body;
  const HttpRequest::BodySource* source = nullptr;
  HttpHeaders headers;
  bool sendAuthorization = true;
};

// The first hop: the caller's request as it was asked.
HopRequest FirstHop(const HttpRequest& request);

// Which redirects an exchange or a stream may follow, and where the caller's
// URL points; `origin` is worked out at the first redirect.
struct RedirectScope {
  const CurlApi& curl;
  const std::string& firstURL;
  bool anyOrigin;  // false: only to the scheme, host and port asked
  std::optional<Origin> origin;
};

// Makes `req` the request that follows the redirect `answer`, or tells why
// it is not followed.
core::Status FollowRedirect(RedirectScope& scope, const HttpResponse& answer, int redirects, HopRequest& req);

}  // namespace client::http_detail
