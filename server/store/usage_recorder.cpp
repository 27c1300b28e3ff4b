/*
 * Gathers the byte counts of tracked sessions and writes them to the store in batches. Loop calls
 * Sweep at a fixed interval to turn counter movements into waiting rows, and Write once enough
 * bytes or time have built up. Write empties the waiting maps and sends their contents; on a
 * StoreError, PutBack returns what was left. mutex_ guards the tracked list and the waiting data
 * and is released before the store is called, while write_mutex_ covers the connection and is
 * taken before mutex_.
 */
#include "server/store/usage_recorder.h"

#include <algorithm>
#include <limits>

#include "platform/local_time.h"

namespace halyard {

UsageRecorder::UsageRecorder(Opener open, std::string server, UsageSettings settings,
                             TimeUp time_up)
    : open_(std::move(open)),
      server_(std::move(server)),
      settings_(settings),
      time_up_(std::move(time_up)),
      thread_([this] { Loop(); }) {}

void UsageRecorder::Track(const std::string& account, std::shared_ptr<RelayTraffic> traffic,
                          std::shared_ptr<SessionTime> time) {
  if (!traffic) return;
  std::lock_guard lock(mutex_);
  // The current counts are the starting point, so bytes carried before this call are not added to
  // the account.
  Tracked tracked{account, traffic, std::move(time),
                  traffic->from_client.load(std::memory_order_relaxed),
                  traffic->to_client.load(std::memory_order_relaxed)};
  tracked_.push_back(std::move(tracked));
}

void UsageRecorder::Sweep(const std::string& day) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < tracked_.size();) {
    Tracked& tracked = tracked_[i];
    // Read before the use count: bytes a relay adds after this are in the next sweep.
    const bool last_holder = tracked.traffic.use_count() == 1;
    // Loaded after the use count: the other way round, a relay could add bytes and let go between
    // the two steps, and the entry would be removed with those bytes uncounted.
    const std::uint64_t in = tracked.traffic->from_client.load(std::memory_order_relaxed);
    const std::uint64_t out = tracked.traffic->to_client.load(std::memory_order_relaxed);
    if (in != tracked.seen_in || out != tracked.seen_out) {
      const auto key = std::make_pair(tracked.account, day);
      auto row = waiting_.find(key);
      // At the limit only a new pair of account and day is turned away; a row already waiting
      // keeps growing. The seen counts move on either way, so dropped bytes do not come back in a
      // later sweep.
      if (row == waiting_.end() && waiting_.size() >= settings_.max_waiting_rows) {
        ++dropped_rows_;
      } else {
        if (row == waiting_.end())
          row = waiting_.emplace(key, UsageRow{tracked.account, day}).first;
        row->second.bytes_in += in - tracked.seen_in;
        row->second.bytes_out += out - tracked.seen_out;
        waiting_bytes_ += (in - tracked.seen_in) + (out - tracked.seen_out);
      }
      tracked.seen_in = in;
      tracked.seen_out = out;
    }
    if (last_holder) {
      // The last entry takes over this slot, so i stays where it is to visit that one next.
      tracked_[i] = std::move(tracked_.back());  // the session and its relays are gone
      tracked_.pop_back();
    } else {
      ++i;
    }
  }
}

bool UsageRecorder::Write() {
  std::lock_guard write_lock(write_mutex_);
  std::vector<UsageRow> rows;
  std::map<std::string, std::uint64_t> seconds;
  {
    std::lock_guard lock(mutex_);
    const auto now = SessionTime::Clock::now();
    for (Tracked& tracked : tracked_) {
      if (!tracked.time) continue;
      if (const std::uint32_t due = tracked.time->TakeDue(now); due > 0) {
        waiting_seconds_[tracked.account] += due;
      }
    }
    for (auto& [key, row] : waiting_) rows.push_back(row);
    waiting_.clear();
    waiting_bytes_ = 0;
    seconds.swap(waiting_seconds_);
    // Set even if the store then fails. As PutBack leaves waiting_bytes_ alone, a failed batch is
    // tried again after another settings_.batch or once enough new bytes arrive, not at every
    // sweep.
    last_write_ = std::chrono::steady_clock::now();
  }
  if (rows.empty() && seconds.empty()) return true;
  std::vector<std::string> out_of_time;
  try {
    if (!store_) store_ = open_();
    store_->AddUsage(server_, rows);
    // Cleared once the store has taken them, so a failure while charging seconds puts back no row
    // already written. Charges are erased one by one for the same reason.
    rows.clear();
    while (!seconds.empty()) {
      auto charge = seconds.begin();
      constexpr std::uint64_t kMostAtOnce = std::numeric_limits<std::uint32_t>::max();
      const std::optional<std::uint32_t> left = store_->ChargeSeconds(
          charge->first, static_cast<std::uint32_t>(std::min(charge->second, kMostAtOnce)));
      if (left && *left == 0) out_of_time.push_back(charge->first);
      seconds.erase(charge);
    }
  } catch (const StoreError&) {
    store_.reset();
    PutBack(std::move(rows), std::move(seconds));
  }
  // Outside the locks: the report may reach into the sessions.
  if (time_up_) {
    for (const std::string& account : out_of_time) time_up_(account);
  }
  return rows.empty() && seconds.empty();
}

// What the store could not take goes back to wait, merged with what came meanwhile.
void UsageRecorder::PutBack(std::vector<UsageRow> rows,
                            std::map<std::string, std::uint64_t> seconds) {
  std::lock_guard lock(mutex_);
  for (auto& [account, spent] : seconds) waiting_seconds_[account] += spent;
  for (UsageRow& row : rows) {
    const auto key = std::make_pair(row.account, row.day);
    auto waiting = waiting_.find(key);
    if (waiting == waiting_.end()) {
      if (waiting_.size() >= settings_.max_waiting_rows) {
        ++dropped_rows_;
        continue;
      }
      waiting_.emplace(key, std::move(row));
    } else {
      waiting->second.bytes_in += row.bytes_in;
      waiting->second.bytes_out += row.bytes_out;
    }
  }
}

void UsageRecorder::Flush() {
  Sweep(FormatLocalTime("%Y-%m-%d"));
  Write();
}

void UsageRecorder::Loop() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, settings_.sweep, [this] { return stopping_; })) {
    lock.unlock();
    Sweep(FormatLocalTime("%Y-%m-%d"));
    lock.lock();
    // With the default settings and 300,000 bytes a sweep, the fourth sweep reaches 1,200,000 and
    // passes the limit of 1,048,576, well before the ten seconds are up.
    const bool due = waiting_bytes_ >= settings_.batch_bytes ||
                     std::chrono::steady_clock::now() - last_write_ >= settings_.batch;
    if (due) {
      lock.unlock();
      Write();
      lock.lock();
    }
  }
}

void UsageRecorder::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Follows the join, so it picks up what the counters moved after the loop's last sweep.
  Flush();
}

std::uint64_t UsageRecorder::dropped_rows() const {
  std::lock_guard lock(mutex_);
  return dropped_rows_;
}

}  // namespace halyard
