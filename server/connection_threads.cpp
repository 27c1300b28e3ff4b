/*
 * Gives each connection's blocking work a thread of its own and keeps the threads in a list until
 * they are joined. A thread sets its done flag as its last step, and each Run first joins the
 * flagged ones. Finish and Stop take the whole list under the mutex and join outside it, so a slow
 * connection does not hold up Run.
 */
#include "server/connection_threads.h"

#include <system_error>

namespace halyard {

void ConnectionThreads::Run(Socket socket, AcceptedConnection accepted, Work work) {
  std::lock_guard lock(mutex_);
  JoinFinished();
  Connection connection;
  connection.socket = std::make_shared<SharedSocket>();
  connection.socket->Attach(std::move(socket));
  connection.done = std::make_shared<std::atomic<bool>>(false);
  try {
    connection.thread =
        std::thread([work = std::move(work), socket = connection.socket, done = connection.done,
                     accepted = std::move(accepted)]() mutable {
          work(*socket, accepted);
          accepted.pending.Release();
          socket->Close();
          done->store(true, std::memory_order_release);
        });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the connection is closed
  }
  connections_.push_back(std::move(connection));
}

void ConnectionThreads::JoinFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionThreads::Finish() {
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (Connection& connection : connections) connection.thread.join();
}

void ConnectionThreads::Stop() {
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // All sockets are closed before the first join, so the threads wind down side by side and not
  // one after the other.
  for (Connection& connection : connections) connection.socket->Close();
  for (Connection& connection : connections) connection.thread.join();
}

}  // namespace halyard
