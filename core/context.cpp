#include "core/context.h"

// Implementation details: a context is a chain of State nodes. Cancelable
// nodes (WithCancel, WithDeadline) own the done flag, the callbacks and a
// condition variable for sleepers; value nodes and the background root only
// point at their parent. A cancelable child links itself to its nearest
// cancelable ancestor through an OnCancel callback, so cancellation flows
// down the chain without the parent keeping a list of children. Deadlines are
// fired by one timer thread that is started on first use and never joined: it
// is leaked on purpose so that process exit does not wait on it. While the
// system refuses that thread, a context with a deadline ends at once with
// ErrNoDeadlineTimer (a deadline nobody enforces could hold a call forever);
// the next deadline tries to start it again.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/thread.h"

namespace core {

const Error ErrCanceled{"context canceled"};
const Error ErrDeadlineExceeded{"context deadline exceeded"};
const Error ErrNoDeadlineTimer{"context deadline: cannot start the timer thread"};

struct Context::State {
  std::shared_ptr<State> parent;
  bool cancelable = false;
  // Values.
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  // Cancellation (cancelable nodes only).
  std::optional<Clock::time_point> deadline;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  const Error* err = nullptr;
  unsigned long nextId = 1;
  std::map<unsigned long, std::function<void()>> callbacks;
  bool firing = false;
  std::thread::id firingThread;
  CancelRegistration parentLink;

  State* cancelNode() {
    State* s = this;
    while (s != nullptr && !s->cancelable) s = s->parent.get();
    return s;
  }

  void Cancel(const Error& reason) {
    std::map<unsigned long, std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = &reason;
      fire.swap(callbacks);
      firing = true;
      firingThread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : fire) fn();
    {
      std::lock_guard lock(mu);
      firing = false;
    }
    cv.notify_all();
  }
};

namespace {

class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // leaked: see top of file
    return *timer;
  }

  /// False when the timer thread cannot be started: nothing fires then.
  bool Add(Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      if (!running_) {
        auto thread = StartThread([this] { Loop(); });
        if (!thread) return false;
        thread->detach();
        running_ = true;
      }
      queue_.emplace(when, std::move(state));
    }
    cv_.notify_one();
    return true;
  }

 private:
  DeadlineTimer() = default;

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto state = first->second.lock();
      queue_.erase(first);
      if (state) {
        lock.unlock();
        state->Cancel(ErrDeadlineExceeded);
        state.reset();
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool running_ = false;
};

std::shared_ptr<Context::State> NewCancelable(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state();
  s->cancelable = true;
  return s;
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

bool Context::Done() const {
  State* s = state_->cancelNode();
  if (s == nullptr) return false;
  std::lock_guard lock(s->mu);
  return s->done;
}

std::optional<Error> Context::Err() const {
  State* s = state_->cancelNode();
  if (s == nullptr) return std::nullopt;
  std::lock_guard lock(s->mu);
  if (!s->done) return std::nullopt;
  return *s->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  State* s = state_->cancelNode();
  if (s == nullptr) return {};  // never cancelled
  std::unique_lock lock(s->mu);
  if (s->done) {
    lock.unlock();
    fn();
    return {};
  }
  unsigned long id = s->nextId++;
  s->callbacks.emplace(id, std::move(fn));
  // Keep the node alive while registered: find the owning shared_ptr.
  std::shared_ptr<State> owner = state_;
  while (owner.get() != s) owner = owner->parent;
  return CancelRegistration(std::move(owner), id);
}

const void* Context::FindValue(const void* key) const {
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key) return s->value.get();
  }
  return nullptr;
}

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(ErrCanceled);
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (!state_) return;
  auto s = std::move(state_);
  std::unique_lock lock(s->mu);
  if (s->callbacks.erase(id_) == 0 && s->firing && s->firingThread != std::this_thread::get_id()) {
    // The callback may be running on the cancelling thread: wait it out, so
    // that whatever it touches outlives it.
    s->cv.wait(lock, [&] { return !s->firing; });
  }
  id_ = 0;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = NewCancelable(parent);
  std::weak_ptr<Context::State> weak = s;
  // The parent node is alive while it fires, and its err is set by then; a
  // raw pointer avoids a reference cycle through the parent's callback list.
  Context::State* parentNode = parent.state()->cancelNode();
  s->parentLink = parent.OnCancel([weak, parentNode] {
    if (auto child = weak.lock()) child->Cancel(*parentNode->err);
  });
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto s = ctx.state();
  auto parentDeadline = parent.Deadline();
  if (parentDeadline && *parentDeadline <= deadline) {
    return {ctx, cancel};  // the parent's deadline comes first anyway
  }
  s->deadline = deadline;
  if (Clock::now() >= deadline) {
    s->Cancel(ErrDeadlineExceeded);
  } else if (!DeadlineTimer::Get().Add(deadline, s)) {
    s->Cancel(ErrNoDeadlineTimer);
  }
  return {ctx, cancel};
}

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state();
  s->key = key;
  s->value = std::move(value);
  return Context(s);
}

Status SleepFor(const Context& ctx, Clock::duration d) {
  const auto until = Clock::now() + d;
  Context::State* s = ctx.state()->cancelNode();
  if (s == nullptr) {
    std::this_thread::sleep_until(until);
    return Ok();
  }
  std::unique_lock lock(s->mu);
  s->cv.wait_until(lock, until, [&] { return s->done; });
  if (s->done) return Fail(*s->err);
  return Ok();
}

}  // namespace core
