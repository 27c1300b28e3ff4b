#pragma once

#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace halyard::test {

// Threads that each end by themselves within a bounded time; joined at the latest when the
// pool goes.
class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool() { JoinAll(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <typename Work>
  void Run(Work work) {
    std::lock_guard hold(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void JoinAll() {
    std::list<std::thread> all;
    {
      std::lock_guard hold(mutex_);
      all.swap(threads_);
    }
    for (std::thread& thread : all) thread.join();
  }

 private:
  std::mutex mutex_;
  std::list<std::thread> threads_;
};

}  // namespace halyard::test
