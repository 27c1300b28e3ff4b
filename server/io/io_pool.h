#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace halyard {

// The service's I/O threads: each runs an io_context of its own, and a connection lives on
// one of them from its accept to its end, so a connection's work never runs on two threads
// at once and needs no lock of its own. Stop() stops every thread and then destroys the
// contexts, which ends every connection still on them (their sockets close, their slots and
// tickets are given back).
class IoPool {
 public:
  IoPool() = default;
  ~IoPool() { Stop(); }
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // False with `error` set when no thread could be started.
  bool Start(std::size_t threads, std::string& error);
  bool running() const { return !threads_.empty(); }
  // The contexts in turn, so connections spread over the threads.
  asio::io_context& Next();
  asio::io_context& First() { return *contexts_.front(); }
  void Stop();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace halyard
