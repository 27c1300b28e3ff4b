#include "server/io/io_pool.h"

#include <system_error>

namespace halyard {

bool IoPool::Start(std::size_t threads, std::string& error) {
  if (running()) {
    error = "the I/O threads are already running";
    return false;
  }
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    // One thread per context: Asio may skip its internal locking.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  try {
    for (auto& context : contexts_) {
      threads_.emplace_back([&context = *context] { context.run(); });
    }
  } catch (const std::system_error& failure) {
    error = std::string("cannot start the I/O threads: ") + failure.what();
    Stop();
    return false;
  }
  return true;
}

asio::io_context& IoPool::Next() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::Stop() {
  for (auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  guards_.clear();
  // Destroying a context destroys the connections' coroutines waiting on it.
  contexts_.clear();
}

}  // namespace halyard
