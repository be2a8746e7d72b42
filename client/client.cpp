#include "client/client.h"

#include "client/http.h"
#include "client/pipeline_access.h"
#include "core/duration.h"
#include "core/quote.h"
#include "core/sanitize.h"
#include "wire/json.h"

namespace client {
namespace {

using namespace std::chrono_literals;

constexpr size_t kJSONBodyCap = 4 << 20;  // 4 MiB
constexpr auto kAttemptTimeLimit = 30s;

bool RetryableStatus(int status) { return status == 502 || status == 503 || status == 504; }

}  // namespace

core::Duration retryDelay(int attempt) {
  if (attempt < 1) attempt = 1;
  if (attempt >= 5) return 8s;
  return 500ms * (1 << (attempt - 1));
}

// ---- Construction --------------------------------------------------------------

core::Result<Client> New(std::string_view server, std::string_view token, std::vector<Option> options) {
  if (server.empty()) return core::Fail("no server configured - run 'halvon-ai login' or pass --server");
  std::string_view trimmed = server;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto parsed = core::ParseURL(trimmed);
  if (!parsed || parsed->Scheme.empty() || parsed->Host.empty()) {
    return core::Fail("invalid server URL " + core::Quote(server));
  }
  Client c;
  c.base_ = std::move(*parsed);
  c.baseText_ = c.base_.String();
  c.token_ = std::string(token);
  c.http_ = std::make_shared<const HttpTransport>();
  c.debugMu_ = std::make_shared<std::mutex>();
  c.sleep_ = [](const core::Context& ctx, core::Clock::duration d) { return core::SleepFor(ctx, d); };
  for (const Option& option : options) {
    if (option) option(c);
  }
  return c;
}

Option WithRetries(int n) {
  return [n](Client& c) {
    if (n > 0) c.retries_ = n;
  };
}

Option WithSleep(std::function<core::Status(const core::Context&, core::Clock::duration)> sleep) {
  return [sleep = std::move(sleep)](Client& c) {
    if (sleep) c.sleep_ = sleep;
  };
}

Option WithAutoIdempotency() {
  return [](Client& c) { c.autoIdempotency_ = true; };
}

Option WithDebugLog(DebugWriter writer) {
  return [writer = std::move(writer)](Client& c) { c.debug_ = writer; };
}

Option WithTLSTrust(TLSTrust trust) {
  return [trust = std::move(trust)](Client& c) { c.http_ = std::make_shared<const HttpTransport>(trust); };
}

std::string Client::Server() const { return baseText_; }

void Client::OnServerVersion(VersionCallback callback) { onVersion_ = std::move(callback); }

// ---- The pipeline --------------------------------------------------------------

core::Status Client::Do(const core::Context& ctx, std::string_view method, std::string_view path,
                        RequestRecord request, ResultRecord result, std::string* rawBody) const {
  // Encoded once: every attempt sends the same bytes.
  std::optional<std::string> body;
  if (request.type != nullptr) body = TRY(wire::EncodeJSON(request.type, request.value, wire::Indent::None));

  // The key is chosen once and sent unchanged on every attempt.
  std::string key;
  if (method == "POST" && isCreatePath(path)) {
    key = IdempotencyKeyFrom(ctx);
    if (key.empty() && autoIdempotency_) key = TRY(NewIdempotencyKey());
  }

  // Only requests that are safe to repeat are repeated: reads, and creates
  // the server can recognise by their key.
  const int attempts = (method == "GET" || !key.empty()) ? retries_ + 1 : 1;
  std::optional<core::Error> previous;
  for (int n = 1; n <= attempts; ++n) {
    if (n > 1) {
      if (!sleep_(ctx, retryDelay(n - 1))) return core::Fail(*previous);
    }
    Attempt attempt = DoOnce(ctx, method, path, body, key, result, rawBody);
    if (!attempt.error) return core::Ok();
    if (!attempt.retryable || n == attempts) return core::Fail(*attempt.error);
    previous = std::move(attempt.error);
  }
  return core::Ok();  // not reached: the last attempt returns
}

Client::Attempt Client::DoOnce(const core::Context& ctx, std::string_view method, std::string_view path,
                               const std::optional<std::string>& body, std::string_view key,
                               ResultRecord result, std::string* rawBody) const {
  auto request = newRequest(ctx, method, path, body);
  if (!request) return {false, request.error()};
  if (body) request->headers.Add("Content-Type", "application/json");
  if (!key.empty()) request->headers.Add("Idempotency-Key", std::string(key));
  request->repeatable = method == "GET" || !key.empty();

  bool answered = false;
  auto onHeaders = [&](const HttpResponse& answer) {
    answered = true;
    if (debug_) debugf(std::string(method) + " " + std::string(path) + " -> " + std::to_string(answer.status) + " (" +
           core::FormatDuration(core::RoundDuration(answer.headerTime, std::chrono::milliseconds(1))) +
           ", request " + core::SafeText(answer.headers.Get("X-Request-Id")) + ")");
    noteVersion(answer.headers);
  };
  HttpLimits limits;
  limits.timeLimit = kAttemptTimeLimit;
  limits.bodyCap = kJSONBodyCap;
  auto answer = http_->Exchange(ctx, *request, limits, onHeaders);
  if (!answer) {
    // No answer, or the body could not be read to its end (or the cap).
    if (!answered && debug_) debugf(std::string(method) + " " + std::string(path) + " -> " + answer.error().message());
    // A refused redirect is the server's answer, met again on every attempt.
    // An attempt that the caller's context ended is the last one: the
    // transport can see the deadline pass a moment before the context's
    // timer marks it done, so its error is asked as well as the context.
    const bool contextEnded = ctx.Done() || core::Is(answer.error(), core::ErrDeadlineExceeded) ||
                              core::Is(answer.error(), core::ErrCanceled);
    return {!contextEnded && !core::Is(answer.error(), ErrRedirectRefused), answer.error()};
  }

  const int status = answer->status;
  if (status >= 400) return {RetryableStatus(status), ToError(errorFromResponse(status, answer->headers, answer->body))};
  if (status >= 300) {
    // A redirect the HTTP layer did not follow (no Location, 304, ...): not
    // the answer the caller asked for.
    return {false, ToError(unexpectedRedirect(status, answer->headers, answer->body))};
  }
  if (rawBody != nullptr) {
    *rawBody = std::move(answer->body);
    return {};
  }
  if (result.type != nullptr && !answer->body.empty()) {
    // A body cut at the cap fails here, as the JSON it is not.
    auto decoded = wire::DecodeJSON(answer->body, result.type, result.value, wire::Strictness::Lenient);
    if (!decoded) return {false, decoded.error()};
  }
  return {};
}

core::Result<HttpRequest> Client::newRequest(const core::Context& ctx, std::string_view method,
                                             std::string_view path, const std::optional<std::string>& body) const {
  (void)ctx;  // the context travels with the exchange, not the request
  std::string url = baseText_;
  url.append(path);
  auto parsed = core::ParseURL(url);
  if (!parsed) return core::Fail(parsed.error());
  HttpRequest request;
  request.method = std::string(method);
  request.url = parsed->String();
  if (!token_.empty()) request.headers.Add("Authorization", "Bearer " + token_);
  if (body) request.body = std::string_view(*body);
  return request;
}

void Client::noteVersion(const HttpHeaders& headers) const {
  if (!onVersion_) return;
  auto version = headers.Find("X-Halvon-Version");
  if (version && !version->empty()) onVersion_(*version);
}

void Client::debugf(std::string line) const {
  if (!debug_) return;
  line.push_back('\n');
  std::lock_guard lock(*debugMu_);
  debug_(line);
}

}  // namespace client
