#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "server/store/store.h"

namespace halyard {

// The thread that talks to the store, so that no I/O thread ever waits for it. Jobs run one
// at a time in the order given. A job the store fails (StoreError) drops the connection; a later
// job opens a new one, after a pause that doubles with each failed attempt (jobs meanwhile get
// no store: questions are answered with nothing at once).
class StoreWorker {
 public:
  using Opener = std::function<std::unique_ptr<Store>()>;

  // `store`: an open connection (may be null); `open` makes the next one.
  StoreWorker(std::unique_ptr<Store> store, Opener open);
  ~StoreWorker() { Stop(); }
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Runs `job` on the store's thread; nobody waits for it. Jobs given before Stop() all run.
  void Post(std::function<void(Store&)> job);

  // Runs `job` on the store's thread and resumes the awaiting coroutine on its own executor
  // with the result, or with nothing when the store could not answer (or answers are off).
  template <typename Result>
  asio::awaitable<std::optional<Result>> Ask(std::function<Result(Store&)> job);

  // Runs `job` on the store's thread and waits for it (never from an I/O thread): false when
  // the store could not answer.
  bool Call(std::function<void(Store&)> job);

  // The store is known to be back after an outage (another connection reached it): the next
  // job connects anew, at once, instead of failing on a connection the outage ended or waiting
  // out the pause.
  void StoreIsBack() { reconnect_.store(true); }

  // From now on every question is answered with nothing, at once; returns when the ones
  // already asked have had their answers posted. Before the I/O loops stop.
  void StopAnswering();
  // Runs the jobs still queued and ends the thread.
  void Stop();

 private:
  struct Job {
    std::function<void(Store*)> run;  // null: the store could not answer
    bool answers = false;
  };
  template <typename Result>
  struct Initiation;
  void Submit(Job job);
  void Loop();
  Store* Connection();

  Opener open_;
  std::unique_ptr<Store> store_;  // the worker thread's only, as are the two below
  std::chrono::steady_clock::time_point next_attempt_{};
  std::chrono::milliseconds backoff_{0};
  std::atomic<bool> reconnect_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool answering_ = true;
  bool stopping_ = false;
  bool running_answer_ = false;
  std::thread thread_;
};

// Hands a question to the worker; the answer goes to the handler on its own executor.
template <typename Result>
struct StoreWorker::Initiation {
  StoreWorker* worker;
  std::function<Result(Store&)> job;

  template <typename Handler>
  void operator()(Handler handler) {
    auto held = std::make_shared<Handler>(std::move(handler));
    worker->Submit(
        {[job = std::move(job), held](Store* store) {
           std::optional<Result> result;
           if (store != nullptr) result = job(*store);
           auto executor = asio::get_associated_executor(*held);
           asio::post(executor, [handler = std::move(*held), result = std::move(result)]() mutable {
             std::move(handler)(std::move(result));
           });
         },
         /*answers=*/true});
  }
};

// Not a coroutine itself: gcc 12 miscompiles lambdas with captures inside coroutines, so the
// awaitable comes straight from async_initiate.
template <typename Result>
asio::awaitable<std::optional<Result>> StoreWorker::Ask(std::function<Result(Store&)> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Result>)>(
      Initiation<Result>{this, std::move(job)}, asio::use_awaitable);
}

}  // namespace halyard
