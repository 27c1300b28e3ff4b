/*
 * Hands out a limited number of places in queue order. Take() queues a ticket and sleeps on
 * changed_ until it is at the head and a place is free, or until the stop or deadline ends the
 * wait. The Place it returns calls Release() once, which wakes the waiters to check again. The
 * queue and counts are guarded by mutex_.
 */
#include "proxy/connection_places.h"

#include <algorithm>
#include <utility>

namespace halyard {

ConnectionPlaces::Place::Place(Place&& other) noexcept
    : places_(std::exchange(other.places_, nullptr)), counter_(other.counter_) {}

ConnectionPlaces::Place& ConnectionPlaces::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    GiveBack();
    places_ = std::exchange(other.places_, nullptr);
    counter_ = other.counter_;
  }
  return *this;
}

void ConnectionPlaces::Place::GiveBack() {
  if (places_ != nullptr) std::exchange(places_, nullptr)->Release(counter_);
}

std::optional<ConnectionPlaces::Place> ConnectionPlaces::Take(const Request& request) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // A refused relay was first in line already: it goes back to the head.
  if (request.after_refusal) {
    queue_.push_front(ticket);
  } else {
    queue_.push_back(ticket);
  }
  // Only places given back from here on cut a refused relay's pause short.
  const std::uint64_t given_back_before = given_back_;
  const auto stopped = [&] { return request.stop != nullptr && request.stop->IsSet(); };
  const auto may_take = [&] {
    // The limit comes with each request: if it drops from 8 to 4 with 6 places taken, nothing is
    // granted until taken_ falls to 3.
    if (queue_.front() != ticket || taken_ >= request.limit) return false;
    return !request.after_refusal || given_back_ != given_back_before ||
           Clock::now() >= request.pause_until;
  };
  for (;;) {
    if (stopped()) break;
    if (may_take()) {
      queue_.pop_front();
      ++taken_;
      request.counter->fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      changed_.notify_all();  // the next in line may find a place too
      return Place(this, request.counter);
    }
    const Clock::time_point now = Clock::now();
    if (now >= request.deadline) break;
    Clock::time_point until = request.deadline;
    if (request.after_refusal && now < request.pause_until) {
      until = std::min(until, request.pause_until);
    }
    changed_.wait_until(lock, until);
  }
  // The ticket may be anywhere in the queue. Left behind, it would reach the head and block every
  // later waiter.
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  lock.unlock();
  changed_.notify_all();  // whoever was behind it may be first now
  return std::nullopt;
}

void ConnectionPlaces::Release(std::atomic<std::uint32_t>* counter) {
  {
    std::lock_guard lock(mutex_);
    --taken_;
    ++given_back_;
    counter->fetch_sub(1, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

// Set the stop before calling this. Taking the lock, even briefly, means a waiter that has just
// found its stop unset is already asleep when the notify comes, so it cannot miss it.
void ConnectionPlaces::WakeAll() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

std::uint32_t ConnectionPlaces::Taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::size_t ConnectionPlaces::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

ConnectionPlaces& GlobalConnectionPlaces() {
  static ConnectionPlaces places;
  return places;
}

}  // namespace halyard
