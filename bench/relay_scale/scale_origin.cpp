#include "bench/relay_scale/scale_origin.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/net.h"
#include "platform/open_file_limit.h"

namespace halyard {

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 64\r\nConnection: keep-alive\r\n\r\n"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Counts the request heads in what arrived, keeping the last bytes of the stream so that a
// "\r\n\r\n" cut between two receives is still found.
int CountHeads(std::string& tail, const char* data, std::size_t length) {
  tail.append(data, length);
  int heads = 0;
  for (std::size_t at; (at = tail.find("\r\n\r\n")) != std::string::npos;) {
    ++heads;
    tail.erase(0, at + 4);
  }
  if (tail.size() > 3) tail.erase(0, tail.size() - 3);
  return heads;
}

}  // namespace

int RunScaleOrigin(std::uint16_t port) {
  RaiseOpenFileLimit();
  int error = 0;
  Socket listening = ListenTcp(*TextToIpv4("127.0.0.1"), port, 4096, &error);
  if (!listening) {
    std::fprintf(stderr, "origin: cannot listen on port %u (error %d)\n", port, error);
    return 1;
  }
  SetBlocking(listening.fd(), false);  // accepts are taken until none is left
  Socket poller(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listening.fd();
  ::epoll_ctl(poller.fd(), EPOLL_CTL_ADD, listening.fd(), &event);
  struct Connection {
    Socket socket;
    std::string tail;
  };
  std::unordered_map<int, Connection> connections;
  epoll_event ready[256];
  char buffer[16384];
  for (;;) {
    const int count = ::epoll_wait(poller.fd(), ready, 256, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listening.fd()) {
        for (;;) {
          Socket accepted(
              ::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (!accepted) break;
          epoll_event add{};
          add.events = EPOLLIN;
          add.data.fd = accepted.fd();
          ::epoll_ctl(poller.fd(), EPOLL_CTL_ADD, accepted.fd(), &add);
          const int key = accepted.fd();
          connections[key] = Connection{std::move(accepted), {}};
        }
        continue;
      }
      auto found = connections.find(fd);
      if (found == connections.end()) continue;
      const long got = ReceiveOnce(fd, buffer, sizeof(buffer));
      if (got <= 0) {
        if (got < 0 && LastSocketError() == EAGAIN) continue;
        connections.erase(found);  // closing the descriptor takes it out of the epoll set
        continue;
      }
      // Answers are small: a loopback socket's buffer always has room for them.
      for (int heads = CountHeads(found->second.tail, buffer, static_cast<std::size_t>(got));
           heads > 0; --heads) {
        SendAll(fd, kAnswer.data(), kAnswer.size());
      }
    }
  }
}

}  // namespace halyard
