#pragma once

// A local destination for tests that go through the whole proxy path on loopback: an HTTP
// origin serving deterministic bodies (see body_pattern.h) and echoing POST bodies.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/socket.h"
#include "support/thread_pool.h"

namespace halyard::test {

// An HTTP/1.1 origin, one thread per connection, one request per connection:
//   GET /bytes/<size>/<variant>  the BodyPattern body of that variant and size
//   POST /echo                   the request body, sent back whole once received
// Requests in absolute form (as a proxy may forward them) are understood too.
class HttpOrigin {
 public:
  // How long a connection may stay without progress before the origin drops it.
  static constexpr std::chrono::milliseconds kStall = std::chrono::seconds(30);
  static constexpr std::size_t kMaxEcho = std::size_t{64} << 20;

  HttpOrigin();
  ~HttpOrigin();
  HttpOrigin(const HttpOrigin&) = delete;
  HttpOrigin& operator=(const HttpOrigin&) = delete;

  bool started() const { return static_cast<bool>(listening_); }
  std::uint16_t port() const { return port_; }
  // Connections still being served.
  int Active() const { return active_.load(); }
  int Served() const { return served_.load(); }

 private:
  void AcceptLoop();
  // Receives some bytes within the stall limit; false at the end, on an error or a stall.
  bool ReceiveSome(const Socket& peer, std::string& into);
  bool SendAllOf(const Socket& peer, const std::uint8_t* data, std::size_t length);
  bool SendText(const Socket& peer, std::string_view text);
  static std::string Lower(std::string text);
  static std::optional<std::uint64_t> ContentLength(const std::string& lower_header);
  void Serve(const Socket& peer);
  void ServeBody(const Socket& peer, int variant, std::uint64_t size);

  std::uint16_t port_ = 0;
  Socket listening_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> served_{0};
  ThreadPool connections_;  // after the flags: its threads use them until joined
  std::thread accept_thread_;
};

}  // namespace halyard::test
