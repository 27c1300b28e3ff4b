#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/relays/destination_connect.h"
#include "server/relays/relay_socks.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"

namespace halyard {

namespace {

// Clients take at most 1500 + 33 payload bytes in a datagram packet: a datagram coming back
// that does not fit behind its header is dropped, as a datagram too large for a link is.
constexpr std::size_t kMaxDatagramToClient = 1500 + 33;
constexpr std::size_t kDatagramHeaderSpace = 3 + kMaxSocksAddressSize;  // RSV, FRAG, address
// Packets queued for a client that does not read: beyond this, datagrams for it are left in
// the UDP socket (and dropped by the system once that fills up).
constexpr std::size_t kClientBacklog = 256 * 1024;
constexpr int kDatagramsPerWake = 64;
constexpr std::size_t kMaxCachedNames = 64;

Socket OpenUdp(int family) {
  Socket socket(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_storage any{};
  socklen_t size = sizeof(sockaddr_in);
  any.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET6) {
    int only_v6 = 1;
    ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof(only_v6));
    size = sizeof(sockaddr_in6);
  }
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), size) != 0) return Socket{};
  return socket;
}

class UdpRelay {
 public:
  UdpRelay(RelayClient& client, RelayWatch& watch, const RelaySettings& settings)
      : client_(client), watch_(watch), settings_(settings), buffer_(64 * 1024) {}

  RelayClose Run();

 private:
  void SendDatagram(const std::uint8_t* datagram, std::size_t size);
  std::optional<SocketAddress> Resolve(const Destination& destination);
  void ReceiveDatagrams(int fd);
  Socket* SocketFor(int family);

  RelayClient& client_;
  RelayWatch& watch_;
  const RelaySettings& settings_;
  std::vector<std::uint8_t> buffer_;
  Socket ipv4_;
  Socket ipv6_;  // made when the first IPv6 destination comes
  std::map<std::string, std::optional<SocketAddress>, std::less<>> names_;
};

RelayClose UdpRelay::Run() {
  ipv4_ = OpenUdp(AF_INET);
  if (!ipv4_) return AnswerAndClose(client_, kSocksGeneralFailure, settings_);
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof(bound);
  ::getsockname(ipv4_.fd(), reinterpret_cast<sockaddr*>(&bound), &bound_size);
  auto reply = SocksReply(kSocksSucceeded, reinterpret_cast<const sockaddr*>(&bound));
  client_.QueuePacket(reply.data(), reply.size());

  for (;;) {
    const std::size_t queued = client_.pending();
    if (!client_.SendSome()) return RelayClose::kAtOnce;
    if (client_.pending() != queued) watch_.Touch();
    if (client_.HasBufferedPacket()) {  // no wait needed
      if (!client_.Read().ok()) return RelayClose::kAtOnce;
      SendDatagram(client_.payload(), client_.payload_size());
      continue;
    }
    if (watch_.Check()) return RelayClose::kAtOnce;

    const bool want_datagrams = client_.pending() < kClientBacklog;
    const short datagram_events = want_datagrams ? POLLIN : 0;
    pollfd entries[3] = {
        {client_.fd(), static_cast<short>(POLLIN | (client_.pending() > 0 ? POLLOUT : 0)), 0},
        {ipv4_.fd(), datagram_events, 0},
        {ipv6_ ? ipv6_.fd() : -1, datagram_events, 0}};
    int ready = ::poll(entries, 3, watch_.WaitMilliseconds());
    if (ready < 0 && errno != EINTR) return RelayClose::kAtOnce;
    if (ready <= 0) continue;

    if (entries[0].revents & (POLLERR | POLLNVAL)) return RelayClose::kAtOnce;
    if (entries[0].revents & (POLLIN | POLLHUP)) {
      if (!client_.Read().ok()) return RelayClose::kAtOnce;  // closed, or a broken packet
      SendDatagram(client_.payload(), client_.payload_size());
    }
    for (int i = 1; i < 3; ++i) {
      if (entries[i].revents != 0) ReceiveDatagrams(entries[i].fd);
    }
  }
}

