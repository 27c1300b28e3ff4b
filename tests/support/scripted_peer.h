#pragma once

// A scripted server for protocol tests: listens on 127.0.0.1 at a port the system picks,
// accepts one client connection at a time, reads the client's packets and sends packets as a
// server does. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "tunnel/packet_reader.h"

namespace halyard::test {

class ScriptedPeer {
 public:
  // `complemented` is false only for the server list, whose packets are sent plain.
  explicit ScriptedPeer(bool complemented = true);

  std::uint16_t port() const;

  // Takes the next client connection; false when none came within `limit`.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The payload of the client's next packet; nothing when none came whole within `limit`.
  std::optional<std::vector<std::uint8_t>> Receive(
      std::chrono::milliseconds limit = std::chrono::seconds(3));
  // True when the client closed the connection (read within `limit`).
  bool ClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(3));
  const ReadResult& last_read() const { return last_read_; }

  // The bytes of one server packet (response header, command block 4 and payload).
  std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload) const;
  bool Send(const std::vector<std::uint8_t>& payload) { return SendBytes(Packet(payload)); }
  bool SendBytes(const std::vector<std::uint8_t>& bytes);

  void ShutdownWrite();
  void CloseConnection() { connection_.Close(); }
  // Hands over the accepted connection, for a test that watches it while the next is accepted.
  Socket TakeConnection() { return std::move(connection_); }

 private:
  Socket listener_;
  bool complemented_;
  Socket connection_;
  PacketReader reader_{kFromClient, 1024, false};
  ReadResult last_read_;
};

}  // namespace halyard::test
