#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halyard {

// Every packet to a server: 120-byte request header (plain), 23-byte command block and
// payload (both complemented). Every packet from a server: 41-byte response header
// (ignored), then the same complemented block and payload.
inline constexpr std::size_t kRequestHeaderSize = 120;
inline constexpr std::size_t kResponseHeaderSize = 41;
inline constexpr std::size_t kCommandBlockSize = 23;
inline constexpr std::size_t kRequestPrefixSize = kRequestHeaderSize + kCommandBlockSize;    // 143
inline constexpr std::size_t kResponsePrefixSize = kResponseHeaderSize + kCommandBlockSize;  // 64

inline constexpr char kRequestHeaderText[] =
    "GET / HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR "
    "2.0.50727)\r\n";
inline constexpr char kResponseHeaderText[] = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n";

enum CommandCode : std::uint8_t {
  kCommandHttpRelay = 1,
  kCommandSocksTcp = 2,
  kCommandSocksUdp = 3,
  kCommandControl = 4,
};

using SessionId = std::array<std::uint8_t, 4>;
using SessionCookie = std::array<std::uint8_t, 16>;

// The command block as it reads once the complement is undone.
struct CommandBlock {
  std::uint8_t command = 0;
  std::uint16_t length = 0;
  SessionId session_id{};
  SessionCookie session_cookie{};

  // Writes the 23 plain (not complemented) bytes.
  void Encode(std::uint8_t* out) const;
  static CommandBlock Decode(const std::uint8_t* in);
};

// Writes the 120-byte request header; returns 120.
std::size_t BuildRequestHeader(std::uint8_t* buffer);

// Writes the request header and a complemented command block carrying `command` and
// `length` with zero session fields; returns 143. The caller appends the payload.
std::size_t BuildCommandPacket(std::uint8_t* buffer, std::uint8_t command, std::uint16_t length);

// `length` of a received block whose complement has been undone; reads at most 23 bytes.
std::uint16_t ReadBlockLength(const std::uint8_t* bytes, std::size_t count);

// Replaces each byte by its bitwise complement; applying it twice restores the bytes.
void ComplementBytes(std::uint8_t* buffer, std::size_t length);

}  // namespace halyard
