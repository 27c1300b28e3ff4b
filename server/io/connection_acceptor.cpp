/*
 * Opens a listening port and turns each accepted connection into a coroutine on a pool thread.
 * Start spawns AcceptLoop on the pool's first context; the loop assigns each new socket to the
 * next context and passes it to Serve, which applies the limits and spawns the handler there.
 * Limits must be set before Start, and the acceptor object must outlive its loop, which uses its
 * members.
 */
#include "server/io/connection_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/net.h"

namespace halyard {

namespace {

using asio::ip::tcp;
constexpr int kBacklog = 512;
constexpr std::chrono::milliseconds kAcceptPause{100};  // after running out of descriptors
// Connections taken from the backlog at once: a loop busy with relays comes back to the
// acceptor seldom, and one connection per turn would leave the rest waiting for seconds.
constexpr int kAcceptBurst = 128;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

bool ConnectionAcceptor::Start(IoPool& pool, std::uint32_t ipv4_net, std::uint16_t port,
                               Handler handler, std::string& error) {
  int listen_error = 0;
  Socket listener = ListenTcp(ipv4_net, port, kBacklog, &listen_error);
  if (!listener) {
    error = "cannot listen on " + Ipv4ToText(ipv4_net) + ":" + std::to_string(port) + ": " +
            std::strerror(listen_error);
    return false;
  }
  // Asks the system for the bound address, because with port 0 the real port is known only now.
  sockaddr_in bound{};
  socklen_t bound_size = sizeof(bound);
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    error = std::string("cannot set up the listening socket: ") + std::strerror(errno);
    return false;
  }
  asio::error_code assign_error;
  tcp::acceptor acceptor(pool.First());
  acceptor.assign(tcp::v4(), listener.fd(), assign_error);
  if (assign_error) {
    error = "cannot set up the listening socket: " + assign_error.message();
    return false;
  }
  // Ownership moves only after assign has succeeded; without this both objects would hold the same
  // descriptor.
  listener.Release();                         // the acceptor owns it now
  acceptor.non_blocking(true, assign_error);  // the burst's accepts must not wait
  if (assign_error) {
    error = "cannot set up the listening socket: " + assign_error.message();
    return false;
  }
  // These are set before the spawn, since the loop may start on its own thread at once and reads
  // the pool and handler.
  port_ = ntohs(bound.sin_port);
  pool_ = &pool;
  handler_ = std::move(handler);
  asio::co_spawn(pool.First(), AcceptLoop(std::move(acceptor)), asio::detached);
  return true;
}

asio::awaitable<void> ConnectionAcceptor::AcceptLoop(tcp::acceptor acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    // The socket is tied to the next context here, which decides the thread its handler runs on.
    auto [error, socket] = co_await acceptor.async_accept(pool_->Next(), kNoThrow);
    if (!error) {
      Serve(std::move(socket));
      // Starts at 1 for the connection just awaited, so one round takes at most 128.
      for (int more = 1; more < kAcceptBurst; ++more) {
        asio::error_code burst_error;
        tcp::socket next = acceptor.accept(pool_->Next(), burst_error);
        if (burst_error) break;  // none left, or the next wait reports why
        Serve(std::move(next));
      }
      continue;
    }
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory || error.value() == ENFILE) {
      // When descriptors or memory run out, the connection stays in the backlog and the next
      // accept would fail at once; the pause keeps the loop from spinning. Other errors are
      // retried directly.
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kNoThrow);
    }
  }
}

void ConnectionAcceptor::Serve(tcp::socket socket) {
  asio::error_code error;
  tcp::endpoint remote = socket.remote_endpoint(error);
  if (error) return;  // gone already
  const std::uint32_t peer =
      remote.address().is_v4() ? htonl(remote.address().to_v4().to_uint()) : 0;
  auto refuse = [&](LimitHit hit) {
    if (log_ != nullptr) log_->Report(hit, peer);
  };  // returning closes the socket
  // Serve is called only from the accept loop, one connection at a time, so no other accept comes
  // between this check and the counting below. At a limit of 1024, the connection that finds 1024
  // open is refused.
  if (open_->load(std::memory_order_relaxed) >= max_connections_) {
    return refuse(LimitHit::kConnections);
  }
  AcceptedConnection accepted{peer, std::chrono::steady_clock::now(), {}, {}};
  if (gate_ != nullptr) {
    PendingGate::Admission admission = gate_->Admit(peer);
    if (!admission.ticket) {
      return refuse(admission.refusal == PendingRefusal::kPerSource ? LimitHit::kPendingPerSource
                                                                    : LimitHit::kPendingInAll);
    }
    // The ticket travels with the connection into its coroutine and is let go when that ends.
    accepted.pending = std::move(*admission.ticket);
  }
  accepted.counted = PortConnectionCount(open_);
  socket.set_option(tcp::no_delay(true), error);
  // Fetched before the call below, whose lambda moves the socket away.
  auto executor = socket.get_executor();
  asio::co_spawn(
      executor,
      [handler = handler_, socket = std::move(socket),
       accepted = std::move(accepted)]() mutable -> asio::awaitable<void> {
        // Built before it is awaited: gcc 12 mishandles temporaries inside co_await.
        asio::awaitable<void> served = handler(std::move(socket), std::move(accepted));
        co_await std::move(served);
      },
      asio::detached);
}

}  // namespace halyard
