#pragma once

// A scripted server for protocol tests: listens on 127.0.0.1 at a port the system picks,
// accepts one client connection at a time, reads the client's packets and sends packets as a
// server does. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net.h"
#include "platform/socket.h"
#include "platform/wait.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard::testing {

inline std::uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

// A loopback port where nothing listens (it was bound and let go).
inline std::uint16_t ClosedLoopbackPort() {
  Socket listener = ListenTcp(LoopbackAddress(), 0, 1, nullptr);
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

class ScriptedPeer {
 public:
  // `complemented` is false only for the server list, whose packets are sent plain.
  explicit ScriptedPeer(bool complemented = true)
      : listener_(ListenTcp(LoopbackAddress(), 0, 8, nullptr)), complemented_(complemented) {}

  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

  // Takes the next client connection; false when none came within `limit`.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (WaitForEvents(listener_.fd(), POLLIN, limit) != WaitResult::kReady) return false;
    connection_ = Socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    reader_ = PacketReader(kFromClient, 1024, /*buffered=*/false);
    return connection_.valid();
  }

  // The payload of the client's next packet; nothing when none came whole within `limit`.
  std::optional<std::vector<std::uint8_t>> Receive(
      std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    FdStream stream(connection_.fd());
    last_read_ = reader_.Read(stream, ReadTimeouts{limit, limit});
    if (!last_read_.ok()) return std::nullopt;
    return std::vector<std::uint8_t>(reader_.payload(),
                                     reader_.payload() + reader_.payload_size());
  }
  // True when the client closed the connection (read within `limit`).
  bool ClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    FdStream stream(connection_.fd());
    last_read_ = reader_.Read(stream, ReadTimeouts{limit, limit});
    return last_read_.status == ReadStatus::kClosed ||
           last_read_.status == ReadStatus::kReceiveFailed;
  }
  const ReadResult& last_read() const { return last_read_; }

  // The bytes of one server packet (response header, command block 4 and payload).
  std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload) const {
    PacketWriter writer(/*from_client=*/false, complemented_);
    CommandBlock block;
    block.command = kCommandControl;
    writer.Append(block, payload.data(), payload.size());
    return writer.CopyBytes();
  }
  bool Send(const std::vector<std::uint8_t>& payload) { return SendBytes(Packet(payload)); }
  bool SendBytes(const std::vector<std::uint8_t>& bytes) {
    return SendAll(connection_.fd(), bytes.data(), bytes.size()) ==
           static_cast<long>(bytes.size());
  }

  void ShutdownWrite() { ::shutdown(connection_.fd(), SHUT_WR); }
  void CloseConnection() { connection_.Close(); }

 private:
  Socket listener_;
  bool complemented_;
  Socket connection_;
  PacketReader reader_{kFromClient, 1024, false};
  ReadResult last_read_;
};

}  // namespace halyard::testing
