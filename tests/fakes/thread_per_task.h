#pragma once
// The task queue of the fake servers: one thread per connection. Include
// after <httplib.h>, in the fakes' own .cpp files only.

#include <functional>
#include <mutex>

#include "core/task_group.h"

namespace fakes {

// One thread per connection: hanging answers and kept-alive connections each
// hold one, and a test's fake starts and stops quickly (a pool of idle
// threads costs ~100 ms to join).
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    tasks_.Start(std::move(fn));
  }
  void shutdown() override {
    core::TaskGroup tasks;
    {
      std::lock_guard lock(mu_);
      tasks = std::move(tasks_);
    }
    tasks.Wait();
  }

 private:
  std::mutex mu_;
  core::TaskGroup tasks_;
};

}  // namespace fakes
