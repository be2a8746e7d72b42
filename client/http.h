#pragma once
// The HTTP layer of the client: libcurl behind a small interface, so that no
// other file sees curl.h. libcurl is called through the table of
// client/libcurl.h, which the first exchange loads; constructing a transport
// does not touch it.
//
// One `HttpTransport` keeps a pool of curl handles (each a multi handle with
// one easy handle, which owns the keep-alive connections it opened) and
// hands one to each exchange, so that several threads may run exchanges on
// one transport at once. An exchange runs on its handle's private multi
// handle: a cancelled context wakes the waiting thread through
// curl_multi_wakeup and the transfer is torn down at once.
//
// Redirects are followed here, not by curl (at most 10): the header callback
// then knows which answer is the final one before its body arrives (which a
// streaming reader needs), and the transport alone decides which headers travel.
// The `Authorization` header goes only to the scheme, host and port of the
// original request (curl 7.88 drops it on another port too, older versions
// did not). A redirect from https to anything else is refused, and so is a
// redirect to another scheme, host or port of a request with a body or of
// any method but GET and HEAD, and a 301, 302 or 303 of any method but GET
// and HEAD (a DELETE turned into a GET would come back as success; 307 and
// 308 keep method and body): the exchange then fails with an error that
// names the Location and wraps ErrRedirectRefused.
//
// Certificates are always verified. Which authorities are trusted is the
// transport's `TLSTrust`: libcurl's compiled-in bundle unless it names a
// file or directory of its own (TLSTrustFromEnvironment reads the variables
// that OpenSSL and curl read).
//
// Later readers built on the same pool: a streaming pull reader (log
// streams: no time limit, bytes handed on as they arrive, CURLPAUSE for
// back pressure, redirects within the request's own origin; `HttpStream`) and a raw connection after an HTTP/1.1 upgrade
// (websockets: CURLOPT_CONNECT_ONLY on a slot of its own, then
// curl_easy_send / curl_easy_recv on CURLINFO_ACTIVESOCKET).
//
// Thread-safety: an HttpTransport may be used from any number of threads at
// once; one exchange belongs to the thread that runs it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/io.h"
#include "core/time.h"

