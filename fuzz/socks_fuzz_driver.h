// Drives one SOCKS5 connection through SocksService::HandleConnection on the calling
// thread: the client's messages are queued beforehand on a socket pair that keeps message
// bounds (each one arrives in one receive, as over a real connection written message by
// message), and the proxy server cannot be reached, so nothing leaves the machine.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/event_target.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/proxy_stats.h"
#include "proxy/socks_service.h"
#include "support/loopback.h"

namespace halyard::fuzz {

class DiscardingTarget final : public EventTarget {
 public:
  void PostEvent(ServiceEvent event) override {
    // Every posted line has a text, and is one line: the front end adds its end.
    const auto* line = std::get_if<event::RunLogLine>(&event);
    if (line != nullptr &&
        (line->text.empty() || line->text.find_first_of("\r\n") != std::string::npos)) {
      std::abort();
    }
  }

 protected:
  void StartTimerTicks(std::uint64_t, std::chrono::milliseconds, std::function<void()>) override {}
  void StopTimerTicks(std::uint64_t) override {}
};

// A loopback port that refuses connections: bound, never listening.
inline std::uint16_t RefusingPort() {
  static Socket bound = [] {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return socket;
  }();
  return test::LocalPort(bound.fd());
}

// Sends `messages` to a fresh SOCKS5 service and returns every byte the service answered.
inline std::vector<std::uint8_t> RunSocksConnection(
    const std::vector<std::vector<std::uint8_t>>& messages) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  Socket service_end(ends[0]), client_end(ends[1]);
  for (const auto& message : messages) {
    if (::send(client_end.fd(), message.data(), message.size(), MSG_NOSIGNAL) < 0) std::abort();
  }
  ::shutdown(client_end.fd(), SHUT_WR);

  const std::uint32_t live_before = GlobalProxyStats().LiveConnections();
  static DiscardingTarget target;
  StopSignal stop;
  SocketSet client_sockets, server_sockets;
  RelayTarget relay_target;
  relay_target.server_ip = htonl(INADDR_LOOPBACK);
  relay_target.server_port = RefusingPort();
  ConnectionContext context{std::move(service_end),
                            stop,
                            &target,
                            std::make_unique<SocksService>(htonl(INADDR_LOOPBACK)),
                            client_sockets,
                            server_sockets,
                            relay_target,
                            "127.0.0.1",
                            /*session=*/nullptr,
                            /*max_connections=*/1,
                            /*route=*/nullptr};
  context.service->HandleConnection(context);
  if (client_sockets.size() != 0 || server_sockets.size() != 0) std::abort();
  if (GlobalProxyStats().LiveConnections() != live_before) std::abort();

  std::vector<std::uint8_t> answered;
  std::uint8_t room[2048];
  for (;;) {
    const long got = ReceiveOnce(client_end.fd(), room, sizeof room);
    if (got <= 0) break;
    answered.insert(answered.end(), room, room + got);
  }
  return answered;
}

}  // namespace halyard::fuzz
