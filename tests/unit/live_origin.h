#pragma once

// Local destinations for tests that go through the whole proxy path on loopback: an HTTP
// origin serving deterministic bodies and echoing POST bodies, a UDP echo, and a TLS origin
// (openssl s_server with a self-signed certificate for "localhost").

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "unit/child_process.h"
#include "unit/temp_folder.h"

namespace halyard::test {

using namespace std::chrono_literals;

// The bodies the origins serve: a pseudo-random block repeated, started at an offset chosen by
// the variant. The block's length is no power of two, so a piece of a body delivered twice, out
// of order or from another transfer changes the digest.
class BodyPattern {
 public:
  static constexpr std::size_t kPeriod = (std::size_t{1} << 20) + 13;

  static const BodyPattern& Get() {
    static const BodyPattern pattern;
    return pattern;
  }

  // Fills `into` with the bytes of body `variant` from position `at` on.
  void Fill(int variant, std::uint64_t at, std::uint8_t* into, std::size_t count) const {
    std::size_t from = static_cast<std::size_t>(
        (at + static_cast<std::uint64_t>(variant) * 104'729) % kPeriod);
    while (count > 0) {
      const std::size_t run = std::min(count, kPeriod - from);
      std::copy_n(block_.data() + from, run, into);
      into += run;
      count -= run;
      from = 0;
    }
  }

  bool WriteFile(const std::string& path, int variant, std::uint64_t size) const {
    std::ofstream file(path, std::ios::binary);
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::uint64_t at = 0; at < size && file; at += chunk.size()) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
      Fill(variant, at, chunk.data(), count);
      file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
    }
    return static_cast<bool>(file);
  }

 private:
  BodyPattern() : block_(kPeriod) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::uint8_t& byte : block_) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
  }
  std::vector<std::uint8_t> block_;
};

// A listening or datagram socket on 127.0.0.1 at a port the system picks; invalid on failure.
inline Socket BindLoopback(int type, std::uint16_t& port) {
  Socket socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (type == SOCK_STREAM && ::listen(socket.fd(), 256) != 0) ||
      ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return Socket();
  }
  port = ntohs(address.sin_port);
  return socket;
}

// Waits up to `slice` for `events` on `fd`; true when it is ready.
inline bool WaitFor(int fd, short events, std::chrono::milliseconds slice) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(slice.count())) > 0;
}

