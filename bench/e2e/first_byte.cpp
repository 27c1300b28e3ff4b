/*
 * Measures how long a small HTTP GET takes to bring its first byte back, straight from the origin
 * or through a proxy. ParseFirstByteWay turns the command line text into a way, and RunFirstByte
 * goes through the ways round by round, calling TimeOne for one request on a new connection.
 * TimeOne connects, does the SOCKS5 or CONNECT handshake if the way has one, sends the GET and
 * stops the clock at the first byte. A failure at any of these steps comes back as an empty
 * optional, which is printed as "failed" and does not end the run.
 */
#include "bench/e2e/first_byte.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/net.h"

namespace halyard {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSmallBody = 64;

bool ReceiveExactly(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  // TCP may deliver a reply in pieces, so reading goes on until `size` bytes are there; an end of
  // stream, an error or a timeout before that is a failure.
  while (done < size) {
    const long received = ReceiveOnce(fd, data + done, size - done);
    if (received <= 0) return false;
    done += static_cast<std::size_t>(received);
  }
  return true;
}

// Reads up to the end of an HTTP head; what came after it is kept in `rest`.
bool ReceiveHead(int fd, std::string& rest) {
  char room[4096];
  std::string head;
  for (;;) {
    // The search covers everything received so far, because the blank line may be split between
    // two reads.
    const std::size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      rest = head.substr(end + 4);
      return head.starts_with("HTTP/1.") && head.find(" 200 ") != std::string::npos;
    }
    // Checked before each read of up to 4096 bytes, so the head can grow to 20480 bytes at most
    // before it is given up.
    if (head.size() > 16384) return false;
    const long received = ReceiveOnce(fd, room, sizeof room);
    if (received <= 0) return false;
    head.append(room, static_cast<std::size_t>(received));
  }
}

bool SocksConnect(int fd, std::uint16_t origin_port) {
  // SOCKS version 5, one method offered, method 0 (no authentication); the proxy must choose
  // exactly that.
  const std::uint8_t greeting[] = {5, 1, 0};
  std::uint8_t choice[2];
  if (SendAll(fd, greeting, sizeof greeting) != sizeof greeting ||
      !ReceiveExactly(fd, choice, sizeof choice) || choice[0] != 5 || choice[1] != 0) {
    return false;
  }
  std::uint8_t request[10] = {5, 1, 0, 1, 127, 0, 0, 1, 0, 0};
  const std::uint16_t port_net = htons(origin_port);
  std::memcpy(request + 8, &port_net, 2);
  // Ten bytes is the length of a reply that carries an IPv4 address. It must be read whole, or its
  // tail would be taken for the first byte of the answer.
  std::uint8_t reply[10];
  return SendAll(fd, request, sizeof request) == sizeof request &&
         ReceiveExactly(fd, reply, sizeof reply) && reply[1] == 0;
}

