#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace halyard {

// IPv4 helpers on POSIX sockets. Addresses are in network byte order, ports in host order.
// Sends never raise SIGPIPE: a peer that went away is an error result.

// Sends the whole buffer, looping over partial sends. Returns `length`, or the result (<= 0)
// of the send that failed; errno is left as that send set it.
long SendAll(int fd, const void* data, std::size_t length);
// One send; an interrupted call is repeated.
long SendOnce(int fd, const void* data, std::size_t length);
// One receive; an interrupted call is repeated.
long ReceiveOnce(int fd, void* data, std::size_t length);
// The error number of the last failing call on this thread.
int LastSocketError();

bool SetReuseAddress(int fd, bool on);
bool SetLinger(int fd, bool on, int seconds);
bool SetNoDelay(int fd, bool on);
bool SetBlocking(int fd, bool on);

// A TCP socket bound to `ipv4_net`:`port` with address reuse on, listening. On failure the
// result is empty and `*error` (when given) holds the error number; on success it is 0.
Socket ListenTcp(std::uint32_t ipv4_net, std::uint16_t port, int backlog, int* error);

// The socket address of `ipv4_net`:`port`.
sockaddr_in Ipv4SocketAddress(std::uint32_t ipv4_net, std::uint16_t port);

// Closes `socket` and leaves errno as the failure before it set it, for the caller to report.
void CloseKeepingError(Socket& socket);

std::string Ipv4ToText(std::uint32_t ipv4_net);
// Strict dotted-quad form ("a.b.c.d"); anything else gives nothing.
std::optional<std::uint32_t> TextToIpv4(std::string_view dotted);

// The first IPv4 address the local host name resolves to; 127.0.0.1 when there is none.
std::uint32_t LocalHostAddress();

}  // namespace halyard
