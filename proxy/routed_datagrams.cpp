/*
 * Routes the datagrams of a SOCKS5 UDP association one by one: through the tunnel, straight to the
 * destination, or nowhere when a rule rejects them. Send picks the way and, for a direct one,
 * strips the SOCKS5 header and remembers the address it sent to. Read takes answers from the
 * direct socket first, accepts them only from remembered addresses and wraps them in a header
 * again; otherwise it reads the tunnel. Direct traffic is counted here, which the relay loop
 * learns through the counted marks.
 */
#include "proxy/routed_datagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proxy/direct_connect.h"
#include "proxy/reject_log.h"
#include "proxy/socks_address.h"

namespace halyard {

namespace {

// RSV RSV FRAG, then the address.
constexpr std::size_t kUdpHeaderPrefix = 3;
// The most datagrams a direct destination may answer in one go is not bounded; the addresses
// it is allowed to answer from are.
constexpr std::size_t kMaxDestinations = 256;
// UDP's length field has 16 bits, so no answer is cut short by this room.
constexpr std::size_t kMaxAnswer = 65535;

// Prefers one IPv6 socket that also carries IPv4, and falls back to a plain IPv4 socket where that
// cannot be had. The result may still be invalid.
Socket OpenDirectSocket() {
  Socket dual(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (dual.valid()) {
    int off = 0;
    if (::setsockopt(dual.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) return dual;
  }
  return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// An IPv4 address as the dual-stack socket takes it (::ffff:a.b.c.d).
SocketAddress Mapped(const SocketAddress& address, int socket_family) {
  // On an IPv4 socket addresses stay as they are.
  if (socket_family != AF_INET6 || address.family() != AF_INET) return address;
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.get());
  std::uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::memcpy(bytes + 12, &v4->sin_addr, 4);
  return SocketAddress::Ipv6(bytes, ntohs(v4->sin_port));
}

bool SameAddress(const SocketAddress& a, const SocketAddress& b) {
  // Compares the raw bytes, port included, so both addresses must be in the same form, mapped or
  // not.
  return a.size == b.size && std::memcmp(&a.storage, &b.storage, a.size) == 0;
}

int SocketFamily(const Socket& socket) {
  // Zeroed, so a failed getsockname yields AF_UNSPEC and Mapped then changes nothing.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &size);
  return bound.ss_family;
}

}  // namespace

RoutedDatagrams::RoutedDatagrams(FarEnd& tunnel, const RouteHooks& route,
                                 const RelaySetting& setting)
    : tunnel_(tunnel),
      route_(route),
      setting_(setting),
      stats_(GlobalProxyStats()),
      direct_(OpenDirectSocket()),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      room_(kMaxAnswer) {
  if (!ready()) return;
  for (int member : {tunnel_.fd(), direct_.fd()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = member;
    // With only one of the two sockets registered, input on the other would wake nobody, so the
    // epoll descriptor is given up.
    if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, member, &event) != 0) epoll_.Close();
  }
}

std::optional<SocketAddress> RoutedDatagrams::AddressOf(const std::string& host, std::uint16_t port,
                                                        const route::Verdict& verdict) {
  // The port is part of the key because the stored address carries it: "example.com|53" and
  // "example.com|443" are separate entries.
  const std::string key = host + "|" + std::to_string(port);
  if (auto found = addresses_.find(key); found != addresses_.end()) return found->second;
  std::optional<SocketAddress> address;
  std::vector<std::string> candidates = verdict.addresses;
  // The host itself comes first, so an address literal wins over the verdict's addresses; a name
  // is looked up only when no candidate gives an address.
  candidates.insert(candidates.begin(), host);
  for (const std::string& text : candidates) {
    std::optional<Destination> literal = DestinationFromHost(text, port);
    if (literal && literal->address) {
      address = literal->address;
      break;
    }
  }
  if (!address) {
    std::vector<SocketAddress> looked_up = LookUpDirect(host, port, setting_.stop);
    if (!looked_up.empty()) address = looked_up.front();
  }
  // The dual-stack socket reports IPv4 senders in mapped form, so the address is kept that way for
  // SameAddress to match the answers.
  if (address) address = Mapped(*address, SocketFamily(direct_));
  // An empty result is stored too: a name that did not resolve is not looked up again, and its
  // later datagrams are dropped.
  addresses_.emplace(key, address);
  return address;
}

FarEnd::Sent RoutedDatagrams::Send(std::span<const std::uint8_t> bytes, bool whole_datagram) {
  std::optional<SocksAddress> target;
  // A fragment (FRAG not 0) is left to the proxy server, as every datagram is without rules.
  if (bytes.size() > kUdpHeaderPrefix && bytes[2] == 0) {
    target = ReadSocksAddress(bytes.data() + kUdpHeaderPrefix, bytes.size() - kUdpHeaderPrefix);
  }
  if (!target) return tunnel_.Send(bytes, whole_datagram);
  // Needs a decide hook that is set; calling an empty std::function throws.
  const route::Verdict verdict = route_.decide(target->host, target->port);
  Sent handled;
  // Keeps the relay loop from adding these bytes to its own tally. A direct datagram is counted
  // below once it is sent; a rejected or dropped one adds no bytes.
  handled.counted = true;
  switch (verdict.route) {
    case route::Route::kProxy:
      return tunnel_.Send(bytes, whole_datagram);
    case route::Route::kReject:
      stats_.rejected_udp.fetch_add(1, std::memory_order_relaxed);
      GlobalRejectLog().Write(setting_.owner, "UDP", target->host, target->port, verdict);
      return handled;
    case route::Route::kDirect:
      break;
  }
  std::optional<SocketAddress> address = AddressOf(target->host, target->port, verdict);
  if (!address) return handled;  // dropped, as a datagram may be
  // An IPv4 target takes 7 bytes (type, address, port), so the payload starts at 10 and a 50-byte
  // datagram carries 40.
  const std::size_t payload_at = kUdpHeaderPrefix + target->size;
  const std::size_t payload = bytes.size() - payload_at;
  if (::sendto(direct_.fd(), bytes.data() + payload_at, payload, MSG_NOSIGNAL | MSG_DONTWAIT,
               address->get(), address->size) >= 0) {
    stats_.direct_udp.opened.fetch_add(1, std::memory_order_relaxed);
    CountBytes(stats_.direct_udp.bytes_sent,
               setting_.traffic != nullptr ? &setting_.traffic->up : nullptr, payload);
    const bool known =
        std::any_of(destinations_.begin(), destinations_.end(),
                    [&](const SocketAddress& d) { return SameAddress(d, *address); });
    if (!known) {
      // The entry added longest ago makes way; answers from it are dropped until something is sent
      // to it again.
      if (destinations_.size() >= kMaxDestinations) destinations_.erase(destinations_.begin());
      destinations_.push_back(*address);
    }
  }
  return handled;
}

bool RoutedDatagrams::ReadDirect(std::vector<iovec>& pieces) {
  sockaddr_storage sender{};
  socklen_t sender_size = sizeof sender;
  const ssize_t got = ::recvfrom(direct_.fd(), room_.data(), room_.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_size);
  // Only a negative result means nothing was read; an empty datagram is a valid answer and goes on
  // as a header without payload.
  if (got < 0) return false;
  std::optional<SocketAddress> from =
      SocketAddress::From(reinterpret_cast<const sockaddr*>(&sender), sender_size);
  // The socket is not connected, so anyone can send to it; only addresses this association has
  // sent to may answer.
  if (!from || std::none_of(destinations_.begin(), destinations_.end(),
                            [&](const SocketAddress& d) { return SameAddress(d, *from); })) {
    return true;  // not an answer to this association: dropped
  }
  // The answer, wrapped as the SOCKS5 UDP reply: RSV RSV FRAG, the sender, its payload.
  char text[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  if (from->family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(from->get());
    port = ntohs(v6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(from->get());
    port = ntohs(v4->sin_port);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  }
  std::string header(kUdpHeaderPrefix, '\0');
  AppendSocksAddress(text, port, header);
  // The pieces point into header_ and room_, which must outlive this call; they have to be
  // delivered before the next Read overwrites them.
  header_.assign(header.begin(), header.end());
  pieces.push_back(iovec{header_.data(), header_.size()});
  pieces.push_back(iovec{room_.data(), static_cast<std::size_t>(got)});
  CountBytes(stats_.direct_udp.bytes_received,
             setting_.traffic != nullptr ? &setting_.traffic->down : nullptr,
             static_cast<std::size_t>(got));
  return true;
}

FarEnd::ReadEnd RoutedDatagrams::Read(std::vector<iovec>& pieces, bool gather) {
  counted_ = false;
  if (ReadDirect(pieces)) {
    counted_ = true;
    return ReadEnd::kGoOn;
  }
  pollfd tunnel{tunnel_.fd(), POLLIN, 0};
  // The wake-up may have been for the direct socket alone, so the tunnel is read only when it has
  // buffered bytes or polls ready.
  if (!tunnel_.HasBuffered() && ::poll(&tunnel, 1, 0) <= 0) return ReadEnd::kGoOn;
  return tunnel_.Read(pieces, gather);
}

}  // namespace halyard
