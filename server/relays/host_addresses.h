#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/network_watch.h"
#include "platform/wake_flag.h"

namespace halyard {

// A set of the machine's own addresses, IPv4 ones held in their IPv4-mapped IPv6 form.
class HostAddressSet {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  HostAddressSet() = default;
  explicit HostAddressSet(std::vector<Bytes> addresses);
  // The address of every interface, up or down; nothing when they cannot be read.
  static std::optional<HostAddressSet> ReadInterfaces();

  bool ContainsIpv4(const std::uint8_t* bytes) const;  // 4 bytes, network order
  bool ContainsIpv6(const std::uint8_t* bytes) const;  // 16 bytes
  std::size_t size() const { return addresses_.size(); }

 private:
  std::vector<Bytes> addresses_;  // sorted, without repeats
};

// The current set, shared by every thread: readers take the snapshot without waiting for a
// re-read, which builds a new set beside it and swaps it in.
class HostAddresses {
 public:
  explicit HostAddresses(HostAddressSet initial = {});
  std::shared_ptr<const HostAddressSet> Current() const { return current_.load(); }
  void Replace(HostAddressSet set);
  // Reads the interfaces again; false, keeping the last set, when they cannot be read.
  bool Refresh();

 private:
  std::atomic<std::shared_ptr<const HostAddressSet>> current_;
};

// The process's own set, read from the interfaces on first use. The destination policy asks
// it; a HostAddressWatch keeps it current.
HostAddresses& ProcessHostAddresses();

// Keeps `addresses` current while it lives: reads them at once, then again after every change
// of the machine's addresses that netlink reports, or every few seconds where no netlink
// socket can be opened.
class HostAddressWatch {
 public:
  explicit HostAddressWatch(HostAddresses& addresses);
  ~HostAddressWatch();
  HostAddressWatch(const HostAddressWatch&) = delete;
  HostAddressWatch& operator=(const HostAddressWatch&) = delete;

 private:
  void RereadPeriodically();

  HostAddresses& addresses_;
  NetworkWatch watch_;
  WakeFlag stop_;
  std::thread fallback_;  // only without netlink
};

}  // namespace halyard
