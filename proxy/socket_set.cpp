/*
 * Keeps the sockets that a stop must wake and ties each one's membership to its owner: Serve
 * enters the socket, and Close takes it out again.
 */
#include "proxy/socket_set.h"

#include <algorithm>
#include <mutex>

namespace halyard {

bool SocketSet::Add(const Socket& socket, const StopSignal& stop) {
  std::lock_guard hold(mutex_);
  // The listener sets the flag before it empties the sets, so a socket is either refused here or
  // found by EndAll.
  if (stop.IsSet()) return false;
  sockets_.push_back(&socket);
  return true;
}

void SocketSet::Remove(const Socket& socket) {
  std::lock_guard hold(mutex_);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), &socket), sockets_.end());
}

void SocketSet::ShutdownAll() { EndAll(&Socket::Shutdown); }

void SocketSet::AbortAll() { EndAll(&Socket::Abort); }

void SocketSet::EndAll(void (Socket::*end)() const) {
  std::lock_guard hold(mutex_);
  for (const Socket* socket : sockets_) (socket->*end)();
  // Emptied here, so the owner's later Remove finds no entry and erases nothing.
  sockets_.clear();
}

std::size_t SocketSet::size() const {
  std::lock_guard hold(mutex_);
  return sockets_.size();
}

void ServedSocket::Serve(Socket socket, SocketSet& set, const StopSignal& stop, bool announce) {
  Close();
  socket_ = std::move(socket);
  if (socket_.valid() && announce && set.Add(socket_, stop)) set_ = &set;
}

void ServedSocket::Close() {
  if (set_ != nullptr) {
    set_->Remove(socket_);
    set_ = nullptr;
  }
  socket_.Close();
}

}  // namespace halyard
