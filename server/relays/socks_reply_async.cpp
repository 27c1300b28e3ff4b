/*
 * Builds a SOCKS5 reply as a single command packet and sends it under a deadline. A refusal is the
 * same reply without a bound address, followed by a lingering close.
 */
#include "server/relays/socks_reply_async.h"

#include "server/io/async_ops.h"
#include "server/relays/relay_socks_codec.h"
#include "tunnel/packet_writer.h"

namespace halyard {

asio::awaitable<bool> SendSocksReply(asio::ip::tcp::socket& client, std::uint8_t command,
                                     std::uint8_t code, const sockaddr* bound,
                                     RelayTraffic* traffic, std::chrono::milliseconds limit) {
  const auto reply = SocksReply(code, bound);
  PacketWriter writer(/*from_client=*/false);
  CommandBlock block;
  block.command = command;
  writer.Append(block, reply.data(), reply.size());
  // Counted before the send, so a reply the client never takes counts too; the packet around the
  // reply does not.
  if (traffic != nullptr) traffic->AddToClient(reply.size());
  const IoClock::time_point until = IoClock::now() + limit;
  const bool sent = co_await SendAll(client, writer.bytes(), until);
  co_return sent;
}

asio::awaitable<void> RefuseSocks(asio::ip::tcp::socket& client, std::uint8_t command,
                                  std::uint8_t code, RelayTraffic* traffic,
                                  const RelaySettings& settings) {
  // The grace time is given to the send and then again to the linger: with 2 s, a refusal is
  // allowed up to 4 s.
  const bool sent =
      co_await SendSocksReply(client, command, code, nullptr, traffic, settings.close_grace);
  if (sent) co_await LingerAndClose(client, settings.close_grace);
}

}  // namespace halyard
