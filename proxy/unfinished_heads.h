#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "platform/socket.h"

namespace halyard {

// The HTTP port's connections whose first request head is not complete yet. They hold no
// place in the account's count, so their number has a cap of its own: every local
// application connects from the same address, so the cap is in total, and a connection
// beyond it ends the oldest unfinished head (its socket is shut down, which wakes its
// reader). Thread-safe.
class UnfinishedHeads {
 public:
  explicit UnfinishedHeads(std::size_t cap) : cap_(cap) {}

  // A connection's stay in the set, left when destroyed. The socket must outlive it.
  class Stay {
   public:
    Stay(Stay&& other) noexcept;
    Stay& operator=(Stay&&) = delete;
    Stay(const Stay&) = delete;
    Stay& operator=(const Stay&) = delete;
    ~Stay() { Leave(); }
    // The head is complete: the connection no longer counts.
    void Leave();

   private:
    friend class UnfinishedHeads;
    Stay(UnfinishedHeads* heads, std::uint64_t id) : heads_(heads), id_(id) {}
    UnfinishedHeads* heads_;
    std::uint64_t id_;
  };

  Stay Enter(const Socket& socket);
  std::size_t size() const;
  std::size_t cap() const { return cap_; }

 private:
  struct Member {
    std::uint64_t id;
    const Socket* socket;
  };
  void Remove(std::uint64_t id);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::list<Member> members_;  // oldest first
  std::uint64_t next_id_ = 0;
};

// The cap of the process's HTTP port.
inline constexpr std::size_t kUnfinishedHeadCap = 64;
UnfinishedHeads& GlobalUnfinishedHeads();

}  // namespace halyard
