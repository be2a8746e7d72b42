/*
 * Runs the GETs of one page walk, either on the caller's thread or one page ahead on a worker
 * thread, and returns glibc's freed heap pages to the system. The walk thread and the worker share
 * job_, answer_ and closing_ under mu_ and signal each other through changed_. ahead_, started_
 * and refused_ belong to the walk thread alone.
 */
#include "client/paging.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace client {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

pageFetcher::~pageFetcher() {
  {
    // Set under the lock so that the wait predicate in run sees it. A job still pending is fetched
    // first, so joining may wait for that request to finish.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.Wait();
}

core::Result<std::string> pageFetcher::get(const std::string& target) {
  if (ahead_) {
    // Compared before the reset. For a different target the answer ahead is still awaited and then
    // discarded, so the worker is idle before this thread sends its own request.
    const bool same = *ahead_ == target;
    ahead_.reset();
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return answer_.has_value(); });
    core::Result<std::string> answer = std::move(*answer_);
    answer_.reset();
    lock.unlock();
    // A context that ended while the page before was taken fails this
    // fetch as one made now does.
    if (same && !ctx_.Done()) return answer;
  }
  std::string body;
  // Reached with no fetch ahead, a different target, or an ended context; Do then reports the
  // context's failure itself.
  TRY(client_.Do(ctx_, "GET", target, nullptr, nullptr, &body));
  return body;
}

void pageFetcher::fetchAhead(std::string target) {
  // Only one fetch ahead at a time, and none at all once a thread was refused.
  if (ahead_ || refused_) return;
  if (!started_) {
    // The thread starts only on the first fetch ahead, so a walk of one page never starts one.
    if (!thread_.Start([this] { run(); })) {
      refused_ = true;
      return;
    }
    started_ = true;
  }
  ahead_ = target;
  {
    std::lock_guard lock(mu_);
    job_ = std::move(target);
  }
  changed_.notify_all();
}

void pageFetcher::run() {
  for (;;) {
    std::string target;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return job_.has_value() || closing_; });
      // Closing with no job ends the loop; a pending job is served first.
      if (!job_) return;
      target = std::move(*job_);
      job_.reset();
    }
    std::string body;
    core::Status got = client_.Do(ctx_, "GET", target, nullptr, nullptr, &body);
    {
      std::lock_guard lock(mu_);
      answer_ = got ? core::Result<std::string>(std::move(body)) : core::Fail(std::move(got).error());
    }
    changed_.notify_all();
  }
}

}  // namespace client
