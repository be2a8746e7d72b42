#pragma once
// Threads that each run one task to its end: a server's connections, the
// calls it serves at once. Finished threads are joined whenever the next one
// starts, so a long run holds only the tasks that still run; Wait (and the
// destructor) joins the rest.
//
// A thread that the system refuses is an error of Start: `fn` then does not
// run, and the caller ends that one task's work (closes its connection,
// answers its call with the error).
//
// Thread-safety: none; Start and Wait are called by the one owner thread.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/thread.h"

namespace core {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(TaskGroup&&) = default;
  /// Joins this group's tasks first, then takes over those of `other`.
  TaskGroup& operator=(TaskGroup&& other) noexcept {
    Wait();
    tasks_ = std::move(other.tasks_);
    other.tasks_.clear();
    return *this;
  }
  TaskGroup(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  /// Runs `fn` on a thread of its own; an error when no thread can be had.
  [[nodiscard]] Status Start(std::function<void()> fn) {
    std::erase_if(tasks_, [](task& t) {
      if (!t.done->load(std::memory_order_acquire)) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = TRY(StartThread([fn = std::move(fn), done] {
      fn();
      done->store(true, std::memory_order_release);
    }));
    tasks_.push_back(task{std::move(thread), done});
    return Ok();
  }

  /// Waits until every task started so far has ended.
  void Wait() {
    for (task& t : tasks_) t.thread.join();
    tasks_.clear();
  }

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<task> tasks_;
};

}  // namespace core
