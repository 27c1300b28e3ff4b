/*
 * Shares one socket between threads: operations hold use_ shared while they run, and Attach, Close
 * and Detach hold it exclusively to replace or take the descriptor. Those three lock state_ before
 * use_, an order new code must keep to avoid a deadlock. Close and Detach shut the connection down
 * between the two locks, since a blocked receive would otherwise keep use_ and hold them up.
 */
#include "tunnel/shared_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net.h"
#include "platform/wait.h"
#include "tunnel/socket_helper.h"

namespace halyard {

void SharedSocket::Attach(Socket socket) {
  std::lock_guard state(state_);
  // Nothing is shut down here, so this waits for calls running on the previous descriptor to end
  // by themselves.
  std::unique_lock exclusive(use_);
  socket_ = std::move(socket);
}

bool SharedSocket::IsOpen() const {
  std::lock_guard state(state_);
  return socket_.valid();
}

bool SharedSocket::Close() {
  std::lock_guard state(state_);
  if (!socket_.valid()) return false;
  socket_.Shutdown();  // wakes blocked waits, receives and sends
  std::unique_lock exclusive(use_);
  socket_.Close();
  return true;
}

Socket SharedSocket::Detach() {
  std::lock_guard state(state_);
  if (!socket_.valid()) return Socket();
  socket_.Shutdown();
  std::unique_lock exclusive(use_);
  return std::move(socket_);
}

void SharedSocket::StopReceiving() {
  std::lock_guard state(state_);  // no close in between: the descriptor is still ours
  if (socket_.valid()) ::shutdown(socket_.fd(), SHUT_RD);
}

bool SharedSocket::HangsUp(std::chrono::milliseconds wait) const {
  std::shared_lock hold(use_);
  // A failed wait counts as a hang-up too; only a time-out gives false.
  return !socket_.valid() || WaitForEvents(socket_.fd(), POLLRDHUP, wait) != WaitResult::kTimeout;
}

int SharedSocket::WaitReadable(std::chrono::milliseconds timeout) {
  // poll() ignores a negative descriptor and would sit out the timeout, so a closed socket is
  // answered here.
  return WithFd([&](int fd) { return fd < 0 ? -1 : SocketHelper::WaitReadable(fd, timeout); });
}

int SharedSocket::WaitWritable(std::chrono::milliseconds timeout) {
  return WithFd([&](int fd) { return fd < 0 ? -1 : SocketHelper::WaitWritable(fd, timeout); });
}

long SharedSocket::Receive(void* data, std::size_t length) {
  return WithFd([&](int fd) -> long {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    return ReceiveOnce(fd, data, length);
  });
}

long SharedSocket::Send(const void* data, std::size_t length) {
  // Taken before use_, so a sender waiting its turn does not hold the descriptor meanwhile.
  std::lock_guard one_sender(send_);
  return WithFd([&](int fd) -> long {
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    return SendAll(fd, data, length);
  });
}

}  // namespace halyard
