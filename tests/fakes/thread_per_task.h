#pragma once
// The task queue of the fake servers: one thread per connection. Include
// after <httplib.h>, in the fakes' own .cpp files only.
//
// The threads are started directly, not through core::StartThread: tests
// that make the program's thread starts fail must not take the fake's
// connections down with them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fakes {

// One thread per connection: hanging answers and kept-alive connections each
// hold one, and a test's fake starts and stops quickly (a pool of idle
// threads costs ~100 ms to join). Finished threads are joined when the next
// one starts.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  ~ThreadPerTask() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    std::erase_if(tasks_, [](task& t) {
      if (!t.done->load(std::memory_order_acquire)) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(task{std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true, std::memory_order_release);
                          }),
                          done});
  }
  void shutdown() override {
    std::vector<task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (task& t : tasks) t.thread.join();
  }

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<task> tasks_;
};

}  // namespace fakes
