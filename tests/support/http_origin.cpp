/*
 * A small HTTP server on loopback for tests. One thread accepts connections and hands each to
 * connections_, where Serve reads one request, answers it and waits for the peer's end. A GET of
 * /bytes/<size>/<variant> returns pattern bytes, a POST to /echo returns its own body, and other
 * requests that parse get a 404. Waits last at most 100 ms at a time, so that stopping_ is noticed
 * soon by the accept loop and by every transfer.
 */
#include "support/http_origin.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/body_pattern.h"
#include "support/loopback.h"

namespace halyard::test {

using namespace std::chrono_literals;

HttpOrigin::HttpOrigin() : listening_(BindLoopback(SOCK_STREAM)) {
  // Without a listening socket no thread is started, which is why the destructor asks whether it
  // is joinable.
  if (!listening_) return;
  port_ = LocalPort(listening_.fd());
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HttpOrigin::~HttpOrigin() {
  stopping_ = true;
  // The accept thread is joined first: after that no new connection can be added while JoinAll()
  // waits for the rest.
  if (accept_thread_.joinable()) accept_thread_.join();
  connections_.JoinAll();
}

void HttpOrigin::AcceptLoop() {
  while (!stopping_) {
    if (!WaitReady(listening_.fd(), POLLIN, 100ms)) continue;
    Socket peer(::accept4(listening_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    // Counted before the hand-over, so an accepted connection is never missing from active_ while
    // its task has yet to begin.
    ++active_;
    connections_.Run([this, peer = std::move(peer)]() mutable {
      Serve(peer);
      // Closed before the count drops, so a connection that no longer counts as active has its
      // socket closed too.
      peer.Close();
      --active_;
    });
  }
}

bool HttpOrigin::ReceiveSome(const Socket& peer, std::string& into) {
  // The limit is on silence: the call returns with the first bytes that arrive, and the next call
  // starts a new deadline.
  const auto deadline = std::chrono::steady_clock::now() + kStall;
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    if (!WaitReady(peer.fd(), POLLIN, 100ms)) continue;
    char buffer[1 << 16];
    const ssize_t count = ::recv(peer.fd(), buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
  return false;
}

bool HttpOrigin::SendAllOf(const Socket& peer, const std::uint8_t* data, std::size_t length) {
  auto deadline = std::chrono::steady_clock::now() + kStall;
  while (length > 0) {
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) return false;
    if (!WaitReady(peer.fd(), POLLOUT, 100ms)) continue;
    // POLLOUT promises room for some bytes, not for all of them. Without MSG_DONTWAIT a large send
    // could block past both stopping_ and the deadline.
    const ssize_t count = ::send(peer.fd(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (count <= 0) return false;
    data += count;
    length -= static_cast<std::size_t>(count);
    // Progress renews the deadline, so a slow reader is served to the end and only one that takes
    // nothing for kStall is dropped.
    deadline = std::chrono::steady_clock::now() + kStall;
  }
  return true;
}

bool HttpOrigin::SendText(const Socket& peer, std::string_view text) {
  return SendAllOf(peer, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string HttpOrigin::Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::uint64_t> HttpOrigin::ContentLength(const std::string& lower_header) {
  // Expects a header already in lower case. The leading line break ties the match to the start of
  // a header line, so a longer name ending in "content-length" does not match.
  const std::size_t at = lower_header.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  // 17 is the length of the searched text, two for the line break and 15 for the name with its
  // colon; stoull skips the space that follows.
  return std::stoull(lower_header.substr(at + 17));
}

void HttpOrigin::Serve(const Socket& peer) {
  std::string received;
  std::size_t header_end;
  while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > 16384 || !ReceiveSome(peer, received)) return;
  }
  // The +2 keeps the line break of the last header line. Bytes after the blank line may have come
  // in the same read and already belong to the body.
  const std::string header = Lower(received.substr(0, header_end + 2));
  std::string body = received.substr(header_end + 4);

  std::string target = header.substr(0, header.find("\r\n"));  // "get /bytes/... http/1.1"
  const std::size_t space = target.find(' ');
  if (space == std::string::npos) return;
  const std::string method = target.substr(0, space);
  // For "get /bytes/10/2 http/1.1" the spaces are at 3 and 15, so 11 characters from position 4
  // are taken: "/bytes/10/2".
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
    // A client that sent this header may hold its body back until it gets the interim answer, so
    // that must go out before the body is awaited.
    if (header.find("\r\nexpect: 100-continue") != std::string::npos &&
        !SendText(peer, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    while (body.size() < *length) {
      if (!ReceiveSome(peer, body)) return;
    }
    // Drops anything received past the announced length, so the echo matches its Content-Length.
    body.resize(*length);
    if (!SendText(peer,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Connection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n") ||
        !SendText(peer, body)) {
      return;
    }
  } else {
    SendText(peer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The 404 branch has returned already and is not counted. The half-close then marks the end of
  // the answer while this side can still read.
  ++served_;
  ::shutdown(peer.fd(), SHUT_WR);
  std::string rest;  // the peer's end, so that the close loses nothing it has not read
  while (ReceiveSome(peer, rest)) rest.clear();
}

void HttpOrigin::ServeBody(const Socket& peer, int variant, std::uint64_t size) {
  if (!SendText(peer,
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Connection: close\r\nContent-Length: " +
                    std::to_string(size) + "\r\n\r\n")) {
    return;
  }
  std::vector<std::uint8_t> chunk(1 << 16);
  // A size of 100000 goes out as 65536 and then 34464 bytes. Each chunk is computed from its
  // position, so a large body never has to be in memory whole.
  for (std::uint64_t at = 0; at < size; at += chunk.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    BodyPattern::Get().Fill(variant, at, chunk.data(), count);
    if (!SendAllOf(peer, chunk.data(), count)) return;
  }
}

}  // namespace halyard::test