// Threads that each end by themselves within a bounded time; joined at the latest when the
// pool goes.
class ThreadPool {
 public:
  ~ThreadPool() { JoinAll(); }
  template <typename Work>
  void Run(Work work) {
    std::lock_guard hold(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void JoinAll() {
    std::list<std::thread> all;
    {
      std::lock_guard hold(mutex_);
      all.swap(threads_);
    }
    for (std::thread& thread : all) thread.join();
  }

 private:
  std::mutex mutex_;
  std::list<std::thread> threads_;
};

// An HTTP/1.1 origin, one thread per connection, one request per connection:
//   GET /bytes/<size>/<variant>  the BodyPattern body of that variant and size
//   POST /echo                   the request body, sent back whole once received
// Requests in absolute form (as a proxy may forward them) are understood too.
class HttpOrigin {
 public:
  // How long a connection may stay without progress before the origin drops it.
  static constexpr std::chrono::milliseconds kStall = 30s;
  static constexpr std::size_t kMaxEcho = std::size_t{64} << 20;

  HttpOrigin() : listening_(BindLoopback(SOCK_STREAM, port_)) {
    if (listening_) accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~HttpOrigin() {
    stopping_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    connections_.JoinAll();
  }
  HttpOrigin(const HttpOrigin&) = delete;
  HttpOrigin& operator=(const HttpOrigin&) = delete;

  bool started() const { return static_cast<bool>(listening_); }
  std::uint16_t port() const { return port_; }
  // Connections still being served.
  int Active() const { return active_.load(); }
  int Served() const { return served_.load(); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      if (!WaitFor(listening_.fd(), POLLIN, 100ms)) continue;
      Socket peer(::accept4(listening_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      ++active_;
      connections_.Run([this, peer = std::move(peer)]() mutable {
        Serve(peer);
        peer.Close();
        --active_;
      });
    }
  }

  // Receives some bytes within the stall limit; false at the end, on an error or a stall.
  bool ReceiveSome(const Socket& peer, std::string& into) {
    const auto deadline = std::chrono::steady_clock::now() + kStall;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
      if (!WaitFor(peer.fd(), POLLIN, 100ms)) continue;
      char buffer[1 << 16];
      const ssize_t count = ::recv(peer.fd(), buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    return false;
  }

  bool SendAllOf(const Socket& peer, const std::uint8_t* data, std::size_t length) {
    auto deadline = std::chrono::steady_clock::now() + kStall;
    while (length > 0) {
      if (stopping_ || std::chrono::steady_clock::now() >= deadline) return false;
      if (!WaitFor(peer.fd(), POLLOUT, 100ms)) continue;
      const ssize_t count = ::send(peer.fd(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (count <= 0) return false;
      data += count;
      length -= static_cast<std::size_t>(count);
      deadline = std::chrono::steady_clock::now() + kStall;
    }
    return true;
  }
  bool SendText(const Socket& peer, std::string_view text) {
    return SendAllOf(peer, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::optional<std::uint64_t> ContentLength(const std::string& lower_header) {
    const std::size_t at = lower_header.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(lower_header.substr(at + 17));
  }

  void Serve(const Socket& peer) {
    std::string received;
    std::size_t header_end;
    while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
      if (received.size() > 16384 || !ReceiveSome(peer, received)) return;
    }
    const std::string header = Lower(received.substr(0, header_end + 2));
    std::string body = received.substr(header_end + 4);

    std::string target = header.substr(0, header.find("\r\n"));  // "get /bytes/... http/1.1"
    const std::size_t space = target.find(' ');
    if (space == std::string::npos) return;
    const std::string method = target.substr(0, space);
    target = target.substr(space + 1, target.rfind(' ') - space - 1);
    if (target.rfind("http://", 0) == 0) target = target.substr(target.find('/', 7));

    if (method == "get" && target.rfind("/bytes/", 0) == 0) {
      std::uint64_t size = 0;
      int variant = 0;
      if (std::sscanf(target.c_str(), "/bytes/%lu/%d", &size, &variant) != 2) return;
      ServeBody(peer, variant, size);
    } else if (method == "post" && target == "/echo") {
      const std::optional<std::uint64_t> length = ContentLength(header);
      if (!length || *length > kMaxEcho) return;
      if (header.find("\r\nexpect: 100-continue") != std::string::npos &&
          !SendText(peer, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
      while (body.size() < *length) {
        if (!ReceiveSome(peer, body)) return;
      }
      body.resize(*length);
      if (!SendText(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Connection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n") ||
          !SendText(peer, body)) {
        return;
      }
    } else {
      SendText(peer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    ++served_;
    ::shutdown(peer.fd(), SHUT_WR);
    std::string rest;  // the peer's end, so that the close loses nothing it has not read
    while (ReceiveSome(peer, rest)) rest.clear();
  }

  void ServeBody(const Socket& peer, int variant, std::uint64_t size) {
    if (!SendText(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Connection: close\r\nContent-Length: " +
                            std::to_string(size) + "\r\n\r\n")) {
      return;
    }
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::uint64_t at = 0; at < size; at += chunk.size()) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
      BodyPattern::Get().Fill(variant, at, chunk.data(), count);
      if (!SendAllOf(peer, chunk.data(), count)) return;
    }
  }

  std::uint16_t port_ = 0;
  Socket listening_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> served_{0};
  ThreadPool connections_;  // after the flags: its threads use them until joined
  std::thread accept_thread_;
};

// Sends every datagram back to its sender.
class UdpEcho {
 public:
  UdpEcho() : socket_(BindLoopback(SOCK_DGRAM, port_)) {
    if (socket_) thread_ = std::thread([this] { Loop(); });
  }
  ~UdpEcho() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;

  bool started() const { return static_cast<bool>(socket_); }
  std::uint16_t port() const { return port_; }
  int Echoed() const { return echoed_.load(); }

 private:
  void Loop() {
    std::vector<char> buffer(1 << 16);
    while (!stopping_) {
      if (!WaitFor(socket_.fd(), POLLIN, 100ms)) continue;
      sockaddr_in sender{};
      socklen_t size = sizeof(sender);
      const ssize_t count = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&sender), &size);
      if (count < 0) continue;
      if (::sendto(socket_.fd(), buffer.data(), static_cast<std::size_t>(count), 0,
                   reinterpret_cast<sockaddr*>(&sender), size) == count) {
        ++echoed_;
      }
    }
  }

  std::uint16_t port_ = 0;
  Socket socket_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> echoed_{0};
  std::thread thread_;
};

// An HTTPS origin: openssl s_server serving the files of a temp folder, with a certificate
// for "localhost" made for the run (cert.pem, for the client's trust).
class TlsOrigin {
 public:
  // Makes the certificate and a file `name` holding body `variant` of `size` bytes, then
  // starts the server; started() tells whether it answers.
  TlsOrigin(const std::string& name, int variant, std::uint64_t size) {
    const CommandResult made = RunCommand(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
         folder_.File("key.pem"), "-out", folder_.File("cert.pem")},
        60s);
    if (made.exit_code != 0) {
      error_ = "openssl req: " + made.err;
      return;
    }
    if (!BodyPattern::Get().WriteFile(folder_.File(name), variant, size)) return;
    {
      Socket probe = BindLoopback(SOCK_STREAM, port_);  // a free port, given back at once
    }
    server_.emplace(std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept",
                                             "127.0.0.1:" + std::to_string(port_), "-cert",
                                             folder_.File("cert.pem"), "-key",
                                             folder_.File("key.pem"), "-WWW"},
                    folder_.path().string());
    for (int attempt = 0; attempt < 100 && server_->Running(); ++attempt) {
      if (Answers()) {
        started_ = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    error_ = "openssl s_server did not start on port " + std::to_string(port_);
  }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string CertFile() const { return folder_.File("cert.pem"); }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  bool Answers() const {
    Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    return ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  TempFolder folder_;
  std::uint16_t port_ = 0;
  std::optional<BackgroundProcess> server_;
  bool started_ = false;
  std::string error_;
};

}  // namespace halyard::test
