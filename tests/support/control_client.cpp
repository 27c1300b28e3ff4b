/*
 * Plays the client's side of the control protocol over one TCP connection. Outgoing bytes are
 * wrapped into client packets, and answers come through the one reader_ kept for the connection's
 * life. LogIn combines both in the order the protocol needs: hello, handshake answer, login, login
 * answer.
 */
#include "support/control_client.h"

#include <sys/socket.h>

#include "settings/md5_digest.h"
#include "support/loopback.h"
#include "tunnel/packet_writer.h"
#include "tunnel/socket_helper.h"
#include "tunnel/stream_io.h"

namespace halyard::test {

using namespace std::chrono_literals;

ControlClient::ControlClient(std::uint16_t port) {
  auto connected = SocketHelper::ConnectTcp(LoopbackAddress(), port);
  // When connecting fails, socket_ stays invalid, which is what connected() reports.
  if (connected) socket_ = std::move(connected.value());
}

bool ControlClient::Send(const Bytes& payload, std::uint8_t command) {
  PacketWriter writer(/*from_client=*/true);
  CommandBlock block;
  block.command = command;
  writer.Append(block, payload.data(), payload.size());
  FdStream stream(socket_.fd());
  return writer.Flush(stream, 2s).ok();
}

bool ControlClient::SendRaw(const Bytes& bytes) {
  // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that would
  // end the test program. A partial send counts as failure.
  return ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

void ControlClient::ShutdownWrite() { ::shutdown(socket_.fd(), SHUT_WR); }

std::optional<ControlClient::Bytes> ControlClient::Receive(std::chrono::milliseconds limit) {
  FdStream stream(socket_.fd());
  ReadResult read = reader_.Read(stream, ReadTimeouts{limit, limit});
  if (!read.ok()) return std::nullopt;
  // The payload lies in the reader's own storage, so it is copied out before another read can
  // replace it.
  return Bytes(reader_.payload(), reader_.payload() + reader_.payload_size());
}

std::optional<StatusRecord> ControlClient::ReceiveStatus(std::chrono::milliseconds limit) {
  std::optional<Bytes> payload = Receive(limit);
  // Decode gets a bare pointer and no length, so the size has to be checked here.
  if (!payload || payload->size() != StatusRecord::kSize) return std::nullopt;
  return StatusRecord::Decode(payload->data());
}

bool ControlClient::ClosedWithin(std::chrono::milliseconds limit) {
  // One deadline covers the whole call, and the time left is worked out anew on each round, so a
  // server that keeps sending cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  char discard[512];
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (SocketHelper::WaitReadable(socket_.fd(), left) != 0) return false;
    // Zero is an orderly end and a negative count an error such as a reset; both count as closed.
    if (::recv(socket_.fd(), discard, sizeof(discard), 0) <= 0) return true;
  }
  return false;
}

std::optional<StatusRecord> ControlClient::LogIn(const std::string& name,
                                                 const std::string& password,
                                                 std::chrono::milliseconds limit) {
  if (!Send(Bytes{})) return std::nullopt;  // the hello: an empty packet
  std::optional<StatusRecord> handshake = ReceiveStatus(limit);
  // The login goes out only after an accepted handshake; a status record of another kind ends the
  // attempt as well.
  if (!handshake || handshake->kind != StatusRecord::kHandshake ||
      handshake->result != StatusRecord::kAccepted) {
    return std::nullopt;
  }
  const auto login = LoginRequest::Build(name, Md5Digest::Hex(password), LoopbackAddress());
  if (!Send(Bytes(login.begin(), login.end()))) return std::nullopt;
  return ReceiveStatus(limit);
}

}  // namespace halyard::test
