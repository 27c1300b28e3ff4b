/*
 * Runs store jobs one by one on a single thread, which alone uses the connection. Post, Call and
 * Ask wrap their work as a Job and hand it to Submit, which queues it under mutex_ or refuses it;
 * Loop takes jobs out and runs them with the lock released. StopAnswering waits for pending
 * questions, while Stop drains the queue and joins the thread.
 */
#include "server/store/store_worker.h"

#include <algorithm>
#include <future>

namespace halyard {

namespace {

using namespace std::chrono_literals;

// Between attempts to reach a store that went away.
constexpr std::chrono::milliseconds kFirstBackoff = 250ms;
constexpr std::chrono::milliseconds kLastBackoff = 8000ms;

}  // namespace

// thread_ is the last member declared, so the queue, the mutex and the flags exist before Loop can
// touch them.
StoreWorker::StoreWorker(std::unique_ptr<Store> store, Opener open)
    : open_(std::move(open)), store_(std::move(store)), thread_([this] { Loop(); }) {}

void StoreWorker::Post(std::function<void(Store&)> job) {
  Submit({[job = std::move(job)](Store* store) {
            if (store != nullptr) job(*store);
          },
          /*answers=*/false});
}

bool StoreWorker::Call(std::function<void(Store&)> job) {
  auto done = std::make_shared<std::promise<bool>>();
  Submit({[job = std::move(job), done](Store* store) {
            if (store == nullptr) {
              done->set_value(false);
              return;
            }
            job(*store);  // throws StoreError: the worker runs this again with no store
            done->set_value(true);
          },
          /*answers=*/true});
  return done->get_future().get();
}

void StoreWorker::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && (answering_ || !job.answers)) {
      jobs_.push_back(std::move(job));
      changed_.notify_all();
      return;
    }
  }
  job.run(nullptr);  // refused at once, on the asking thread
}

Store* StoreWorker::Connection() {
  if (reconnect_.exchange(false)) {
    // Whatever connection there is dates from before the outage: the store has ended it.
    store_.reset();
    next_attempt_ = {};
  }
  if (store_ || !open_) return store_.get();
  const auto now = std::chrono::steady_clock::now();
  if (now < next_attempt_) return nullptr;
  try {
    store_ = open_();
    backoff_ = {};
  } catch (const StoreError&) {
    // The clamp lifts the initial zero to 250 ms; further failures give 500, 1000, 2000, 4000 and
    // then 8000 ms, where it stays until a connection opens.
    backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLastBackoff);
    next_attempt_ = now + backoff_;
  }
  return store_.get();
}

void StoreWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and every job has run
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // A question still queued when answers are turned off gets no store, so it cannot hold up the
    // shutdown; posted jobs still get one.
    const bool answer_now = !job.answers || answering_;
    running_answer_ = job.answers;
    lock.unlock();
    Store* store = answer_now ? Connection() : nullptr;
    try {
      job.run(store);
    } catch (const StoreError&) {
      store_.reset();
      // The job runs a second time, now with null, so that a waiting Call or Ask is released; the
      // failed work itself is not retried.
      job.run(nullptr);
    }
    lock.lock();
    running_answer_ = false;
    changed_.notify_all();
  }
}

void StoreWorker::StopAnswering() {
  std::unique_lock lock(mutex_);
  answering_ = false;
  changed_.wait(lock, [this] {
    if (running_answer_) return false;
    for (const Job& job : jobs_) {
      if (job.answers) return false;
    }
    return true;
  });
}

void StoreWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    answering_ = false;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace halyard
