/*
 * Copies bytes both ways between an accepted client and a target port, as a measure for other
 * relays. Serve connects to the target, then runs the same moving function twice, on a second
 * thread for the answers and on its own thread for the requests. When one direction ends it shuts
 * down its two half-connections, which lets the other end in its own time.
 */
#include "bench/e2e/plain_relay.h"

#include <fcntl.h>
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

// As Copy, with the bytes moved by the kernel from `from` into a pipe and on to `to`.
void Splice(int from, int to) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    // The pipe's read end is ends[0] and its write end ends[1]; the Socket objects own both
    // descriptors from here on.
    const Socket out(ends[0]);
    const Socket in(ends[1]);
    for (;;) {
      long moved = ::splice(from, nullptr, in.fd(), nullptr, kChunk, SPLICE_F_MOVE);
      if (moved <= 0) break;
      // The pipe is emptied before it is filled again. If 65536 bytes went in and 40000 came out,
      // the next pass asks for the remaining 25536.
      while (moved > 0) {
        const long passed = ::splice(out.fd(), nullptr, to, nullptr,
                                     static_cast<std::size_t>(moved), SPLICE_F_MOVE);
        if (passed <= 0) break;
        moved -= passed;
      }
      if (moved > 0) break;
    }
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

void Serve(Socket client, std::uint16_t target_port, bool splice) {
  Socket target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), target_port);
  if (!target ||
      ::connect(target.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  SetNoDelay(client.fd(), true);
  SetNoDelay(target.fd(), true);
  const auto move = splice ? Splice : Copy;
  // Declared after `target`, so it is joined before that socket is closed; neither direction loses
  // its descriptors while it runs.
  std::jthread back(move, target.fd(), client.fd());
  move(client.fd(), target.fd());
}

}  // namespace

int RunPlainRelay(std::uint16_t port, std::uint16_t target_port, bool splice) {
  return ServeLoopback(port, "relay", [target_port, splice](Socket client) {
    Serve(std::move(client), target_port, splice);
  });
}

}  // namespace halyard
