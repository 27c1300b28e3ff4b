#include "platform/socket.h"

#include <sys/socket.h>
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

}  // namespace halyard
