/*
 * Admit checks both caps and takes a place in one locked step, so two threads cannot both get the
 * last one. The ticket it returns carries the source, and its release or destruction brings the
 * place back through Give.
 */
#include "server/pending_gate.h"

namespace halyard {

PendingGate::Ticket& PendingGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Release();
    gate_ = other.gate_;
    source_ = other.source_;
    // The moved-from ticket lets go of the gate; otherwise its destructor would give the same
    // place back a second time.
    other.gate_ = nullptr;
  }
  return *this;
}

void PendingGate::Ticket::Release() {
  if (gate_ != nullptr) gate_->Give(source_);
  gate_ = nullptr;
}

void PendingGate::SetCaps(std::size_t per_source, std::size_t in_all) {
  std::lock_guard lock(mutex_);
  per_source_cap_ = per_source;
  in_all_cap_ = in_all;
}

PendingGate::Admission PendingGate::Admit(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  if (in_all_ >= in_all_cap_) return {std::nullopt, PendingRefusal::kInAll};
  auto it = by_source_.find(source);
  const std::size_t from_source = it == by_source_.end() ? 0 : it->second;
  if (from_source >= per_source_cap_) return {std::nullopt, PendingRefusal::kPerSource};
  by_source_[source] = from_source + 1;
  ++in_all_;
  return {Ticket(this, source), std::nullopt};
}

std::size_t PendingGate::pending() const {
  std::lock_guard lock(mutex_);
  return in_all_;
}

void PendingGate::Give(std::uint32_t source) {
  std::lock_guard lock(mutex_);
  auto it = by_source_.find(source);
  if (it == by_source_.end()) return;
  --in_all_;
  // An entry goes when its count reaches 0, so the map holds just the sources that have a place
  // now.
  if (--it->second == 0) by_source_.erase(it);
}

}  // namespace halyard
