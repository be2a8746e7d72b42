#include "client/http_internal.h"

// The header callback sees every header block: interim 1xx answers and the
// answers of redirect hops are skipped, and the block of the final answer
// fires `onHeaders` as soon as its blank line arrives, before any body byte.
// The body callback stops the transfer (by returning 0) once the cap is
// reached; curl reports that as CURLE_WRITE_ERROR, which is then no error.

#include <algorithm>

#include "client/header_line.h"
#include "core/ascii.h"
#include "core/quote.h"
#include "core/text.h"

namespace client::http_detail {

// ---- errors and origins ---------------------------------------------------------

namespace {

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

// A redirect the transport will not follow: the answer stands, so the error
// says it is final (ErrRedirectRefused).
core::Error Refused(const CurlApi& curl, std::string_view method, const std::string& url, const std::string& detail) {
  return core::Error::WithCause(TransportError(curl, method, url, detail).message(), ErrRedirectRefused);
}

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

}  // namespace

std::string CurlFailure(const CurlApi& curl, const char* errorBuffer, CURLcode code) {
  std::string detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl.easy_strerror(code);
  return std::string(core::TrimRightLineBreaks(detail));
}

core::Error TransportError(const CurlApi& curl, std::string_view method, const std::string& url,
                           const std::string& detail) {
  return core::Error(std::string(method) + " " + core::Quote(Redacted(curl, url)) + ": " + detail);
}

core::Error ContextError(const CurlApi& curl, std::string_view method, const std::string& url, const core::Error& cause) {
  return core::Error::WithCause(std::string(method) + " " + core::Quote(Redacted(curl, url)) + ": " + cause.message(),
                                cause);
}

// ---- one hop --------------------------------------------------------------------

namespace {

// Bytes of a redirect's body read (and dropped) before the connection is
// given up rather than drained.
constexpr size_t kRedirectBodyDrain = 64 << 10;

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool ValidHeaderText(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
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
    if (auto field = ParseHeaderLine(line)) headers.Add(std::string(field->name), std::string(field->value));
    return len;
  } catch (...) {
    hop.failed = true;
    return 0;
  }
}

// Gives the answer's body, before its first byte, room for its announced
// length (at most the cap), so that a body is written once instead of
// growing by doubling.
void ReadyBody(Hop& hop) {
  curl_off_t length = -1;
  if (hop.curl->easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
    hop.response.body.reserve(std::min(static_cast<size_t>(length), hop.limits->bodyCap));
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
    if (!hop.bodyReady) {
      ReadyBody(hop);
      hop.bodyReady = true;
    }
    std::string& body = hop.response.body;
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

}  // namespace

void HeadersComplete(Hop& hop) {
  hop.final = true;
  if (hop.onHeaders != nullptr && *hop.onHeaders) (*hop.onHeaders)(hop.response);
}

// What one read of the connection takes at most: curl's default of 16 KiB
// turns a long list's pages into ten thousand reads and as many polls.
constexpr long kReceiveBufferSize = 256L << 10;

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
  curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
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

// ---- redirects ------------------------------------------------------------------

namespace {

constexpr int kMaxRedirects = 10;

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

}  // namespace

HopRequest FirstHop(const HttpRequest& request) {
  return {request.method, request.url, request.body, request.bodySource ? &*request.bodySource : nullptr,
          request.headers};
}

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

}  // namespace client::http_detail
