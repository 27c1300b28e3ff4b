/*
 * Listens on an IPv4 address and serves each accepted connection on a thread of its own. Start
 * sets up the listener and launches AcceptLoop, which passes sockets to Serve; Serve applies the
 * connection limit and the pending gate, then starts the handler's thread. Threads that have
 * finished are joined when a later connection arrives, the rest by Stop. mutex_ guards the
 * connection list.
 */
#include "server/tcp_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/net.h"

namespace halyard {

namespace {
constexpr int kBacklog = 128;
constexpr std::chrono::milliseconds kAcceptPause{100};  // after running out of descriptors
constexpr std::chrono::hours kLongWait{1};
}  // namespace

bool TcpAcceptor::Start(std::uint32_t ipv4_net, std::uint16_t port, Handler handler,
                        std::string& error) {
  if (accept_thread_.joinable()) {
    error = "already listening";
    return false;
  }
  if (!wake_.valid()) {
    error = "no descriptor left for the stop signal";
    return false;
  }
  int listen_error = 0;
  Socket listener = ListenTcp(ipv4_net, port, kBacklog, &listen_error);
  if (!listener) {
    error = "cannot listen on " + Ipv4ToText(ipv4_net) + ":" + std::to_string(port) + ": " +
            std::strerror(listen_error);
    return false;
  }
  sockaddr_in bound{};
  socklen_t bound_size = sizeof(bound);
  // The bound address is read back because port 0 lets the kernel choose one. The listener is made
  // non-blocking so that accept4 cannot hang, out of reach of the stop signal, when a client has
  // gone between the wait and the call.
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0 ||
      !SetBlocking(listener.fd(), false)) {
    error = std::string("cannot set up the listening socket: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(bound.sin_port);
  listener_ = std::move(listener);
  handler_ = std::move(handler);
  // The flag and the signal that Stop() raised are reset before the thread starts, or a restarted
  // acceptor could take the last stop for its own.
  stopping_ = false;
  wake_.Clear();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpAcceptor::AcceptLoop() {
  while (!stopping_) {
    InputWait wait = WaitForInputOrWake(listener_.fd(), wake_, kLongWait);
    if (stopping_ || wait == InputWait::kError) return;
    if (wait != InputWait::kInput) continue;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof(peer);
    int fd =
        ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Waits on wake_ in place of the listener, which stays readable while a connection is
        // pending and would make the loop spin.
        WaitForInputOrWake(wake_.fd(), wake_, kAcceptPause);  // wakes early only for a stop
      }
      continue;
    }
    Serve(Socket(fd), peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0);
  }
}

void TcpAcceptor::Serve(Socket socket, std::uint32_t peer) {
  std::lock_guard lock(mutex_);
  // Done before the limit is checked, so connections already marked done do not count against it.
  JoinFinished();
  auto refuse = [&](LimitHit hit) {
    if (log_ != nullptr) log_->Report(hit, peer);
  };  // returning closes the socket
  if (connections_.size() >= max_connections_) return refuse(LimitHit::kConnections);
  AcceptedConnection accepted{peer, std::chrono::steady_clock::now(), {}};
  if (gate_ != nullptr) {
    PendingGate::Admission admission = gate_->Admit(peer);
    if (!admission.ticket) {
      return refuse(admission.refusal == PendingRefusal::kPerSource ? LimitHit::kPendingPerSource
                                                                    : LimitHit::kPendingInAll);
    }
    accepted.pending = std::move(*admission.ticket);
  }
  SetNoDelay(socket.fd(), true);
  Connection connection;
  connection.socket = std::make_shared<SharedSocket>();
  connection.socket->Attach(std::move(socket));
  connection.done = std::make_shared<std::atomic<bool>>(false);
  try {
    connection.thread =
        std::thread([handler = handler_, socket = connection.socket, done = connection.done,
                     accepted = std::move(accepted)]() mutable {
          // The handler must not let an exception out, as that would end the process through
          // std::terminate.
          handler(*socket, accepted);
          accepted.pending.Release();
          socket->Close();
          // Set last, so the join in JoinFinished, made while mutex_ is held, has next to nothing
          // left to wait for.
          done->store(true, std::memory_order_release);
        });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the connection is closed
  }
  connections_.push_back(std::move(connection));
}

void TcpAcceptor::JoinFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpAcceptor::Stop() {
  if (!accept_thread_.joinable()) return;
  stopping_ = true;
  wake_.Notify();
  // Once this thread is gone nothing adds to connections_, so the swap below takes all that
  // remain.
  accept_thread_.join();
  listener_.Close();

  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Every socket is closed before the first join, so the handlers can wind down side by side.
  for (Connection& connection : connections) connection.socket->Close();
  for (Connection& connection : connections) connection.thread.join();
}

}  // namespace halyard
