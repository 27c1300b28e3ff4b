/*
 * Answers GET requests for a body of a chosen size, so that the network path is measured and not
 * the making of data. ServeConnection runs once per accepted connection: it collects bytes until a
 * request head is complete, has ParseHead read the size and the keep-alive wish from it, then
 * sends a head and the body. Bodies come from one block shared by the connection threads, which is
 * not changed after it is built. Unknown targets get a 404 with an empty body.
 */
#include "bench/e2e/http_origin.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/e2e/loopback_server.h"
#include "platform/net.h"

namespace halyard {

namespace {

constexpr std::size_t kBodyBlock = 1 << 20;  // one send's worth of body
constexpr std::size_t kMaxRequestHead = 16 * 1024;

// A function-local static is built once, on first use, even when several connection threads arrive
// together; the later ones wait for it.
const std::vector<char>& BodyBlock() {
  static const std::vector<char> block = [] {
    std::vector<char> bytes(kBodyBlock);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
  }();
  return block;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

struct Request {
  std::uint64_t body_size = 0;
  bool found = false;
  bool close = false;
};

// "GET /bytes/N HTTP/1.1" or "GET http://host:port/bytes/N HTTP/1.1" and its header lines.
Request ParseHead(std::string_view head) {
  Request request;
  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  // Without two separate spaces there is no target between method and version; the request then
  // stays not found.
  if (first_space == std::string_view::npos || last_space <= first_space) return request;
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  if (target.starts_with("http://")) {
    const std::size_t path = target.find('/', 7);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  constexpr std::string_view kBytes = "/bytes/";
  if (target.starts_with(kBytes)) {
    target.remove_prefix(kBytes.size());
    const auto [end, error] =
        std::from_chars(target.data(), target.data() + target.size(), request.body_size);
    // The number must fill the rest of the target: "/bytes/64" is found, while "/bytes/",
    // "/bytes/64x" and a value beyond 64 bits are not.
    request.found = error == std::errc() && end == target.data() + target.size();
  }
  // HTTP/1.0 closes by default; a Connection header further down can still change this.
  request.close = line.ends_with("HTTP/1.0");
  std::size_t at = line_end;
  // `at` stands on the line break before the next header. The caller leaves the last header's line
  // break in `head`, so the walk ends when nothing follows it.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    std::string_view header = head.substr(at + 2, next - at - 2);
    if (StartsWithNoCase(header, "connection:") || StartsWithNoCase(header, "proxy-connection:")) {
      const std::string_view value = header.substr(header.find(':') + 1);
      if (value.find("close") != std::string_view::npos) request.close = true;
      if (value.find("keep-alive") != std::string_view::npos) request.close = false;
    }
    at = next;
  }
  return request;
}

bool SendBody(int fd, std::uint64_t size) {
  const std::vector<char>& block = BodyBlock();
  while (size > 0) {
    // A body of 2.5 MiB goes out as two full blocks and one of half a MiB, each starting again at
    // the first letter.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
    if (SendAll(fd, block.data(), piece) != static_cast<long>(piece)) return false;
    size -= piece;
  }
  return true;
}

void ServeConnection(Socket connection) {
  const int fd = connection.fd();
  SetNoDelay(fd, true);
  // Kept across requests: bytes received beyond one head are the start of the next, and must not
  // be lost.
  std::string pending;
  std::vector<char> room(kMaxRequestHead);
  for (;;) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxRequestHead) return;
      const long received = ReceiveOnce(fd, room.data(), room.size());
      if (received <= 0) return;
      pending.append(room.data(), static_cast<std::size_t>(received));
    }
    const Request request = ParseHead(std::string_view(pending).substr(0, head_end + 2));
    pending.erase(0, head_end + 4);  // no request of the benchmark carries a body
    const std::uint64_t size = request.found ? request.body_size : 0;
    char head[256];
    const int head_size = std::snprintf(
        head, sizeof head,
        "HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\nContent-Length: %llu\r\n%s\r\n",
        request.found ? "200 OK" : "404 Not Found", static_cast<unsigned long long>(size),
        request.close ? "Connection: close\r\n" : "");
    if (SendAll(fd, head, static_cast<std::size_t>(head_size)) != head_size) return;
    // A body cut short leaves the client waiting for the announced length, so the connection
    // cannot be used again and is closed by returning.
    if (!SendBody(fd, size) || request.close) return;
  }
}

}  // namespace

int RunHttpOrigin(std::uint16_t port) { return ServeLoopback(port, "origin", ServeConnection); }

}  // namespace halyard
