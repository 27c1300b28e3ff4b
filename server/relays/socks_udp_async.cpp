#include "server/relays/socks_udp_async.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/socket.h"
#include "server/io/async_packet_read.h"
#include "server/relays/destination_connect.h"
#include "server/relays/name_lookup_async.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"
#include "server/relays/relay_watch_async.h"
#include "server/relays/socks_admission_async.h"
#include "server/relays/socks_reply_async.h"
#include "tunnel/packet_writer.h"

namespace halyard {

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Clients take at most 1500 + 33 payload bytes in a datagram packet: a datagram coming back
// that does not fit behind its header is dropped, as a datagram too large for a link is.
constexpr std::size_t kMaxDatagramToClient = 1500 + 33;
constexpr std::size_t kDatagramHeaderSpace = 3 + kMaxSocksAddressSize;  // RSV, FRAG, address
constexpr std::size_t kDatagramRoom = 64 * 1024;
constexpr int kDatagramsPerWake = 64;
constexpr std::size_t kMaxCachedNames = 64;

// Datagrams coming back are received into one buffer per I/O thread, behind room for their
// header.
std::uint8_t* ThreadDatagramBuffer() {
  thread_local const std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(kDatagramHeaderSpace + kDatagramRoom);
  return buffer.get();
}

// A UDP socket bound to any address of `family` on a port the system picks.
bool OpenUdp(udp::socket& socket, int family) {
  Socket opened(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!opened) return false;
  sockaddr_storage any{};
  socklen_t size = sizeof(sockaddr_in);
  any.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET6) {
    int only_v6 = 1;
    ::setsockopt(opened.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof(only_v6));
    size = sizeof(sockaddr_in6);
  }
  if (::bind(opened.fd(), reinterpret_cast<sockaddr*>(&any), size) != 0) return false;
  asio::error_code error;
  socket.assign(family == AF_INET ? udp::v4() : udp::v6(), opened.fd(), error);
  if (error) return false;
  opened.Release();
  return true;
}

class UdpRelayAsync {
 public:
  UdpRelayAsync(tcp::socket& client, const RelaySettings& settings, RelayWatch& watch,
                RelayTraffic& traffic)
      : client_(client),
        settings_(settings),
        watch_(watch),
        traffic_(traffic),
        decoder_(kFromClient, kRelayPacketLimit, kRelayClientBuffer),
        ipv4_(client.get_executor()),
        ipv6_(client.get_executor()) {
    block_.command = kCommandSocksUdp;
  }

  bool Open() { return OpenUdp(ipv4_, AF_INET); }
  int ipv4_fd() { return ipv4_.native_handle(); }

  asio::awaitable<void> Run() { co_await ((FromClient() && ToClient()) || Watch()); }

 private:
  void End() {
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    client_.cancel(ignored);
    ipv4_.cancel(ignored);
    if (ipv6_.is_open()) ipv6_.cancel(ignored);
  }

  asio::awaitable<void> Watch() {
    const std::optional<RelayEnd> end = co_await WatchRelay(watch_);
    if (end) End();
  }

  // The client's packets, one datagram each, until the client closes or breaks the layout.
  asio::awaitable<void> FromClient() {
    const AsyncReadLimits limits{settings_.between_reads, std::nullopt};
    for (;;) {
      AsyncPacketRead read = co_await ReadPacket(client_, decoder_, /*whole_room=*/true, limits);
      if (ended_) co_return;
      if (!read.ok()) co_return End();
      traffic_.AddFromClient(decoder_.payload_size());
      co_await SendDatagram();
      if (ended_) co_return;
    }
  }

  // One datagram of the client (the decoder's payload): RSV (2), FRAG, ATYP, address, port,
  // data. Datagrams that cannot be sent (malformed, fragmented, refused, unresolved, or a
  // full socket) are dropped, as UDP drops them.
  asio::awaitable<void> SendDatagram() {
    watch_.Touch();
    const std::uint8_t* datagram = decoder_.payload();
    const std::size_t size = decoder_.payload_size();
    if (size < 4 || datagram[2] != 0) co_return;  // fragments are not reassembled
    SocksDestination parsed = ParseSocksDestination(datagram + 3, size - 3);
    if (parsed.status != SocksDestination::Status::kOk) co_return;
    std::optional<SocketAddress> address = co_await Resolve(parsed.destination);
    if (!address || ended_) co_return;
    udp::socket* socket = SocketFor(address->family());
    if (socket == nullptr) co_return;
    // The payload is still the decoder's: nothing was received while resolving.
    const std::size_t header = 3 + parsed.size;
    ::sendto(socket->native_handle(), datagram + header, size - header, MSG_DONTWAIT | MSG_NOSIGNAL,
             address->get(), address->size);
  }

