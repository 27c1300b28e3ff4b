/*
 * Accepts loopback connections and hands each one to a thread that runs the caller's `serve`. The
 * accept loop owns the list of workers and removes the finished ones before it adds another.
 */
#include "bench/e2e/loopback_server.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <thread>

#include "platform/net.h"

namespace halyard {

int ServeLoopback(std::uint16_t port, const char* what, const std::function<void(Socket)>& serve) {
  int error = 0;
  Socket listening = ListenTcp(*TextToIpv4("127.0.0.1"), port, 256, &error);
  if (!listening) {
    std::fprintf(stderr, "%s: cannot listen on port %u (error %d)\n", what, port, error);
    return 1;
  }
  struct Worker {
    // Declared before `thread` and so destroyed after it: the jthread joins first, while its body
    // may still be using the flag.
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::list<Worker> workers;  // elements never move, so a thread may hold its own
  for (;;) {
    Socket accepted(::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) {  // out of descriptors, say: let some connections end
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Removing a worker joins its thread, which has nothing left to do once `done` is set, so
    // accepting is hardly held up.
    workers.remove_if([](const Worker& worker) { return worker.done.load(); });
    Worker& worker = workers.emplace_back();
    worker.thread = std::jthread([&worker, &serve, connection = std::move(accepted)]() mutable {
      serve(std::move(connection));
      worker.done.store(true);
    });
  }
}

}  // namespace halyard
