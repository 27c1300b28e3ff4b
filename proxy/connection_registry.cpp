/*
 * Keeps a list of open connections and a bounded history of ended ones. Register() puts a shared
 * entry into open_ and returns a Registration; ending that turns the entry into a record with an
 * end time and moves it to closed_, and to collected_ as well while collecting is on. Snapshot(),
 * Close() and TakeEnded() work on these containers under the same mutex, whereas traffic is
 * counted in the entry's atomics without it.
 */
#include "proxy/connection_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <utility>

namespace halyard {

// Shared by open_ and the connection's Registration. Everything but the traffic counters is filled
// in before the entry enters open_ and stays unchanged after that, so Record() can read it without
// the lock.
struct ConnectionRegistry::Entry {
  std::uint64_t id = 0;
  ConnectionDetails details;
  std::chrono::system_clock::time_point started;
  std::vector<const Socket*> to_reset;
  ConnectionTraffic traffic;

  ConnectionRecord Record() const {
    // The two counters are loaded separately, so a record of a running connection may pair values
    // from slightly different moments.
    return ConnectionRecord{id,
                            details,
                            started,
                            std::nullopt,
                            traffic.up.load(std::memory_order_relaxed),
                            traffic.down.load(std::memory_order_relaxed)};
  }
};

namespace {

Endpoint EndpointOf(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    return Endpoint{text.data(), ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    return Endpoint{text.data(), ntohs(v6.sin6_port)};
  }
  return {};
}

}  // namespace

const char* ProtocolName(ConnectionProtocol protocol) {
  switch (protocol) {
    case ConnectionProtocol::kSocksTcp:
      return "SOCKS5 TCP";
    case ConnectionProtocol::kSocksUdp:
      return "SOCKS5 UDP";
    case ConnectionProtocol::kHttp:
      return "HTTP";
    case ConnectionProtocol::kHttpConnect:
      return "HTTP CONNECT";
  }
  return "";
}

const char* RouteName(ConnectionRoute route) {
  switch (route) {
    case ConnectionRoute::kTunnel:
      return "tunnel";
    case ConnectionRoute::kDirect:
      return "direct";
    case ConnectionRoute::kRejected:
      return "rejected";
  }
  return "";
}

LocalPair LocalPairOf(int fd) {
  LocalPair pair;
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    pair.application = EndpointOf(address);
  }
  address = {};
  // getpeername() wrote the length of its address into size, so the full capacity is set again for
  // the second call. If either call fails, its endpoint keeps its default value.
  size = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    pair.port = EndpointOf(address);
  }
  return pair;
}

ConnectionRegistry::Registration::Registration(Registration&& other) noexcept
    : registry_(other.registry_), entry_(std::move(other.entry_)) {}

ConnectionRegistry::Registration& ConnectionRegistry::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    End();
    registry_ = other.registry_;
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ConnectionRegistry::Registration::End() {
  // The exchange empties entry_ first, so ending twice deregisters once.
  if (entry_ != nullptr) registry_->Deregister(std::exchange(entry_, nullptr));
}

std::uint64_t ConnectionRegistry::Registration::id() const {
  return entry_ != nullptr ? entry_->id : 0;
}

// The pointer leads into the entry and must not be used after End(), which may free it.
ConnectionTraffic* ConnectionRegistry::Registration::traffic() {
  return entry_ != nullptr ? &entry_->traffic : nullptr;
}

// The sockets are borrowed: each must stay alive and open until the registration ends, because
// Close() may reset it up to then. Null pointers are skipped.
ConnectionRegistry::Registration ConnectionRegistry::Register(
    ConnectionDetails details, std::initializer_list<const Socket*> to_reset) {
  auto entry = std::make_shared<Entry>();
  entry->details = std::move(details);
  entry->started = std::chrono::system_clock::now();
  for (const Socket* socket : to_reset) {
    if (socket != nullptr) entry->to_reset.push_back(socket);
  }
  {
    std::lock_guard hold(mutex_);
    entry->id = next_id_++;
    open_.emplace(entry->id, entry);
  }
  return Registration(this, std::move(entry));
}

void ConnectionRegistry::RecordRefused(ConnectionDetails details) {
  details.route = ConnectionRoute::kRejected;
  // Registering and ending at once gives a refused connection an id, both times and a place in the
  // history, like one that ran.
  Register(std::move(details), {}).End();
}

void ConnectionRegistry::Deregister(const std::shared_ptr<Entry>& entry) {
  // The totals are fixed here, so bytes counted after this point are missing from the record.
  ConnectionRecord record = entry->Record();
  record.ended = std::chrono::system_clock::now();
  std::lock_guard hold(mutex_);
  open_.erase(entry->id);
  KeepEnded(std::move(record));
}

// The caller must hold mutex_. Both lists drop their oldest record when full; the copy into
// collected_ has to come before the move into closed_.
void ConnectionRegistry::KeepEnded(ConnectionRecord record) {
  if (collecting_) {
    if (collected_.size() == kMaxCollected) collected_.pop_front();
    collected_.push_back(record);
  }
  if (closed_.size() == kKeptClosed) closed_.pop_front();
  closed_.push_back(std::move(record));
}

std::vector<ConnectionRecord> ConnectionRegistry::Snapshot() const {
  std::vector<ConnectionRecord> records;
  std::lock_guard hold(mutex_);
  records.reserve(open_.size() + closed_.size());
  for (const auto& [id, entry] : open_) records.push_back(entry->Record());
  // Open connections are listed in the order of registration, followed by the ended ones in the
  // order they ended.
  std::sort(records.begin(), records.end(),
            [](const ConnectionRecord& a, const ConnectionRecord& b) { return a.id < b.id; });
  records.insert(records.end(), closed_.begin(), closed_.end());
  return records;
}

bool ConnectionRegistry::Close(std::uint64_t id) {
  // Under the lock the entry is registered, so its sockets are still open: their owner
  // deregisters before it closes them.
  std::lock_guard hold(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) return false;
  // This only breaks the connections. The entry stays in open_ until its owner ends the
  // registration.
  for (const Socket* socket : found->second->to_reset) socket->Abort();
  return true;
}

void ConnectionRegistry::SetCollecting(bool on) {
  std::lock_guard hold(mutex_);
  collecting_ = on;
  // Switching off discards records that were not yet taken.
  if (!on) collected_.clear();
}

std::vector<ConnectionRecord> ConnectionRegistry::TakeEnded() {
  std::lock_guard hold(mutex_);
  // Copying and clearing under one lock hands out each record once and loses none that ends in
  // between.
  std::vector<ConnectionRecord> taken(collected_.begin(), collected_.end());
  collected_.clear();
  return taken;
}

ConnectionRegistry& GlobalConnectionRegistry() {
  static ConnectionRegistry registry;
  return registry;
}

}  // namespace halyard
