#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "server/accepted_connection.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// The connections whose serving code blocks (a control connection's session, the HTTP and
// UDP relays): each runs on a thread of its own once the event loop has read its first
// packet. Stop() wakes every one (by closing its socket) and joins all threads.
class ConnectionThreads {
 public:
  using Work = std::function<void(SharedSocket& socket, AcceptedConnection& accepted)>;

  ConnectionThreads() = default;
  ~ConnectionThreads() { Stop(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `work` on a thread of its own, then closes the socket. Without a thread to be had
  // (or after Stop) the socket is closed at once.
  void Run(Socket socket, AcceptedConnection accepted, Work work);
  // Waits for every connection to end by itself.
  void Finish();
  // Ends every connection and joins every thread; Run works again afterwards.
  void Stop();

 private:
  struct Connection {
    std::shared_ptr<SharedSocket> socket;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  void JoinFinished();

  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace halyard
