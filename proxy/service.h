#pragma once

namespace halyard {

struct ConnectionContext;

inline constexpr char kHttpServiceName[] = "TransDataHTTP";
inline constexpr char kSocksServiceName[] = "TransDataTCPSocks";

// Serves one accepted connection on the connection's own thread.
class Service {
 public:
  virtual ~Service() = default;
  // Serves the whole connection and closes its sockets before returning; true when it ended
  // without error.
  virtual bool HandleConnection(ConnectionContext& context) = 0;
};

}  // namespace halyard
