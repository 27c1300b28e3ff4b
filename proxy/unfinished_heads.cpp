/*
 * Keeps a mutex-guarded list of sockets in order of entry; Enter makes room and returns a Stay,
 * whose Leave or destructor takes the entry out again by its id.
 */
#include "proxy/unfinished_heads.h"

#include <utility>

namespace halyard {

UnfinishedHeads::Stay::Stay(Stay&& other) noexcept
    : heads_(std::exchange(other.heads_, nullptr)), id_(other.id_) {}

void UnfinishedHeads::Stay::Leave() {
  // The exchange empties the pointer first, so a second Leave, or the destructor after it, does
  // nothing.
  if (heads_ != nullptr) std::exchange(heads_, nullptr)->Remove(id_);
}

UnfinishedHeads::Stay UnfinishedHeads::Enter(const Socket& socket) {
  std::lock_guard lock(mutex_);
  while (!members_.empty() && members_.size() >= cap_) {
    // Shut down, not closed: its own thread still owns the descriptor and closes it.
    members_.front().socket->Shutdown();
    members_.pop_front();
  }
  const std::uint64_t id = next_id_++;
  members_.push_back(Member{id, &socket});
  return Stay(this, id);
}

void UnfinishedHeads::Remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // An id that Enter has already pushed out matches nothing, so its late Leave changes nothing.
  members_.remove_if([id](const Member& member) { return member.id == id; });
}

std::size_t UnfinishedHeads::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

UnfinishedHeads& GlobalUnfinishedHeads() {
  static UnfinishedHeads heads(kUnfinishedHeadCap);
  return heads;
}

}  // namespace halyard