  asio::awaitable<std::optional<SocketAddress>> Resolve(const Destination& destination) {
    if (destination.name.empty()) {
      ResolvedDestination resolved =
          AllowedDestinations({*destination.address}, settings_.allow_private);
      if (resolved.addresses.empty()) co_return std::nullopt;
      co_return resolved.addresses.front();
    }
    // Names are resolved once per association: the resolver is not asked per datagram.
    auto cached = names_.find(destination.name);
    if (cached == names_.end()) {
      if (names_.size() >= kMaxCachedNames) names_.clear();
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, settings_.timings.connect);
      const std::optional<std::vector<SocketAddress>> found =
          co_await LookUpNameAsync(destination.name, destination.port, timer);
      const std::vector<SocketAddress> none;
      ResolvedDestination resolved =
          AllowedDestinations(found ? *found : none, settings_.allow_private);
      std::optional<SocketAddress> chosen;
      if (!resolved.addresses.empty()) chosen = resolved.addresses.front();
      cached = names_.emplace(destination.name, chosen).first;
    }
    std::optional<SocketAddress> address = cached->second;
    if (address) address->set_port(destination.port);
    co_return address;
  }

  udp::socket* SocketFor(int family) {
    if (family == AF_INET) return &ipv4_;
    if (family != AF_INET6) return nullptr;
    if (!ipv6_.is_open()) {
      if (!OpenUdp(ipv6_, AF_INET6)) return nullptr;
      // The datagrams' wait must watch the new socket too.
      rearm_ = true;
      asio::error_code ignored;
      ipv4_.cancel(ignored);
    }
    return &ipv6_;
  }

  // Datagrams coming back, each to the client in one packet behind its header; the next are
  // received once the client took the last.
  asio::awaitable<void> ToClient() {
    for (;;) {
      for (udp::socket* socket : {&ipv4_, &ipv6_}) {
        if (!socket->is_open()) continue;
        const bool delivered = co_await DeliverDatagrams(*socket);
        if (ended_) co_return;
        if (!delivered) co_return End();
      }
      rearm_ = false;
      if (ipv6_.is_open()) {
        co_await (ipv4_.async_wait(udp::socket::wait_read, kNoThrow) ||
                  ipv6_.async_wait(udp::socket::wait_read, kNoThrow));
      } else {
        co_await ipv4_.async_wait(udp::socket::wait_read, kNoThrow);
      }
      // A wait cut short for a new socket (rearm_) simply starts again with both.
      if (ended_) co_return;
    }
  }

  // Receives what `socket` holds now (a bounded number) and sends it on; false when the
  // client's connection failed.
  asio::awaitable<bool> DeliverDatagrams(udp::socket& socket) {
    for (int i = 0; i < kDatagramsPerWake; ++i) {
      std::uint8_t* data = ThreadDatagramBuffer() + kDatagramHeaderSpace;
      sockaddr_storage source{};
      socklen_t source_size = sizeof(source);
      ssize_t received = ::recvfrom(socket.native_handle(), data, kDatagramRoom, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&source), &source_size);
      if (received < 0) co_return true;  // nothing more now (or an ICMP error for a send)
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
      writer_.Append(block_, start, total);
      traffic_.AddToClient(total);
      auto [error, written] = co_await asio::async_write(
          client_, asio::buffer(writer_.bytes().data(), writer_.bytes().size()), kNoThrow);
      writer_.Clear();
      if (ended_) co_return true;
      if (error) co_return false;
      watch_.Touch();
    }
    writer_.ReleaseIdleBuffer();
    co_return true;
  }

  tcp::socket& client_;
  const RelaySettings& settings_;
  RelayWatch& watch_;
  RelayTraffic& traffic_;
  CommandBlock block_;
  PacketDecoder decoder_;
  PacketWriter writer_{/*from_client=*/false};
  udp::socket ipv4_;
  udp::socket ipv6_;  // made when the first IPv6 destination comes
  std::map<std::string, std::optional<SocketAddress>, std::less<>> names_;
  bool ended_ = false;
  bool rearm_ = false;  // the wait for datagrams was cut short to watch a new socket
};

}  // namespace

asio::awaitable<void> ServeSocksUdpAsync(const RelayContext& context, tcp::socket client,
                                         CommandBlock first, std::vector<std::uint8_t> request,
                                         AcceptedConnection accepted) {
  std::optional<AdmittedSocksRelay> admitted = co_await AdmitSocksRelay(
      context, client, kCommandSocksUdp, kSocksUdpAssociate, first, request, accepted);
  std::vector<std::uint8_t>().swap(request);
  if (!admitted) co_return;
  // The request's address is only the client's hint: datagrams name their own destinations.
  const RelaySettings& settings = context.settings;
  RelayTraffic& traffic = admitted->traffic();

  RelayWatch watch(context.sessions, admitted->admission.key, settings.timings);
  UdpRelayAsync relay(client, settings, watch, traffic);
  if (!relay.Open()) {
    admitted->admission.slot->GiveBack();  // before the refusal ends the connection
    co_await RefuseSocks(client, kCommandSocksUdp, kSocksGeneralFailure, &traffic, settings);
    co_return;
  }
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof(bound);
  ::getsockname(relay.ipv4_fd(), reinterpret_cast<sockaddr*>(&bound), &bound_size);
  const bool replied = co_await SendSocksReply(client, kCommandSocksUdp, kSocksSucceeded,
                                               reinterpret_cast<const sockaddr*>(&bound), &traffic,
                                               settings.timings.idle);
  if (!replied) co_return;
  co_await relay.Run();
  // However it ended, the connection closes at once.
}

}  // namespace halyard