// One small GET; the milliseconds from the connect to the first byte of the answer.
std::optional<double> TimeOne(const FirstByteWay& way, std::uint16_t origin_port) {
  // Started before the connect, so the TCP setup and any proxy handshake count towards the result.
  const Clock::time_point start = Clock::now();
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A receive that waits longer than five seconds fails, so a silent peer costs one sample and
  // does not hang the run.
  const timeval limit{5, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SetNoDelay(socket.fd(), true);
  const bool direct = way.kind == FirstByteWay::Kind::kDirect;
  const sockaddr_in address =
      Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), direct ? origin_port : way.proxy_port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  const std::string authority = "127.0.0.1:" + std::to_string(origin_port);
  const std::string path = "/bytes/" + std::to_string(kSmallBody);
  std::string get = "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  std::string rest;
  switch (way.kind) {
    case FirstByteWay::Kind::kDirect:
      break;
    case FirstByteWay::Kind::kSocks5:
      if (!SocksConnect(socket.fd(), origin_port)) return std::nullopt;
      break;
    case FirstByteWay::Kind::kHttpGet:
      // An HTTP proxy learns the origin from the absolute form of the target.
      get = "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
      break;
    case FirstByteWay::Kind::kHttpConnect: {
      const std::string connect =
          "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
      // The GET has not been sent yet, so bytes after the CONNECT answer's head cannot belong to
      // its response; they make the sample fail.
      if (SendAll(socket.fd(), connect.data(), connect.size()) !=
              static_cast<long>(connect.size()) ||
          !ReceiveHead(socket.fd(), rest) || !rest.empty()) {
        return std::nullopt;
      }
      break;
    }
  }
  if (SendAll(socket.fd(), get.data(), get.size()) != static_cast<long>(get.size())) {
    return std::nullopt;
  }
  char first;
  if (ReceiveOnce(socket.fd(), &first, 1) != 1) return std::nullopt;
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The rest of the answer is taken, so that every way sees a whole exchange.
  std::string head(1, first);
  char room[4096];
  // The first test guards the second, which needs a found blank line. With the blank line at
  // offset 100, reading goes on until 100 + 4 + 64 = 168 bytes are there.
  while (head.find("\r\n\r\n") == std::string::npos ||
         head.size() - head.find("\r\n\r\n") - 4 < kSmallBody) {
    const long received = ReceiveOnce(socket.fd(), room, sizeof room);
    if (received <= 0) return std::nullopt;
    head.append(room, static_cast<std::size_t>(received));
  }
  return took;
}

}  // namespace

bool ParseFirstByteWay(const std::string& text, FirstByteWay& way) {
  way.name = text;
  if (text == "direct") {
    way.kind = FirstByteWay::Kind::kDirect;
    return true;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view kind = std::string_view(text).substr(0, colon);
  if (kind == "socks5") {
    way.kind = FirstByteWay::Kind::kSocks5;
  } else if (kind == "http") {
    way.kind = FirstByteWay::Kind::kHttpGet;
  } else if (kind == "connect") {
    way.kind = FirstByteWay::Kind::kHttpConnect;
  } else {
    return false;
  }
  // Parsed as a wider type so that 70000 is seen and refused instead of being cut to 16 bits. For
  // "socks5:1080" the digits start at offset 7; an empty port, trailing characters and 0 are
  // refused as well.
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, port);
  if (error != std::errc() || stop != end || port == 0 || port > 65535) return false;
  way.proxy_port = static_cast<std::uint16_t>(port);
  return true;
}

int RunFirstByte(std::uint16_t origin_port, int count, int gap_ms,
                 const std::vector<FirstByteWay>& ways) {
  std::vector<std::string> lines;
  // Ways that share a proxy port (HTTP GET and CONNECT) share its pause after each accept,
  // so the gap is kept per port, not per way.
  std::map<std::uint16_t, Clock::time_point> last_on_port;
  for (const FirstByteWay& way : ways) lines.push_back(way.name);
  // Taking one sample per way in each round spreads slow changes in the machine's load over the
  // ways, instead of putting them all on one.
  for (int round = 0; round < count; ++round) {
    for (std::size_t i = 0; i < ways.size(); ++i) {
      // Direct ways parsed from text keep proxy port 0, so they share one entry here and wait for
      // each other too.
      const auto last = last_on_port.find(ways[i].proxy_port);
      if (last != last_on_port.end()) {
        std::this_thread::sleep_until(last->second + std::chrono::milliseconds(gap_ms));
      }
      // Noted before the request, so the gap runs from start to start: with a gap of 50 ms, a
      // request that took 20 ms is followed by about 30 ms of sleep, and one that took 60 ms by
      // none.
      last_on_port[ways[i].proxy_port] = Clock::now();
      const std::optional<double> took = TimeOne(ways[i], origin_port);
      char sample[32];
      if (took) {
        std::snprintf(sample, sizeof sample, " %.3f", *took);
      } else {
        std::snprintf(sample, sizeof sample, " failed");
      }
      lines[i] += sample;
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace halyard
