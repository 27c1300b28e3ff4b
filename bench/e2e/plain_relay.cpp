#include "bench/e2e/plain_relay.h"

#include <sys/socket.h>

#include <thread>
#include <vector>

#include "bench/e2e/loopback_server.h"
#include "platform/net.h"

namespace halyard {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Copies `from` to `to` until `from` ends or either fails; then ends the other direction too.
void Copy(int from, int to) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const long received = ReceiveOnce(from, buffer.data(), buffer.size());
    if (received <= 0 || SendAll(to, buffer.data(), static_cast<std::size_t>(received)) <= 0) {
      break;
    }
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

void Serve(Socket client, std::uint16_t target_port) {
  Socket target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), target_port);
  if (!target ||
      ::connect(target.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  SetNoDelay(client.fd(), true);
  SetNoDelay(target.fd(), true);
  std::jthread back(Copy, target.fd(), client.fd());
  Copy(client.fd(), target.fd());
}

}  // namespace

int RunPlainRelay(std::uint16_t port, std::uint16_t target_port) {
  return ServeLoopback(port, "relay",
                       [target_port](Socket client) { Serve(std::move(client), target_port); });
}

}  // namespace halyard
