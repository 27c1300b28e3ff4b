#include "server/relays/destination_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/net.h"
#include "server/relays/destination_policy.h"

namespace halyard {

using Clock = std::chrono::steady_clock;

DestinationError DestinationErrorOf(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
      return DestinationError::kConnectionRefused;
    case ENETUNREACH:
      return DestinationError::kNetworkUnreachable;
    case EHOSTUNREACH:
      return DestinationError::kHostUnreachable;
    case ETIMEDOUT:
      return DestinationError::kTimedOut;
    default:
      return DestinationError::kFailed;
  }
}

namespace {

int PollMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// One non-blocking connect, waited for until `deadline` or a hang-up on `watch_fd`.
ConnectedDestination ConnectOne(const SocketAddress& address, Clock::time_point deadline,
                                int watch_fd) {
  ConnectedDestination result;
  Socket socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    result.error = DestinationError::kFailed;
    return result;
  }
  if (::connect(socket.fd(), address.get(), address.size) != 0) {
    if (errno != EINPROGRESS) {
      result.error = DestinationErrorOf(errno);
      return result;
    }
    for (;;) {
      pollfd entries[2] = {{socket.fd(), POLLOUT, 0}, {watch_fd, 0, 0}};
      int ready = ::poll(entries, 2, PollMilliseconds(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        result.error = DestinationError::kFailed;
        return result;
      }
      if (entries[1].revents != 0) {
        result.error = DestinationError::kStopped;
        return result;
      }
      if (entries[0].revents != 0) break;
      if (Clock::now() >= deadline) {
        result.error = DestinationError::kTimedOut;
        return result;
      }
    }
    int error_number = 0;
    socklen_t size = sizeof(error_number);
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error_number, &size) != 0) {
      error_number = errno;
    }
    if (error_number != 0) {
      result.error = DestinationErrorOf(error_number);
      return result;
    }
  }
  SetNoDelay(socket.fd(), true);
  result.socket = std::move(socket);
  return result;
}

}  // namespace

ResolvedDestination AllowedDestinations(const std::vector<SocketAddress>& candidates,
                                        bool allow_private) {
  ResolvedDestination result;
  bool any_refused = false;
  for (const SocketAddress& address : candidates) {
    if (DestinationAllowed(address.get(), allow_private)) {
      result.addresses.push_back(address);
    } else {
      any_refused = true;
    }
  }
  if (result.addresses.empty()) {
    result.error = any_refused ? DestinationError::kRefused : DestinationError::kNotFound;
  }
  return result;
}

ResolvedDestination ResolveDestination(const Destination& destination, int socket_type,
                                       bool allow_private) {
  if (destination.address) return AllowedDestinations({*destination.address}, allow_private);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socket_type;
  addrinfo* found = nullptr;
  if (::getaddrinfo(destination.name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    ResolvedDestination result;
    result.error = DestinationError::kNotFound;
    return result;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<SocketAddress> candidates;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::optional<SocketAddress> address = SocketAddress::From(entry->ai_addr, entry->ai_addrlen);
    if (!address) continue;
    address->set_port(destination.port);
    candidates.push_back(*address);
  }
  return AllowedDestinations(candidates, allow_private);
}

ConnectedDestination ConnectDestination(const Destination& destination, bool allow_private,
                                        std::chrono::milliseconds timeout, int watch_fd) {
  const Clock::time_point deadline = Clock::now() + timeout;
  ResolvedDestination resolved = ResolveDestination(destination, SOCK_STREAM, allow_private);
  ConnectedDestination result;
  result.error = resolved.error;
  for (const SocketAddress& address : resolved.addresses) {
    result = ConnectOne(address, deadline, watch_fd);
    if (result.socket || result.error == DestinationError::kStopped ||
        result.error == DestinationError::kTimedOut) {
      break;
    }
  }
  return result;
}

}  // namespace halyard
