#include "platform/socket.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halyard {

void Socket::Reset(int fd) {
  int old = fd_.exchange(fd, std::memory_order_acq_rel);
  if (old >= 0) ::close(old);
}

void Socket::Shutdown() const {
  int current = fd();
  if (current >= 0) ::shutdown(current, SHUT_RDWR);
}

void Socket::Abort() const {
  int current = fd();
  if (current >= 0) AbortConnection(current);
}

void AbortConnection(int fd) {
  // Dissolving the association of a connected TCP socket sends a reset (a linger time of 0
  // would only do so at the close, after a shutdown had already sent the end of stream).
  // The descriptor stays open and valid for every thread that uses it. The system call is
  // made directly: ThreadSanitizer takes a successful connect() for a new descriptor and
  // would report the owner's concurrent receive as a race with a close.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::syscall(SYS_connect, fd, &unspecified, sizeof(unspecified));
  ::shutdown(fd, SHUT_RDWR);  // wakes the waits; nothing more goes out on a reset connection
}

}  // namespace halyard
