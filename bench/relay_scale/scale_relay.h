#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "tunnel/envelope.h"
#include "tunnel/packet_reader.h"

namespace halyard {

using ScaleClock = std::chrono::steady_clock;

// Where the benchmark's relays are opened: straight at halyard-server's control port as a
// client's SOCKS5 TCP relay (with the session of a login), or at a SOCKS5 port.
struct ScaleWay {
  enum class Kind { kHalyard, kSocks5 };
  Kind kind = Kind::kSocks5;
  std::uint16_t port = 0;
  SessionId session_id{};
  SessionCookie session_cookie{};
};

// "halyard:PORT" or "socks5:PORT"; nothing for anything else.
std::optional<ScaleWay> ParseScaleWay(std::string_view text);

// One relay to 127.0.0.1:origin_port, opened from a chosen loopback source address.
class ScaleRelay {
 public:
  // Connects from `source` (network order) and opens the relay; an empty error() when the
  // relay answered that it is open by `deadline`.
  ScaleRelay(const ScaleWay& way, std::uint32_t source, std::uint16_t origin_port,
             ScaleClock::time_point deadline);

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  bool Send(std::string_view bytes);
  // Appends what arrives next to `out`; false on an end, an error or the deadline.
  bool Receive(std::string& out, ScaleClock::time_point deadline);
  // Hands the receive buffer back while the relay is idle.
  void ReleaseIdleBuffers();

 private:
  bool Fail(std::string text);

  ScaleWay way_;
  Socket socket_;
  std::unique_ptr<PacketReader> reader_;  // the Halyard way only
  std::string error_;
};

struct ExchangeResult {
  bool ok = false;
  double first_byte_ms = 0;  // from `started` to the first byte of the answer
  double total_ms = 0;       // ... to its last byte
  std::uint64_t body = 0;
};

// Sends "GET /bytes/SIZE" and reads the whole answer (its head and Content-Length body).
ExchangeResult ExchangeGet(ScaleRelay& relay, std::uint64_t size, ScaleClock::time_point started,
                           ScaleClock::time_point deadline);

}  // namespace halyard
