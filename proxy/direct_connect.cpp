#include "proxy/direct_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "http/destination_address.h"
#include "platform/net.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

// A lookup that has not answered by the wait is left to finish on its own thread: getaddrinfo
// cannot be cancelled. The thread holds only the shared answer, never the connection.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::vector<SocketAddress> addresses;
};

}  // namespace

std::vector<SocketAddress> LookUpDirect(const std::string& name, std::uint16_t port,
                                        const StopSignal& stop) {
  const std::chrono::milliseconds wait = CurrentTimings().direct_lookup_wait;
  auto pending = std::make_shared<PendingLookup>();
  std::thread([pending, name, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<SocketAddress> addresses;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
      for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (std::optional<SocketAddress> address =
                SocketAddress::From(entry->ai_addr, entry->ai_addrlen)) {
          address->set_port(port);
          addresses.push_back(*address);
        }
      }
      ::freeaddrinfo(found);
    }
    std::lock_guard lock(pending->mutex);
    pending->addresses = std::move(addresses);
    pending->done = true;
    pending->done_signal.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  pending->done_signal.wait_for(lock, wait, [&] { return pending->done || stop.IsSet(); });
  return pending->done ? pending->addresses : std::vector<SocketAddress>();
}

namespace {

// Connects `socket` (non-blocking) within `wait`; a stop shuts it down, which ends the poll.
bool ConnectWithin(const Socket& socket, const SocketAddress& address,
                   std::chrono::milliseconds wait) {
  if (::connect(socket.fd(), address.get(), address.size) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{socket.fd(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

Result<bool, DirectConnectError> ConnectDirect(std::string_view host, std::uint16_t port,
                                               const std::vector<std::string>& looked_up,
                                               ServedSocket& served, SocketSet& sockets,
                                               const StopSignal& stop) {
  const Timings timings = CurrentTimings();
  std::vector<SocketAddress> addresses;
  for (const std::string& text : looked_up) {
    std::optional<Destination> literal = DestinationFromHost(text, port);
    if (literal && literal->address) addresses.push_back(*literal->address);
  }
  if (addresses.empty()) {
    std::optional<Destination> destination = DestinationFromHost(host, port);
    if (!destination) return Failure<DirectConnectError>{DirectConnectError::kBadHost, "bad host"};
    if (destination->address) {
      addresses.push_back(*destination->address);
    } else {
      addresses = LookUpDirect(destination->name, port, stop);
      if (addresses.empty()) {
        return Failure<DirectConnectError>{DirectConnectError::kNoAddress, "no address"};
      }
    }
  }
  for (const SocketAddress& address : addresses) {
    if (stop.IsSet()) break;
    Socket socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) continue;
    served.Serve(std::move(socket), sockets, stop);
    if (ConnectWithin(served.socket(), address, timings.direct_connect_wait) &&
        SetBlocking(served.fd(), true)) {
      return true;
    }
    served.Close();
  }
  if (stop.IsSet()) return Failure<DirectConnectError>{DirectConnectError::kStopped, "stopped"};
  return Failure<DirectConnectError>{DirectConnectError::kNotReached, "not reached"};
}

}  // namespace halyard
