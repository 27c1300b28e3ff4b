/*
 * Keeps live sessions in two maps that change together under one mutex: entries by id, and ids by
 * account. Open draws the id and cookie, AcquireRelay checks them and hands out a slot counted in
 * the entry, and the slot's release finds that entry again by id and serial. Mailboxes and byte
 * counters are shared pointers, so a caller can go on using them after the session is closed.
 */
#include "server/sessions/session_table.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace halyard {

namespace {

template <std::size_t N>
bool AllZero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// The moved-from slot keeps a null table, so its destructor gives nothing back and one place is
// not counted down twice.
SessionTable::RelaySlot::RelaySlot(RelaySlot&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      id_(other.id_),
      serial_(other.serial_),
      traffic_(other.traffic_) {}

SessionTable::RelaySlot& SessionTable::RelaySlot::operator=(RelaySlot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first; overwriting the members alone would leave it counted
    // as in use.
    Release();
    table_ = std::exchange(other.table_, nullptr);
    id_ = other.id_;
    serial_ = other.serial_;
    traffic_ = other.traffic_;
  }
  return *this;
}

SessionTable::RelaySlot::~RelaySlot() { Release(); }

void SessionTable::RelaySlot::Release() {
  // Nulling the pointer makes a later GiveBack or destructor do nothing.
  if (table_ != nullptr) std::exchange(table_, nullptr)->ReleaseRelay(id_, serial_);
}

std::optional<SessionKey> SessionTable::Open(const std::string& account,
                                             std::uint16_t max_connections,
                                             std::shared_ptr<SessionMailbox> mailbox) {
  std::lock_guard lock(mutex_);
  if (by_account_.count(account) != 0) return std::nullopt;
  SessionKey key;
  // Drawn again when the id is already in the map, since the assignment below would overwrite that
  // session's entry.
  do {
    randombytes_buf(key.id.data(), key.id.size());
  } while (AllZero(key.id) || by_id_.count(key.id) != 0);
  do {
    randombytes_buf(key.cookie.data(), key.cookie.size());
  } while (AllZero(key.cookie));
  by_id_[key.id] = Entry{account,
                         key.cookie,
                         max_connections,
                         0,
                         next_serial_++,
                         std::move(mailbox),
                         std::make_shared<RelayTraffic>()};
  by_account_[account] = key.id;
  return key;
}

void SessionTable::Close(const SessionId& id) {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return;
  by_account_.erase(found->second.account);
  by_id_.erase(found);
}

bool SessionTable::CookieMatches(const Entry& entry, const SessionCookie& cookie) {
  // Compares in constant time, so the timing does not tell how many leading bytes were right.
  return sodium_memcmp(entry.cookie.data(), cookie.data(), cookie.size()) == 0;
}

bool SessionTable::IsLive(const SessionId& id, const SessionCookie& cookie) const {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  return found != by_id_.end() && CookieMatches(found->second, cookie);
}

std::optional<SessionTable::RelaySlot> SessionTable::AcquireRelay(const SessionId& id,
                                                                  const SessionCookie& cookie) {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  if (found == by_id_.end() || !CookieMatches(found->second, cookie)) return std::nullopt;
  Entry& entry = found->second;
  // With max_connections 2, the third relay finds 2 >= 2 and gets nothing; with 0, none is
  // admitted.
  if (entry.relays >= entry.max_connections) return std::nullopt;
  ++entry.relays;
  return RelaySlot(this, id, entry.serial, entry.traffic);
}

void SessionTable::ReleaseRelay(const SessionId& id, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  // A slot may outlive its session: the entry is then gone, or a new one under the same id has
  // another serial and must keep its own count.
  if (found != by_id_.end() && found->second.serial == serial && found->second.relays > 0) {
    --found->second.relays;
  }
}

std::shared_ptr<SessionMailbox> SessionTable::MailboxOf(std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto found = by_account_.find(account);
  if (found == by_account_.end()) return nullptr;
  // The lookup cannot fail: by_account_ names only ids present in by_id_, since Open and Close
  // change both under the lock.
  return by_id_.at(found->second).mailbox;
}

std::string SessionTable::AccountOf(const SessionId& id) const {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  return found == by_id_.end() ? std::string() : found->second.account;
}

std::vector<SessionSummary> SessionTable::List() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionSummary> sessions;
  for (const auto& [id, entry] : by_id_) {
    sessions.push_back(SessionSummary{entry.account, SessionKey{id, entry.cookie},
                                      entry.max_connections, entry.relays,
                                      entry.traffic->from_client.load(std::memory_order_relaxed),
                                      entry.traffic->to_client.load(std::memory_order_relaxed)});
  }
  return sessions;
}

std::shared_ptr<RelayTraffic> SessionTable::TrafficOf(const SessionId& id) const {
  std::lock_guard lock(mutex_);
  auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second.traffic;
}

}  // namespace halyard
