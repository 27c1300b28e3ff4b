/*
 * Plays the server's side of the tunnel protocol for one client at a time. Accept must succeed
 * before anything is received or sent, since the other calls work on the connection it stores.
 * Receive and ClientClosed share one reader and leave their outcome in last_read_, where a test
 * can see why a read failed.
 */
#include "support/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include "platform/net.h"
#include "platform/wait.h"
#include "support/loopback.h"
#include "tunnel/packet_writer.h"

namespace halyard::test {

ScriptedPeer::ScriptedPeer(bool complemented)
    : listener_(ListenTcp(LoopbackAddress(), 0, 8, nullptr)), complemented_(complemented) {}

std::uint16_t ScriptedPeer::port() const { return LocalPort(listener_.fd()); }

bool ScriptedPeer::Accept(std::chrono::milliseconds limit) {
  if (WaitForEvents(listener_.fd(), POLLIN, limit) != WaitResult::kReady) return false;
  connection_ = Socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  // A fresh reader for each connection, so nothing left from the previous client reaches the next.
  reader_ = PacketReader(kFromClient, 1024, /*buffered=*/false);
  return connection_.valid();
}

std::optional<std::vector<std::uint8_t>> ScriptedPeer::Receive(std::chrono::milliseconds limit) {
  FdStream stream(connection_.fd());
  last_read_ = reader_.Read(stream, ReadTimeouts{limit, limit});
  if (!last_read_.ok()) return std::nullopt;
  return std::vector<std::uint8_t>(reader_.payload(), reader_.payload() + reader_.payload_size());
}

// Reads a packet to find out, so one that arrives instead is consumed and gives false, as does a
// timeout. A failed receive, such as a reset, counts as closed.
bool ScriptedPeer::ClientClosed(std::chrono::milliseconds limit) {
  FdStream stream(connection_.fd());
  last_read_ = reader_.Read(stream, ReadTimeouts{limit, limit});
  return last_read_.status == ReadStatus::kClosed ||
         last_read_.status == ReadStatus::kReceiveFailed;
}

std::vector<std::uint8_t> ScriptedPeer::Packet(const std::vector<std::uint8_t>& payload) const {
  PacketWriter writer(/*from_client=*/false, complemented_);
  CommandBlock block;
  block.command = kCommandControl;
  writer.Append(block, payload.data(), payload.size());
  return writer.CopyBytes();
}

bool ScriptedPeer::SendBytes(const std::vector<std::uint8_t>& bytes) {
  return SendAll(connection_.fd(), bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// Ends only the sending direction: the client sees the end of the stream while Receive can still
// read from it.
void ScriptedPeer::ShutdownWrite() { ::shutdown(connection_.fd(), SHUT_WR); }

}  // namespace halyard::test
