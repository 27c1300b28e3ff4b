/*
 * Turns a host, or addresses already found for it, into one connected TCP socket that does not
 * involve the proxy server. Known addresses come first; without them the host is parsed as an
 * address or its name is looked up asynchronously, so that a stop or the deadline can end the
 * wait. The candidates are tried in order, and the first that connects stays in the caller's
 * served socket. Lookups that outlive their caller are parked in a list guarded by one mutex.
 */
#include "proxy/direct_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "http/destination_address.h"
#include "platform/net.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

// One asynchronous lookup (glibc's getaddrinfo_a). Its block must live until the lookup ends;
// one that could not be cancelled in time is kept among the unfinished and freed later.
struct Lookup {
  std::string name;
  addrinfo hints{};
  gaicb block{};
  // glibc leaves the result list to the caller to free; the pointer is null when the lookup gave
  // none.
  ~Lookup() {
    if (block.ar_result != nullptr) ::freeaddrinfo(block.ar_result);
  }
};

std::mutex unfinished_mutex;
std::vector<std::unique_ptr<Lookup>> unfinished;

// Runs at the start of each LookUpDirect, so parked blocks are freed by later lookups and need no
// thread of their own.
void ForgetFinishedLookups() {
  std::lock_guard lock(unfinished_mutex);
  std::erase_if(unfinished, [](const std::unique_ptr<Lookup>& lookup) {
    return ::gai_error(&lookup->block) != EAI_INPROGRESS;
  });
}

// How often a lookup's wait looks at the stop flag.
constexpr std::chrono::milliseconds kLookupStopCheck{100};

}  // namespace

std::vector<SocketAddress> LookUpDirect(const std::string& name, std::uint16_t port,
                                        const StopSignal& stop) {
  using Clock = std::chrono::steady_clock;
  ForgetFinishedLookups();
  auto lookup = std::make_unique<Lookup>();
  lookup->name = name;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  // The block points into the Lookup itself, which is why that lives on the heap: moving the
  // unique_ptr later leaves these addresses unchanged.
  lookup->block.ar_name = lookup->name.c_str();
  lookup->block.ar_request = &lookup->hints;
  gaicb* blocks[1] = {&lookup->block};
  if (::getaddrinfo_a(GAI_NOWAIT, blocks, 1, nullptr) != 0) return {};
  const auto deadline = Clock::now() + CurrentTimings().direct_lookup_wait;
  while (::gai_error(&lookup->block) == EAI_INPROGRESS && !stop.IsSet()) {
    // With 250 ms left the waits are 100, 100 and 50 ms, after which nothing is left and the loop
    // ends.
    const auto left = std::min<Clock::duration>(deadline - Clock::now(), kLookupStopCheck);
    if (left <= Clock::duration::zero()) break;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000),
                        static_cast<long>(nanoseconds % 1'000'000'000)};
    ::gai_suspend(blocks, 1, &wait);
  }
  std::vector<SocketAddress> addresses;
  if (::gai_error(&lookup->block) == EAI_INPROGRESS) {
    // Any answer but EAI_CANCELED means that glibc may still write to the block or has just
    // finished with it. Either way it is parked, and a later call frees it once it is done.
    if (::gai_cancel(&lookup->block) != EAI_CANCELED) {
      std::lock_guard lock(unfinished_mutex);
      unfinished.push_back(std::move(lookup));
    }
    return addresses;
  }
  if (::gai_error(&lookup->block) != 0) return addresses;
  for (const addrinfo* entry = lookup->block.ar_result; entry != nullptr; entry = entry->ai_next) {
    if (std::optional<SocketAddress> address =
            SocketAddress::From(entry->ai_addr, entry->ai_addrlen)) {
      address->set_port(port);
      addresses.push_back(*address);
    }
  }
  return addresses;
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
  // A failed connect also makes the socket ready, so SO_ERROR has to tell whether it succeeded.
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
  // Entries of looked_up that are not literal addresses were skipped; when none is left, the host
  // decides as if the list had been empty.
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
  // A stop also makes the current connect fail, so it is checked first; else it would be reported
  // as an unreachable destination.
  if (stop.IsSet()) return Failure<DirectConnectError>{DirectConnectError::kStopped, "stopped"};
  return Failure<DirectConnectError>{DirectConnectError::kNotReached, "not reached"};
}

}  // namespace halyard
