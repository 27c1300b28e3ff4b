// The far ends of the end-to-end benchmark, all on loopback:
//   loopback_peer origin PORT                 HTTP origin serving /bytes/N from memory
//   loopback_peer udp-echo PORT               UDP echo
//   loopback_peer relay PORT TARGET_PORT      plain copying relay to TARGET_PORT (a reference)
//   loopback_peer splice-relay PORT TARGET_PORT   the same relay moving bytes with splice(2)
//   loopback_peer udp-rtt ECHO_PORT SECONDS [SOCKS_PORT]
//                                             one-at-a-time UDP round trips to the echo,
//                                             directly or through a SOCKS5 UDP ASSOCIATE
//   loopback_peer first-byte ORIGIN_PORT COUNT GAP_MS WAY...
//                                             time to first byte of small GETs; a WAY is
//                                             direct, socks5:PORT, http:PORT or connect:PORT
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "bench/e2e/first_byte.h"
#include "bench/e2e/http_origin.h"
#include "bench/e2e/plain_relay.h"
#include "bench/e2e/udp_echo.h"
#include "bench/e2e/udp_round_trips.h"
#include "platform/net.h"

namespace {

std::optional<std::uint16_t> PortArgument(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return {};
  return static_cast<std::uint16_t>(value);
}

int Usage() {
  std::fprintf(stderr,
               "usage: loopback_peer origin PORT | udp-echo PORT | relay PORT TARGET_PORT |"
               " splice-relay PORT TARGET_PORT |"
               " udp-rtt ECHO_PORT SECONDS [SOCKS_PORT] |"
               " first-byte ORIGIN_PORT COUNT GAP_MS WAY...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view mode = argv[1];
  const std::optional<std::uint16_t> port = PortArgument(argv[2]);
  if (!port) return Usage();
  if (mode == "origin" && argc == 3) return halyard::RunHttpOrigin(*port);
  if (mode == "udp-echo" && argc == 3) return halyard::RunUdpEcho(*port);
  if ((mode == "relay" || mode == "splice-relay") && argc == 4) {
    const std::optional<std::uint16_t> target = PortArgument(argv[3]);
    if (!target) return Usage();
    return halyard::RunPlainRelay(*port, *target, mode == "splice-relay");
  }
  if (mode == "udp-rtt" && (argc == 4 || argc == 5)) {
    const std::uint32_t loopback = *halyard::TextToIpv4("127.0.0.1");
    halyard::UdpRoundTripPlan plan;
    plan.echo = {loopback, *port};
    plan.seconds = std::atof(argv[3]);
    if (!(plan.seconds > 0)) return Usage();
    if (argc == 5) {
      const std::optional<std::uint16_t> socks = PortArgument(argv[4]);
      if (!socks) return Usage();
      plan.socks = halyard::Endpoint{loopback, *socks};
    }
    return halyard::RunUdpRoundTrips(plan);
  }
  if (mode == "first-byte" && argc >= 6) {
    const int count = std::atoi(argv[3]);
    const int gap_ms = std::atoi(argv[4]);
    if (count <= 0 || gap_ms < 0) return Usage();
    std::vector<halyard::FirstByteWay> ways;
    for (int i = 5; i < argc; ++i) {
      if (!halyard::ParseFirstByteWay(argv[i], ways.emplace_back())) return Usage();
    }
    return halyard::RunFirstByte(*port, count, gap_ms, ways);
  }
  return Usage();
}
