/*
 * Binds, listens and then connects to its own port, setting `port` last, so that a failure at any
 * step leaves it 0.
 */
#include "support/stalled_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/loopback.h"

namespace halyard::test {

StalledListener::StalledListener() : listener(BindLoopback(SOCK_STREAM)) {
  if (!listener || ::listen(listener.fd(), 0) != 0) return;
  const std::uint16_t bound = LocalPort(listener.fd());
  queued = ConnectLoopback(bound);
  if (queued) port = bound;
}

}  // namespace halyard::test
