/*
 * Opens a tunnel in one exchange on the server connection: the client's request goes out behind a
 * command block with the session's id and cookie, and one packet is read back.
 */
#include "proxy/open_tunnel.h"

#include "platform/net.h"
#include "tunnel/packet_reader.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {
constexpr std::size_t kSocksAnswerSize = 10;
}

int OpenTunnel(const std::uint8_t* request, std::size_t count, int server_fd, std::uint8_t command,
               const RelaySetting& setting) {
  CommandBlock block;
  block.command = command;
  block.session_id = setting.target.session_id;
  block.session_cookie = setting.target.session_cookie;
  PacketWriter writer(/*from_client=*/true);
  writer.Append(block, request, count);
  if (SendAll(server_fd, writer.bytes().data(), writer.bytes().size()) <= 0) return -1;

  // The wait for the answer to begin is bounded here, the pauses within it by `between_reads`
  // below.
  if (SocketHelper::WaitReadable(server_fd, setting.wait) != 0) return -1;
  // Unbuffered: whatever the server sends after its answer stays for the relay.
  PacketReader reader(kFromServer, kMaxOpeningAnswer, /*buffered=*/false);
  FdStream stream(server_fd);
  const ReadResult answer =
      reader.Read(stream, ReadTimeouts{std::nullopt, setting.between_reads}, &setting.stop.flag());
  if (!answer.ok()) return -1;
  // The size is tested first, so both bytes read exist. An answer starting 5, 0 gives 0; one
  // starting 5, 5 gives 5.
  const bool socks_answer = reader.payload_size() == kSocksAnswerSize && reader.payload()[0] == 5;
  return socks_answer ? reader.payload()[1] : -1;
}

}  // namespace halyard
