#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace halyard {

// Which cap turned a connection away.
enum class PendingRefusal { kPerSource, kInAll };

// Counts the connections that have not yet proved to be clients (logged in, or opened their
// relay), per source address and in all, and turns away those beyond either cap. Thread-safe.
class PendingGate {
 public:
  // One admitted connection's place, given back when it is released or destroyed. The gate
  // must outlive its tickets.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Release(); }

    // The connection proved to be a client: it no longer counts.
    void Release();

   private:
    friend class PendingGate;
    Ticket(PendingGate* gate, std::uint32_t source) : gate_(gate), source_(source) {}

    PendingGate* gate_ = nullptr;
    std::uint32_t source_ = 0;
  };

  struct Admission {
    std::optional<Ticket> ticket;           // set when admitted
    std::optional<PendingRefusal> refusal;  // set when turned away
  };

  void SetCaps(std::size_t per_source, std::size_t in_all);
  // `source`: the peer's IPv4 address (network order).
  Admission Admit(std::uint32_t source);

  std::size_t pending() const;

 private:
  void Give(std::uint32_t source);

  mutable std::mutex mutex_;
  std::size_t per_source_cap_ = 0;
  std::size_t in_all_cap_ = 0;
  std::size_t in_all_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> by_source_;
};

}  // namespace halyard
