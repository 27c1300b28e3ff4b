/*
 * Holds the machine's interface addresses as sorted 16-byte keys and answers whether a given
 * address is among them. A read of the interfaces builds a complete new set, which HostAddresses
 * publishes with an atomic pointer swap while readers go on using the snapshot they took.
 * HostAddressWatch triggers these reads, from network change callbacks or from a polling thread
 * when no watch is running.
 */
#include "server/relays/host_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace halyard {

namespace {

// Changes come in bursts (an address and its routes); one read after the burst is enough.
constexpr std::chrono::milliseconds kSettle{50};
// Without netlink a new address is refused at most this long after it appears.
constexpr std::chrono::milliseconds kFallbackPeriod{2000};

HostAddressSet::Bytes MappedIpv4(const std::uint8_t* bytes) {
  HostAddressSet::Bytes mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  std::memcpy(mapped.data() + 12, bytes, 4);
  return mapped;
}

struct InterfaceList {
  // Null until getifaddrs succeeds, so the early return on failure frees nothing.
  ifaddrs* head = nullptr;
  ~InterfaceList() {
    if (head != nullptr) ::freeifaddrs(head);
  }
};

}  // namespace

HostAddressSet::HostAddressSet(std::vector<Bytes> addresses) : addresses_(std::move(addresses)) {
  // binary_search in the lookups needs this order, and unique removes only neighbouring repeats,
  // so the sort comes first.
  std::sort(addresses_.begin(), addresses_.end());
  addresses_.erase(std::unique(addresses_.begin(), addresses_.end()), addresses_.end());
}

std::optional<HostAddressSet> HostAddressSet::ReadInterfaces() {
  InterfaceList list;
  if (::getifaddrs(&list.head) != 0) return std::nullopt;
  std::vector<Bytes> addresses;
  for (const ifaddrs* entry = list.head; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    // getifaddrs may list an interface without an address.
    if (address == nullptr) continue;
    if (address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      addresses.push_back(MappedIpv4(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr)));
    } else if (address->sa_family == AF_INET6) {
      Bytes bytes{};
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
      addresses.push_back(bytes);
    }
  }
  return HostAddressSet(std::move(addresses));
}

bool HostAddressSet::ContainsIpv4(const std::uint8_t* bytes) const {
  return std::binary_search(addresses_.begin(), addresses_.end(), MappedIpv4(bytes));
}

bool HostAddressSet::ContainsIpv6(const std::uint8_t* bytes) const {
  Bytes key{};
  std::memcpy(key.data(), bytes, 16);
  return std::binary_search(addresses_.begin(), addresses_.end(), key);
}

HostAddresses::HostAddresses(HostAddressSet initial)
    : current_(std::make_shared<const HostAddressSet>(std::move(initial))) {}

void HostAddresses::Replace(HostAddressSet set) {
  // The old set is freed when the last reader drops its snapshot.
  current_.store(std::make_shared<const HostAddressSet>(std::move(set)));
}

bool HostAddresses::Refresh() {
  std::optional<HostAddressSet> read = HostAddressSet::ReadInterfaces();
  if (!read) return false;
  Replace(std::move(*read));
  return true;
}

HostAddresses& ProcessHostAddresses() {
  // Initialised once even when several threads call first; a failed read starts with an empty set.
  static HostAddresses addresses(HostAddressSet::ReadInterfaces().value_or(HostAddressSet{}));
  return addresses;
}

HostAddressWatch::HostAddressWatch(HostAddresses& addresses)
    : addresses_(addresses), watch_(kSettle, [this] { addresses_.Refresh(); }) {
  // watch_ is already constructed here, so a change during this first read can still be reported.
  addresses_.Refresh();
  if (!watch_.watching()) fallback_ = std::thread([this] { RereadPeriodically(); });
}

HostAddressWatch::~HostAddressWatch() {
  // The flag wakes the poll at once, and the join must finish before stop_ and the other members
  // are destroyed.
  stop_.Raise();
  if (fallback_.joinable()) fallback_.join();
}

void HostAddressWatch::RereadPeriodically() {
  for (;;) {
    pollfd entry{stop_.fd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(kFallbackPeriod.count()));
    if (ready < 0 && errno != EINTR) return;
    // A timeout or an interrupting signal falls through to a re-read; only the stop flag ends the
    // loop here.
    if (ready > 0 || stop_.raised()) return;
    addresses_.Refresh();
  }
}

}  // namespace halyard
