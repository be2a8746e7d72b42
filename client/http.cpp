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

#include <atomic>
#include <mutex>
#include <thread>

#include "client/http_internal.h"
#include "client/libcurl.h"
#include "core/ascii.h"
#include "core/duration.h"

namespace client {

// The transport's own pieces, shared by the exchange and the streams.
using namespace http_detail;

namespace {

constexpr size_t kMaxIdleSlots = 16;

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

}  // namespace client
