#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "proxy/stop_signal.h"

namespace halyard {

// The sockets that a listener's running connections serve on one side (the local side, or
// the side of the proxy server). The set does not own them: each belongs to its connection
// thread, which adds it while the listener runs and removes it before closing it. A stop
// shuts every member down, which wakes whatever waits on it; the owner still closes it.
// The check of the stop flag and the change of the set are one step under the set's lock.
class SocketSet {
 public:
  SocketSet() = default;
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  // Adds `socket` unless `stop` is set; true when added.
  bool Add(const Socket& socket, const StopSignal& stop);
  void Remove(const Socket& socket);
  // Shuts every member down and empties the set.
  void ShutdownAll();
  // As ShutdownAll, but resets the members' connections (Socket::Abort).
  void AbortAll();
  std::size_t size() const;

 private:
  void EndAll(void (Socket::*end)() const);

  mutable std::mutex mutex_;
  std::vector<const Socket*> sockets_;
};

// A socket that one connection serves and owns, announced in a SocketSet while it is open.
// Closing it takes it out of the set first, so the set never holds a closed descriptor.
// The set holds its address: it neither copies nor moves.
class ServedSocket {
 public:
  ServedSocket() = default;
  ~ServedSocket() { Close(); }
  ServedSocket(const ServedSocket&) = delete;
  ServedSocket& operator=(const ServedSocket&) = delete;

  // Takes `socket` over and adds it to `set` when `announce` holds and `stop` is clear.
  void Serve(Socket socket, SocketSet& set, const StopSignal& stop, bool announce = true);
  void Close();

  const Socket& socket() const { return socket_; }
  int fd() const { return socket_.fd(); }
  bool valid() const { return socket_.valid(); }

 private:
  Socket socket_;
  SocketSet* set_ = nullptr;
};

}  // namespace halyard
