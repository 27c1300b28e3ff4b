#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace halyard::test {

// A loopback port whose connects hang, as on a server that silently drops connection attempts:
// a listener with a backlog of 0 whose one queue place is taken by a connection nobody
// accepts, so the system drops every further SYN. `port` is 0 when it could not be set up.
struct StalledListener {
  StalledListener();

  Socket listener;
  Socket queued;  // the connection that fills the queue
  std::uint16_t port = 0;
};

}  // namespace halyard::test
