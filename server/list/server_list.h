#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// The list port: every connection gets the server list and is closed; the client sends
// nothing. The answer is the 41-byte response header, a command block whose `length` is the
// payload size, and the payload: the list text enciphered with DES under the configuration
// key. Neither block nor payload is complemented.

// Clients store at most 4095 bytes of enciphered list.
inline constexpr std::size_t kMaxListCipherBytes = 4095;

struct LoadedServerList {
  std::string text;
  std::string error;  // empty when `text` is usable
  bool ok() const { return error.empty(); }
};

// Reads a server list file (UTF-8): records "id name description a.b.c.d port|port|;" as the
// client deciphers them. Line breaks are dropped, so records may stand one per line.
LoadedServerList LoadServerListFile(const std::string& path);

// The one-record list describing a single server: "1 NAME DESCRIPTION a.b.c.d port|;".
std::string SingleServerList(std::uint32_t ipv4_net, std::uint16_t port);

struct ListAnswer {
  std::vector<std::uint8_t> packet;  // the whole answer, ready to send
  std::string error;                 // empty on success
  bool ok() const { return error.empty(); }
};

// Builds the answer for the UTF-8 list `text` under `config_key`: its GBK form is enciphered,
// as clients read the list. Fails for an empty text, a text with a zero byte (the client's
// text would end there), a text that is not UTF-8 or holds a character GBK lacks, or one too
// long for the client to store.
ListAnswer BuildListAnswer(std::string_view text, std::string_view config_key);

// Sends the answer on one list connection and ends it.
asio::awaitable<void> ServeListConnection(asio::ip::tcp::socket socket,
                                          std::shared_ptr<const std::vector<std::uint8_t>> packet,
                                          std::chrono::milliseconds send_wait,
                                          std::chrono::milliseconds grace);

}  // namespace halyard
