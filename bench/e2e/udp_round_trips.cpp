/*
 * Measures UDP round trips one at a time, directly or through a SOCKS5 proxy. For the proxy,
 * Associate asks for a UDP relay over a TCP connection, and the datagrams then go to that relay
 * behind a header naming the echo. RunUdpRoundTrips writes a rising sequence number at the start
 * of the data and waits until the same number returns, using DataOffset to skip the header of a
 * relayed answer. A failed send or a missed deadline counts as lost, and the loop goes on.
 */
#include "bench/e2e/udp_round_trips.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/net.h"

namespace halyard {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReplyWaitMs = 500;
constexpr std::size_t kSocksIpv4Header = 10;

bool ReceiveExactly(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const long received = ReceiveOnce(fd, data + done, size - done);
    if (received <= 0) return false;
    done += static_cast<std::size_t>(received);
  }
  return true;
}

// The control connection of a UDP association and the relay address its reply names.
bool Associate(const Endpoint& proxy, Socket& control, sockaddr_in& relay) {
  control.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval limit{5, 0};
  ::setsockopt(control.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const sockaddr_in address = Ipv4SocketAddress(proxy.ipv4_net, proxy.port);
  if (::connect(control.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  const std::uint8_t greeting[] = {5, 1, 0};
  std::uint8_t choice[2];
  if (SendAll(control.fd(), greeting, sizeof greeting) != sizeof greeting ||
      !ReceiveExactly(control.fd(), choice, sizeof choice) || choice[0] != 5 || choice[1] != 0) {
    return false;
  }
  // Command 3 is UDP ASSOCIATE; the zero address and port say that the client does not name where
  // its datagrams will come from.
  const std::uint8_t request[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  std::uint8_t reply[kSocksIpv4Header];
  // Address type 1 is required because the code below reads a 4-byte address and the port from
  // fixed places in a 10-byte reply.
  if (SendAll(control.fd(), request, sizeof request) != sizeof request ||
      !ReceiveExactly(control.fd(), reply, sizeof reply) || reply[1] != 0 || reply[3] != 1) {
    return false;
  }
  std::uint32_t bound_ip;
  std::uint16_t bound_port;
  std::memcpy(&bound_ip, reply + 4, 4);
  std::memcpy(&bound_port, reply + 8, 2);
  // A relay bound to every address is reached where the proxy is.
  relay = Ipv4SocketAddress(bound_ip != 0 ? bound_ip : proxy.ipv4_net, ntohs(bound_port));
  return true;
}

// Where the data starts in a datagram that came back, or 0 when it is not one.
std::size_t DataOffset(const std::uint8_t* datagram, std::size_t size, bool wrapped) {
  if (!wrapped) return 0;
  if (size < 4) return 0;
  switch (datagram[3]) {
    case 1:
      return kSocksIpv4Header;
    case 4:
      // 4 bytes of fixed fields, 16 of IPv6 address and 2 of port.
      return 22;
    case 3:
      // 4 bytes of fixed fields, 1 of name length, the name and 2 of port: a 9-character name puts
      // the data at 16.
      return size > 4 ? 7u + datagram[4] : 0;
    default:
      return 0;
  }
}

}  // namespace

int RunUdpRoundTrips(const UdpRoundTripPlan& plan) {
  // Lives until the function returns, because a SOCKS5 UDP association ends when its TCP
  // connection does.
  Socket control;
  sockaddr_in destination = Ipv4SocketAddress(plan.echo.ipv4_net, plan.echo.port);
  if (plan.socks && !Associate(*plan.socks, control, destination)) {
    std::fprintf(stderr, "udp-rtt: the SOCKS5 UDP association failed\n");
    return 1;
  }
  const bool wrapped = plan.socks.has_value();

  Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in local = Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), 0);
  if (!udp || ::bind(udp.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "udp-rtt: no UDP socket\n");
    return 1;
  }

  std::vector<std::uint8_t> datagram;
  if (wrapped) {  // RSV, FRAG, ATYP 1, the echo's address and port
    datagram = {0, 0, 0, 1};
    const std::uint16_t port_net = htons(plan.echo.port);
    datagram.resize(kSocksIpv4Header);
    std::memcpy(datagram.data() + 4, &plan.echo.ipv4_net, 4);
    std::memcpy(datagram.data() + 8, &port_net, 2);
  }
  // 0 when sending directly, as the datagram is still empty, and 10 behind the SOCKS5 header.
  const std::size_t data_at = datagram.size();
  // There is always room for the 8-byte sequence number. A payload of 64 makes 64 bytes directly
  // and 74 through the proxy.
  datagram.resize(data_at + std::max<std::size_t>(plan.payload, sizeof(std::uint64_t)), 'x');
  std::vector<std::uint8_t> back(65536);

  std::uint64_t sequence = 0;
  long round_trips = 0;
  long lost = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(plan.seconds));
  while (Clock::now() < end) {
    ++sequence;
    // Copied in the machine's own byte order, which is enough since this process also reads it
    // back.
    std::memcpy(datagram.data() + data_at, &sequence, sizeof sequence);
    if (::sendto(udp.fd(), datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
      ++lost;
      continue;
    }
    bool answered = false;
    // One deadline for the whole wait: late or unusable datagrams are passed over without
    // extending it.
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    while (!answered) {
      // Rounded up, so that a remaining 0.3 ms becomes a poll of 1 ms; rounded down to 0, it would
      // end the wait early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()).count();
      if (left <= 0) break;
      pollfd entry{udp.fd(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t received = ::recv(udp.fd(), back.data(), back.size(), 0);
      if (received <= 0) continue;
      const std::size_t offset =
          DataOffset(back.data(), static_cast<std::size_t>(received), wrapped);
      std::uint64_t echoed = 0;
      if (static_cast<std::size_t>(received) < offset + sizeof echoed) continue;
      std::memcpy(&echoed, back.data() + offset, sizeof echoed);
      answered = echoed == sequence;  // an older, late answer is passed over
    }
    if (answered) {
      ++round_trips;
    } else {
      ++lost;
    }
  }
  // Taken after the loop, so it includes a last wait that ran past the planned end.
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("round_trips=%ld seconds=%.3f lost=%ld\n", round_trips, took, lost);
  return 0;
}

}  // namespace halyard
