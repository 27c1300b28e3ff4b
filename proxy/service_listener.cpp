#include "proxy/service_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/net.h"
#include "proxy/accept_bucket.h"
#include "proxy/connection_places.h"
#include "proxy/http_proxy_service.h"
#include "proxy/listening_socket.h"
#include "proxy/peer_check.h"
#include "proxy/run_log.h"
#include "proxy/socks_service.h"

namespace halyard {

namespace {

using std::chrono::milliseconds;

// The sustained rate of new connections of each port; a burst as large as the account's
// limit passes at once (AcceptBucket).
constexpr std::uint32_t kHttpAcceptsPerSecond = 100;
constexpr std::uint32_t kSocksAcceptsPerSecond = 8;
// The pause after a failed accept.
constexpr milliseconds kAcceptFailedPause{10};

}  // namespace

std::unique_ptr<Service> MakeService(ServiceKind kind, std::uint32_t host_address) {
  switch (kind) {
    case ServiceKind::kHttpProxy:
      return std::make_unique<HttpProxyService>();
    case ServiceKind::kSocks:
      return std::make_unique<SocksService>(host_address);
  }
  return nullptr;
}

ServiceListener::ServiceListener(const TunnelSession& session, std::string local_ip)
    : session_(session), local_ip_(std::move(local_ip)) {}

ServiceListener::~ServiceListener() {
  Stop();
  std::lock_guard hold(control_);
  JoinAcceptThread();
  JoinAllConnections();
}

void ServiceListener::SetLocalIp(std::string local_ip) {
  std::lock_guard hold(control_);
  local_ip_ = std::move(local_ip);
}

void ServiceListener::SetRouteHooks(std::shared_ptr<const RouteHooks> hooks) {
  std::lock_guard hold(route_mutex_);
  route_ = std::move(hooks);
}

std::shared_ptr<const RouteHooks> ServiceListener::CurrentRoute() const {
  std::lock_guard hold(route_mutex_);
  return route_;
}

bool ServiceListener::Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) {
  if (port == 0) return true;  // this protocol is switched off
  return Listen(kind, port, owner);
}

bool ServiceListener::StartOnAnyPort(ServiceKind kind, EventTarget* owner) {
  return Listen(kind, 0, owner);
}

bool ServiceListener::Listen(ServiceKind kind, std::uint16_t port, EventTarget* owner) {
  std::lock_guard hold(control_);
  if (accept_thread_.joinable() && !stop_.IsSet()) Stop();  // a run still going ends first
  // Once stopped, the accept thread of the run before ends at once.
  JoinAcceptThread();

  Socket listening = MakeListeningSocket(local_ip_, port, owner);
  if (!listening) return false;  // the stop flag stays as it was
  const int listening_fd = listening.fd();
  bound_port_.store(LocalPortOf(listening_fd), std::memory_order_release);
  {
    std::lock_guard hold_listening(listening_mutex_);
    listening_ = std::move(listening);
  }
  stop_.Clear();
  try {
    accept_thread_ =
        std::thread(&ServiceListener::AcceptLoop, this, listening_fd, kind, owner, local_ip_);
  } catch (const std::system_error&) {
    stop_.Set();
    std::lock_guard hold_listening(listening_mutex_);
    listening_.Close();
    return false;
  }
  return true;
}

void ServiceListener::Stop() {
  if (!stop_.Set()) return;
  // Every blocked wait, receive, send and accept of the listener fails at once; each socket's
  // owner closes it. The applications' connections are reset: what they were sent so far is
  // not a whole answer, and a clean end would say it is.
  client_sockets_.AbortAll();
  server_sockets_.ShutdownAll();
  GlobalConnectionPlaces().WakeAll();  // connections waiting for a place end too
  std::lock_guard hold(listening_mutex_);
  listening_.Shutdown();
}

std::size_t ServiceListener::RunningConnections() const {
  std::lock_guard hold(workers_mutex_);
  std::size_t running = 0;
  for (const Worker& worker : workers_) {
    if (!worker.finished.load(std::memory_order_acquire)) ++running;
  }
  return running;
}

void ServiceListener::AcceptLoop(int listening_fd, ServiceKind kind, EventTarget* owner,
                                 std::string local_ip) {
  AcceptBucket bucket(
      kind == ServiceKind::kHttpProxy ? kHttpAcceptsPerSecond : kSocksAcceptsPerSecond,
      AcceptBurstFor(session_.MaxConnections()));
  // Found once per run rather than per connection: resolving the host name may be slow.
  const std::uint32_t host_address = kind == ServiceKind::kSocks ? LocalHostAddress() : 0;

  while (!stop_.IsSet()) {
    JoinFinishedConnections();
    // The account's limit is not looked at here: a connection takes its place when it is
    // about to open its relay, and waits there for one.
    bucket.SetBurst(AcceptBurstFor(session_.MaxConnections()));
    const AcceptBucket::Clock::duration wait = bucket.TryTake();
    if (wait != AcceptBucket::Clock::duration::zero()) {
      stop_.PauseFor(std::chrono::ceil<milliseconds>(wait));
      continue;
    }
    sockaddr_in peer{};
    socklen_t peer_size = sizeof(peer);
    Socket accepted(
        ::accept4(listening_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC));
    if (!accepted) {
      stop_.PauseFor(kAcceptFailedPause);
      continue;
    }
    if (!IsLocalPeer(peer.sin_addr.s_addr, local_ip)) continue;  // closed at once, unreported

    std::unique_ptr<Service> service = MakeService(kind, host_address);
    if (!service) {
      PostLogLine(owner, "错误的服务名");
      break;
    }
    RunConnection(ConnectionContext{std::move(accepted), stop_, owner, std::move(service),
                                    client_sockets_, server_sockets_, RelayTarget::From(session_),
                                    local_ip, &session_, session_.MaxConnections(),
                                    CurrentRoute()});
  }
  std::lock_guard hold(listening_mutex_);
  listening_.Close();
}

void ServiceListener::RunConnection(ConnectionContext context) {
  std::lock_guard hold(workers_mutex_);
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread([&worker, context = std::move(context)]() mutable {
      context.service->HandleConnection(context);
      context.service.reset();
      context.socket.Close();
      worker.finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    workers_.pop_back();  // no thread: the connection is closed
  }
}

void ServiceListener::JoinAcceptThread() {
  if (accept_thread_.joinable()) accept_thread_.join();
}

void ServiceListener::JoinFinishedConnections() {
  std::lock_guard hold(workers_mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished.load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ServiceListener::JoinAllConnections() {
  std::list<Worker> all;
  {
    std::lock_guard hold(workers_mutex_);
    all.splice(all.end(), workers_);
  }
  for (Worker& worker : all) worker.thread.join();
}

}  // namespace halyard
