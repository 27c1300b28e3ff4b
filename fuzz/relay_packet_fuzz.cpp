// A relay fed arbitrary bytes from the proxy server. The first input byte picks the payload
// limit (the stream relays' 4096 or the UDP relay's 1533); the rest is what the server sends
// before it closes. The local side must receive exactly the payloads of the whole packets up
// to the first one above the limit: a block whose length bytes arrive as two zeros counts as
// one without payload, and a packet cut short by the close is not passed on.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/event_target.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "proxy/local_ends.h"
#include "proxy/proxy_stats.h"
#include "proxy/tunnel_relay.h"
#include "tunnel/envelope.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

class DiscardingTarget final : public halyard::EventTarget {
 public:
  void PostEvent(halyard::ServiceEvent) override {}

 protected:
  void StartTimerTicks(std::uint64_t, milliseconds, std::function<void()>) override {}
  void StopTimerTicks(std::uint64_t) override {}
};

Bytes ExpectedPayloads(const std::uint8_t* wire, std::size_t size, std::size_t limit) {
  Bytes out;
  std::size_t at = 0;
  while (at + halyard::kResponsePrefixSize <= size) {
    const std::uint8_t high = wire[at + 42], low = wire[at + 43];
    at += halyard::kResponsePrefixSize;
    if (high == 0 && low == 0) continue;
    const std::size_t length = static_cast<std::size_t>((0xFF - high) << 8 | (0xFF - low));
    if (length > limit || at + length > size) break;
    for (std::size_t i = 0; i < length; ++i)
      out.push_back(static_cast<std::uint8_t>(~wire[at + i]));
    at += length;
  }
  return out;
}

void SocketPair(halyard::Socket& first, halyard::Socket& second) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  first.Reset(ends[0]);
  second.Reset(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit =
      (data[0] & 1) != 0 ? halyard::kMaxDatagramFromServer : halyard::kMaxStreamPayloadFromServer;
  const std::uint8_t* wire = data + 1;
  const std::size_t wire_size = size - 1;

  halyard::Socket local_service, local_peer, server_service, server_peer;
  SocketPair(local_service, local_peer);
  SocketPair(server_service, server_peer);
  if (wire_size > 0 &&
      halyard::SendAll(server_peer.fd(), wire, wire_size) != static_cast<long>(wire_size)) {
    std::abort();
  }
  ::shutdown(server_peer.fd(), SHUT_WR);
  // The application has nothing to send either: with both ends in, the relay ends by itself.
  ::shutdown(local_peer.fd(), SHUT_WR);

  static DiscardingTarget target;
  static std::atomic<std::uint64_t> sent_total{0}, received_total{0};
  halyard::RelayTexts texts;
  texts.read_header_failed = "header %s%d";
  texts.read_payload_failed = "payload %s%d";
  texts.too_long = "long %s%d";
  texts.zero_length = "zero %s0";
  const halyard::RelayProfile profile{
      halyard::kCommandSocksTcp, limit, 5, sent_total, received_total, texts};
  const halyard::RelayTarget relay_target{};
  halyard::StopSignal stop;
  const halyard::RelaySetting setting{
      relay_target,      stop, &target, milliseconds(1000), milliseconds(1000), milliseconds(1000),
      milliseconds(1000)};
  halyard::StreamLocalEnd local(local_service.fd(), setting);
  const std::uint64_t received_before = received_total.load();
  halyard::RunRelay(local, server_service.fd(), profile, setting);

  ::shutdown(local_service.fd(), SHUT_RDWR);
  Bytes delivered;
  std::uint8_t room[4096];
  for (;;) {
    const long got = halyard::ReceiveOnce(local_peer.fd(), room, sizeof room);
    if (got <= 0) break;
    delivered.insert(delivered.end(), room, room + got);
  }
  if (delivered != ExpectedPayloads(wire, wire_size, limit)) std::abort();
  if (received_total.load() - received_before != delivered.size()) std::abort();
  return 0;
}
