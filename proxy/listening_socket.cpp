/*
 * Opens the local TCP listening socket and reads back the port of a bound one. A failure up to the
 * bind reaches the owner as an event and the caller as an empty Socket. After a bind to port 0,
 * LocalPortOf can tell which port the system picked.
 */
#include "proxy/listening_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net.h"
#include "platform/service_event.h"
#include "proxy/run_log.h"

namespace halyard {

namespace {

constexpr int kListenBacklog = 100;

void PostError(EventTarget* owner, std::string text) {
  if (owner != nullptr) owner->PostEvent(event::ErrorMessage{std::move(text)});
}

}  // namespace

Socket MakeListeningSocket(const std::string& local_ip, std::uint16_t port, EventTarget* owner) {
  Socket listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Address reuse has to be set before the bind, or it does not count for it.
  if (!listening || !SetReuseAddress(listening.fd(), true)) {
    PostError(owner, "创建TCP套接字失败");
    return Socket{};
  }
  // A text that is no address cannot be bound, like an address of another machine.
  const auto address = TextToIpv4(local_ip);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = address.value_or(0);
  bound.sin_port = htons(port);
  // The missing address is tested first, so the 0 filled in for it, which would mean all
  // interfaces, never reaches bind.
  if (!address ||
      ::bind(listening.fd(), reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
    PostError(owner, FillIn("本地端口 %d 被其它程序占用!请关闭其它程序或修改本地端口",
                            {std::to_string(port)}));
    return Socket{};
  }
  ::listen(listening.fd(), kListenBacklog);  // its result is not looked at
  return listening;
}

std::uint16_t LocalPortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace halyard
