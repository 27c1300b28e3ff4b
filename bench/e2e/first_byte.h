#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard {

// One way to the origin for a small request.
struct FirstByteWay {
  enum class Kind { kDirect, kSocks5, kHttpGet, kHttpConnect };
  Kind kind = Kind::kDirect;
  std::uint16_t proxy_port = 0;
  std::string name;  // as given on the command line
};

// "direct", "socks5:PORT", "http:PORT" or "connect:PORT"; false for anything else.
bool ParseFirstByteWay(const std::string& text, FirstByteWay& way);

// Times `count` GETs of a 64-byte body per way, each on a new connection, from the start of
// the connect to the first byte of the response (the proxy's own handshake included), the
// ways taking turns and one way's requests at least `gap_ms` apart. Prints one line per way:
// "NAME ms1 ms2 ...", "NAME failed" for a request that got no answer. Returns 0.
int RunFirstByte(std::uint16_t origin_port, int count, int gap_ms,
                 const std::vector<FirstByteWay>& ways);

}  // namespace halyard
