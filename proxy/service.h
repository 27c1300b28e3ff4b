#pragma once

namespace halyard {

struct ConnectionContext;

// Which service a listener runs for each accepted connection.
enum class ServiceKind { kHttpProxy, kSocks };

// Serves one accepted connection on the connection's own thread.
class Service {
 public:
  virtual ~Service() = default;
  // Serves the whole connection and closes its sockets before returning; true when it ended
  // without error.
  virtual bool HandleConnection(ConnectionContext& context) = 0;
};

}  // namespace halyard
