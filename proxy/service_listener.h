#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_target.h"
#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/service.h"
#include "proxy/socket_set.h"
#include "proxy/stop_signal.h"
#include "proxy/tunnel_session.h"
#include "tunnel/running_listener.h"

namespace halyard {

// A new service of `kind`; none for a value outside the enum. `host_address` is this machine's
// address, for the SOCKS5 replies.
std::unique_ptr<Service> MakeService(ServiceKind kind, std::uint32_t host_address);

// One local listening service (the HTTP proxy port or the SOCKS5 port), started once per
// login session. It accepts local peers at a bounded rate that lets a burst through and runs
// each connection on a thread of its own. Stop wakes every thread of the listener at once;
// each ends by itself. The listener owns its threads: none outlives it.
class ServiceListener final : public RunningListener {
 public:
  // `session` must outlive the listener; it is read from the listener's threads.
  // `local_ip` (dotted) is the address the listener binds to and the local peer address.
  explicit ServiceListener(const TunnelSession& session, std::string local_ip = "127.0.0.1");
  // Stops and waits for every thread of the listener.
  ~ServiceListener() override;
  ServiceListener(const ServiceListener&) = delete;
  ServiceListener& operator=(const ServiceListener&) = delete;

  // Takes effect at the next Start.
  void SetLocalIp(std::string local_ip);
  // The routing engine's hooks for the connections; none (the default): every connection goes
  // through the tunnel. Takes effect at the next accepted connection, also while running: a
  // connection keeps the hooks it was accepted with.
  void SetRouteHooks(std::shared_ptr<const RouteHooks> hooks);

  // Listens on `port` and starts accepting; false when the socket could not be made (the
  // reason went to `owner` as an ErrorMessage event). Port 0 means the protocol is switched off:
  // nothing starts and the result is true. `owner` receives the events of the listener and
  // its connections and must outlive the listener.
  bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner);
  // As Start, on a port the system picks (see BoundPort).
  bool StartOnAnyPort(ServiceKind kind, EventTarget* owner);

  // Returns at once; the threads end by themselves. Only the first call after a Start acts.
  void Stop() override;
  bool IsStopped() const override { return stop_.IsSet(); }

  // The port of the latest successful Start; 0 before.
  std::uint16_t BoundPort() const { return bound_port_.load(std::memory_order_acquire); }
  // Connection threads that have not finished yet.
  std::size_t RunningConnections() const;

 private:
  struct Worker {
    std::atomic<bool> finished{false};
    std::thread thread;
  };

  bool Listen(ServiceKind kind, std::uint16_t port, EventTarget* owner);
  void AcceptLoop(int listening_fd, ServiceKind kind, EventTarget* owner, std::string local_ip);
  std::shared_ptr<const RouteHooks> CurrentRoute() const;
  void RunConnection(ConnectionContext context);
  void JoinAcceptThread();
  void JoinFinishedConnections();
  void JoinAllConnections();

  const TunnelSession& session_;
  std::mutex control_;  // Start and the destructor
  std::string local_ip_;
  mutable std::mutex route_mutex_;  // SetRouteHooks and the accept thread
  std::shared_ptr<const RouteHooks> route_;
  StopSignal stop_;
  SocketSet client_sockets_;
  SocketSet server_sockets_;
  std::mutex listening_mutex_;  // Stop shuts the socket down, the accept thread closes it
  Socket listening_;
  std::atomic<std::uint16_t> bound_port_{0};
  std::thread accept_thread_;
  mutable std::mutex workers_mutex_;
  std::list<Worker> workers_;
};

}  // namespace halyard
