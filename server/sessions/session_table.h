#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/sessions/relay_traffic.h"
#include "server/sessions/session_mailbox.h"
#include "tunnel/envelope.h"

namespace halyard {

struct SessionKey {
  SessionId id{};
  SessionCookie cookie{};
};

struct SessionSummary {
  std::string account;
  SessionKey key;
  std::uint16_t max_connections = 0;
  std::size_t relays = 0;
  std::uint64_t bytes_from_client = 0;  // payload bytes the session's relays carried
  std::uint64_t bytes_to_client = 0;
};

// The live sessions: id and cookie to account, one session per account. The server owns the
// one table; control connections open and close sessions in it, the operator finds a
// session's mailbox through it, and relay connections take their slots from it. Thread-safe.
class SessionTable {
 public:
  // A relay connection's place in its session's connection limit, given back when destroyed.
  // The table must outlive its slots.
  class RelaySlot {
   public:
    RelaySlot(RelaySlot&& other) noexcept;
    RelaySlot& operator=(RelaySlot&& other) noexcept;
    RelaySlot(const RelaySlot&) = delete;
    RelaySlot& operator=(const RelaySlot&) = delete;
    ~RelaySlot();

    // Where the relay counts the bytes it carries; shared with its session. It stays after
    // GiveBack.
    RelayTraffic& traffic() const { return *traffic_; }
    // Gives the place back now; a relay does so before it ends its connection, so that a
    // client that has seen the end may count the place as free.
    void GiveBack() { Release(); }

   private:
    friend class SessionTable;
    RelaySlot(SessionTable* table, const SessionId& id, std::uint64_t serial,
              std::shared_ptr<RelayTraffic> traffic)
        : table_(table), id_(id), serial_(serial), traffic_(std::move(traffic)) {}
    void Release();

    SessionTable* table_ = nullptr;
    SessionId id_{};
    std::uint64_t serial_ = 0;
    std::shared_ptr<RelayTraffic> traffic_;
  };

  // Opens a session with a fresh random, non-zero id and cookie; nothing when the account
  // already has a live session.
  std::optional<SessionKey> Open(const std::string& account, std::uint16_t max_connections,
                                 std::shared_ptr<SessionMailbox> mailbox);
  // Ends the session; its relay slots no longer count. Closing twice does nothing.
  void Close(const SessionId& id);

  bool IsLive(const SessionId& id, const SessionCookie& cookie) const;
  // A slot for one more relay connection of a live session; nothing when the id and cookie
  // name no live session or the account's max_connections are in use.
  std::optional<RelaySlot> AcquireRelay(const SessionId& id, const SessionCookie& cookie);

  std::shared_ptr<SessionMailbox> MailboxOf(std::string_view account) const;
  // The account of a live session; empty when the id names none.
  std::string AccountOf(const SessionId& id) const;
  std::vector<SessionSummary> List() const;
  // The byte counters of a live session (shared with its relays); null when the id names none.
  std::shared_ptr<RelayTraffic> TrafficOf(const SessionId& id) const;

 private:
  struct Entry {
    std::string account;
    SessionCookie cookie{};
    std::uint16_t max_connections = 0;
    std::size_t relays = 0;
    std::uint64_t serial = 0;  // tells a reused id's new session from the old one
    std::shared_ptr<SessionMailbox> mailbox;
    std::shared_ptr<RelayTraffic> traffic;
  };

  static bool CookieMatches(const Entry& entry, const SessionCookie& cookie);
  void ReleaseRelay(const SessionId& id, std::uint64_t serial);

  mutable std::mutex mutex_;
  std::map<SessionId, Entry> by_id_;
  std::map<std::string, SessionId, std::less<>> by_account_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace halyard