namespace client {

/// The refusal of a redirect (to another origin, from https to http, to a
/// scheme other than http and https): the server's final answer, which a
/// second attempt would meet again. Found with core::Is.
extern const core::Error ErrRedirectRefused;

/// The certificate authorities a transport trusts; an empty field keeps
/// libcurl's compiled-in default for it. Verification itself is never off.
struct TLSTrust {
  std::string caFile;       // a PEM bundle (CURLOPT_CAINFO)
  std::string caDirectory;  // a directory of hashed certificates (CURLOPT_CAPATH)
};

/// The trust that the environment asks for, through `getenv` ("" for an
/// unset variable): the file from CURL_CA_BUNDLE, else from SSL_CERT_FILE;
/// the directory from SSL_CERT_DIR. An empty variable counts as unset.
TLSTrust TLSTrustFromEnvironment(const std::function<std::string(std::string_view name)>& getenv);

/// Header fields in arrival order; names are compared without regard to case.
class HttpHeaders {
 public:
  void Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void Clear() { entries_.clear(); }
  /// Appends " `more`" to the value of the last field (a folded line).
  void ExtendLast(std::string_view more) {
    if (!entries_.empty()) entries_.back().second.append(" ").append(more);
  }
  /// The first value of `name`, or nullopt when the field is absent.
  std::optional<std::string_view> Find(std::string_view name) const;
  /// The first value of `name`, empty when absent.
  std::string Get(std::string_view name) const { return std::string(Find(name).value_or("")); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute http or https URL; its path goes out exactly as written
  HttpHeaders headers;
  std::optional<std::string_view> body;  // nullopt: no body; the bytes must outlive the exchange
  /// A body read piece by piece while it is sent (an upload from a file,
  /// never held in memory): exactly `size` bytes. `read` fills at most
  /// `room` bytes and says how many it wrote, or nullopt when the source
  /// failed (the exchange is then aborted). `rewind` goes back to the first
  /// byte, for a request that must be sent again. Takes the place of `body`.
  struct BodySource {
    uint64_t size = 0;
    std::function<std::optional<size_t>(char* buffer, size_t room)> read;
    std::function<bool()> rewind;
  };
  std::optional<BodySource> bodySource;
  /// False for requests that must reach the server at most once: they go out
  /// on a new connection, because curl silently resends a request whose
  /// reused connection dies before the first byte of the answer.
  bool repeatable = true;
  /// False: a redirect is the answer, never followed (for requests whose
  /// credentials must reach the named host and no other).
  bool followRedirects = true;
};

/// Bounds of one exchange.
struct HttpLimits {
  /// Time for the whole exchange, redirects included: connecting, sending,
  /// waiting for the answer and reading its body. Shortened to the
  /// context's deadline when that comes first.
  core::Duration timeLimit = std::chrono::seconds(30);
  /// At most this many body bytes are read; the rest of the body is not.
  size_t bodyCap = 4 << 20;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer only
  std::string body;     // at most HttpLimits::bodyCap bytes
  bool truncated = false;     // the body went on past the cap
  core::Duration headerTime{};  // from the start of the exchange to the final answer's headers
};

/// An answer whose body is read as it arrives: no time limit, no cap,
/// redirects followed only to the scheme, host and port of the request
/// (another server's log, reached without the token, is not the one asked
/// for; anything else fails as refused). Reading drives the transfer: a read hands on what has
/// arrived, up to its buffer (the bytes land there straight from curl), and
/// waits only when nothing has; while nobody reads, the transfer stands
/// still, with at most about two receives' worth of bytes held. A read that
/// waits on a quiet body is woken when the context of OpenStream is
/// cancelled, and fails then. A failed transfer hands on the bytes that came
/// before the failure first, and fails the read after them. Destroying the
/// stream closes its connection.
class HttpStream final : public core::Reader {
 public:
  ~HttpStream() override;
  int status() const;
  const HttpHeaders& headers() const;
  core::Result<size_t> Read(char* buffer, size_t size) override;
  void Close() override;

  struct State;

 private:
  friend class HttpTransport;
  explicit HttpStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class HttpTransport {
 public:
  explicit HttpTransport(TLSTrust trust = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  /// Called once with status, headers and header time of the final answer
  /// (not for redirects that are followed), before its body is read.
  using HeadersFn = std::function<void(const HttpResponse&)>;
  /// Takes the body of the final answer piece by piece as it arrives (after
  /// `onHeaders`). Its error stops the transfer and is the exchange's error,
  /// unchanged.
  using BodyFn = std::function<core::Status(std::string_view bytes)>;

  /// Sends `request` and reads the answer (at most `limits.bodyCap` body
  /// bytes). No answer at all, a failed body read, too many redirects and an
  /// ended context are errors; every HTTP status is an answer. An error after
  /// `onHeaders` ran is a failed body read.
  ///
  /// With `onBody` the body streams: every byte of the final answer goes to
  /// it, none is kept in HttpResponse::body and `limits.bodyCap` does not
  /// apply (downloads of any size, with memory for one piece).
  core::Result<HttpResponse> Exchange(const core::Context& ctx, const HttpRequest& request, const HttpLimits& limits,
                                      const HeadersFn& onHeaders = {}, const BodyFn& onBody = {}) const;

  /// Sends `request` once on a connection of its own and returns as soon as
  /// the answer's headers are in; the body is the stream's to read. Errors
  /// as Exchange's before the headers.
  core::Result<std::unique_ptr<HttpStream>> OpenStream(const core::Context& ctx, const HttpRequest& request) const;

  /// How many pooled handles are idle (for tests of the pool).
  size_t IdleHandles() const;

  /// The authorities this transport trusts (also for the raw connections
  /// of websockets that belong to the same client).
  const TLSTrust& trust() const { return trust_; }

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  TLSTrust trust_;
};

}  // namespace client
