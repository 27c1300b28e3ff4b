/*
 * One background thread receives datagrams and returns them, while the test reads the port and an
 * atomic count. The destructor sets a flag and joins the thread before the socket goes.
 */
#include "support/udp_echo.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "support/loopback.h"

namespace halyard::test {

using namespace std::chrono_literals;

UdpEcho::UdpEcho() : socket_(BindLoopback(SOCK_DGRAM)) {
  if (!socket_) return;
  port_ = LocalPort(socket_.fd());
  thread_ = std::thread([this] { Loop(); });
}

UdpEcho::~UdpEcho() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void UdpEcho::Loop() {
  std::vector<char> buffer(1 << 16);
  while (!stopping_) {
    // The wait is bounded so that stopping_ is looked at again about every 100 ms even when
    // nothing arrives.
    if (!WaitReady(socket_.fd(), POLLIN, 100ms)) continue;
    sockaddr_in sender{};
    socklen_t size = sizeof(sender);
    const ssize_t count = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &size);
    if (count < 0) continue;
    // Counted before the answer goes: a test that has the answer sees the count.
    ++echoed_;
    if (::sendto(socket_.fd(), buffer.data(), static_cast<std::size_t>(count), 0,
                 reinterpret_cast<sockaddr*>(&sender), size) != count) {
      // A failed or short send was no echo, so its early count is taken back.
      --echoed_;
    }
  }
}

}  // namespace halyard::test