// One datagram of the client: RSV (2), FRAG, ATYP, address, port, data. Datagrams that
// cannot be sent (malformed, fragmented, refused, unresolved, or a full socket) are dropped,
// as UDP drops them.
void UdpRelay::SendDatagram(const std::uint8_t* datagram, std::size_t size) {
  watch_.Touch();
  if (size < 4 || datagram[2] != 0) return;  // fragments are not reassembled
  SocksDestination parsed = ParseSocksDestination(datagram + 3, size - 3);
  if (parsed.status != SocksDestination::Status::kOk) return;
  std::optional<SocketAddress> address = Resolve(parsed.destination);
  if (!address) return;
  Socket* socket = SocketFor(address->family());
  if (socket == nullptr) return;
  const std::size_t header = 3 + parsed.size;
  ::sendto(socket->fd(), datagram + header, size - header, MSG_DONTWAIT | MSG_NOSIGNAL,
           address->get(), address->size);
}

std::optional<SocketAddress> UdpRelay::Resolve(const Destination& destination) {
  if (!destination.name.empty()) {
    // Names are resolved once per association: the resolver is not asked per datagram.
    auto cached = names_.find(destination.name);
    if (cached == names_.end()) {
      if (names_.size() >= kMaxCachedNames) names_.clear();
      ResolvedDestination resolved =
          ResolveDestination(destination, SOCK_DGRAM, settings_.allow_private);
      std::optional<SocketAddress> first;
      if (!resolved.addresses.empty()) first = resolved.addresses.front();
      cached = names_.emplace(destination.name, first).first;
    }
    std::optional<SocketAddress> address = cached->second;
    if (address) address->set_port(destination.port);
    return address;
  }
  ResolvedDestination resolved =
      ResolveDestination(destination, SOCK_DGRAM, settings_.allow_private);
  if (resolved.addresses.empty()) return std::nullopt;
  return resolved.addresses.front();
}

Socket* UdpRelay::SocketFor(int family) {
  if (family == AF_INET) return &ipv4_;
  if (family != AF_INET6) return nullptr;
  if (!ipv6_) ipv6_ = OpenUdp(AF_INET6);
  return ipv6_ ? &ipv6_ : nullptr;
}

void UdpRelay::ReceiveDatagrams(int fd) {
  std::uint8_t* data = buffer_.data() + kDatagramHeaderSpace;
  const std::size_t room = buffer_.size() - kDatagramHeaderSpace;
  for (int i = 0; i < kDatagramsPerWake && client_.pending() < kClientBacklog; ++i) {
    sockaddr_storage source{};
    socklen_t source_size = sizeof(source);
    ssize_t received = ::recvfrom(fd, data, room, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&source), &source_size);
    if (received < 0) return;  // nothing more now (or an ICMP error for an earlier send)
    watch_.Touch();
    std::uint8_t address[kMaxSocksAddressSize];
    std::size_t address_size =
        EncodeSocksAddress(reinterpret_cast<const sockaddr*>(&source), address);
    const std::size_t header = 3 + address_size;
    const std::size_t total = header + static_cast<std::size_t>(received);
    if (address_size == 0 || total > kMaxDatagramToClient) continue;
    // The header goes right in front of the data.
    std::uint8_t* start = data - header;
    start[0] = 0;
    start[1] = 0;
    start[2] = 0;
    std::copy(address, address + address_size, start + 3);
    client_.QueuePacket(start, total);
  }
}

}  // namespace

RelayClose RunSocksUdp(RelayClient& client, RelayWatch& watch, const RelaySettings& settings,
                       const std::uint8_t* request, std::size_t size) {
  SocksRequestCheck check = CheckSocksRequest(request, size, kSocksUdpAssociate);
  if (check.reply != kSocksSucceeded) return AnswerAndClose(client, check.reply, settings);
  return UdpRelay(client, watch, settings).Run();
}

}  // namespace halyard
