#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/socket.h"

namespace halyard::test {

// A UDP echo on 127.0.0.1: sends every datagram back to its sender.
class UdpEcho {
 public:
  UdpEcho();
  ~UdpEcho();
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;

  bool started() const { return static_cast<bool>(socket_); }
  std::uint16_t port() const { return port_; }
  // Datagrams sent back, each counted by the time its echo can arrive.
  int Echoed() const { return echoed_.load(); }

 private:
  void Loop();

  std::uint16_t port_ = 0;
  Socket socket_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> echoed_{0};
  std::thread thread_;
};

}  // namespace halyard::test
