#include "client/paging.h"

#include "client/http.h"

namespace client {

std::string_view nextCursorHint(std::string_view body) {
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' || body.back() == '\r')) {
    body.remove_suffix(1);
  }
  if (!body.ends_with('}')) return {};
  body.remove_suffix(1);
  for (std::string_view more : {R"(,"hasMore":true)", R"(,"hasMore":false)"}) {
    if (body.ends_with(more)) {
      body.remove_suffix(more.size());
      break;
    }
  }
  if (!body.ends_with('"')) return {};
  body.remove_suffix(1);
  // The quote before the cursor opens it: a quote that only ends a string
  // inside one (an escaped one) has a backslash before it, not the colon.
  const size_t open = body.rfind('"');
  if (open == std::string_view::npos) return {};
  const std::string_view cursor = body.substr(open + 1);
  for (const char ch : cursor) {
    if (ch == '\\' || static_cast<unsigned char>(ch) < 0x20) return {};
  }
  if (!body.substr(0, open).ends_with(R"(,"nextCursor":)")) return {};
  return cursor;
}

pageFetcher::~pageFetcher() {
  dropAhead();
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.Wait();
}

core::Result<std::string> pageFetcher::fetch(const std::string& target) const { return get(ctx_, target); }

core::Result<std::string> pageFetcher::get(const core::Context& ctx, const std::string& target) const {
  std::string body;
  TRY(client_.Do(ctx, "GET", target, nullptr, nullptr, &body));
  return body;
}

bool pageFetcher::fetchAhead(std::string target) {
  if (refused_) return false;
  if (!started_) {
    if (!thread_.Start([this] { run(); })) {
      refused_ = true;
      return false;
    }
    started_ = true;
  }
  auto [ctx, cancel] = core::WithCancel(ctx_);
  cancelAhead_ = std::move(cancel);
  {
    std::lock_guard lock(mu_);
    job_ = job{std::move(ctx), std::move(target)};
  }
  changed_.notify_all();
  ahead_ = true;
  return true;
}

core::Result<std::string> pageFetcher::takeAhead() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return answer_.has_value(); });
  core::Result<std::string> answer = std::move(*answer_);
  answer_.reset();
  ahead_ = false;
  cancelAhead_ = {};
  return answer;
}

void pageFetcher::dropAhead() {
  if (!ahead_) return;
  cancelAhead_();
  (void)takeAhead();
}

void pageFetcher::handBack(std::string&& spent) {
  std::lock_guard lock(mu_);
  spent_ = std::move(spent);
}

void pageFetcher::run() {
  for (;;) {
    std::optional<job> next;
    std::string spent;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return job_.has_value() || closing_; });
      if (!job_) return;
      next = std::move(job_);
      job_.reset();
      spent = std::move(spent_);
    }
    // Kept by this thread's transport, which reads the body into it.
    HttpTransport::RecycleBody(std::move(spent));
    core::Result<std::string> answer = get(next->ctx, next->target);
    {
      std::lock_guard lock(mu_);
      answer_ = std::move(answer);
    }
    changed_.notify_all();
  }
}

}  // namespace client
