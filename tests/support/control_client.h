#pragma once

// A client of the reference service's control port that speaks the protocol packet by packet,
// for tests that script the client's side. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tunnel/control_messages.h"
#include "tunnel/envelope.h"
#include "tunnel/packet_reader.h"

namespace halyard::test {

class ControlClient {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Connects to 127.0.0.1:`port`; connected() tells whether it worked.
  explicit ControlClient(std::uint16_t port);

  bool connected() const { return socket_.valid(); }

  // One client packet carrying `payload` under `command`.
  bool Send(const Bytes& payload, std::uint8_t command = kCommandControl);
  // Bytes as they are, no packet around them.
  bool SendRaw(const Bytes& bytes);
  void ShutdownWrite();

  // The payload of the server's next packet; nothing when none came whole in time.
  std::optional<Bytes> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next packet as a status record; nothing when none came or it has another size.
  std::optional<StatusRecord> ReceiveStatus(
      std::chrono::milliseconds limit = std::chrono::seconds(5));

  // True when the server ended the connection within `limit` (anything it sends before is
  // dropped).
  bool ClosedWithin(std::chrono::milliseconds limit);

  // Hello and login for `name` with `password` (sent as its MD5 digest); the login answer,
  // nothing when the handshake was not accepted or no answer came. `limit` bounds each of the
  // two answers.
  std::optional<StatusRecord> LogIn(const std::string& name, const std::string& password,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  Socket socket_;
  PacketReader reader_{kFromServer, 1024, /*buffered=*/false};
};

}  // namespace halyard::test
