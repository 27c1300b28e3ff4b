#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace halyard {

// One proxy server of the server list (server.dat).
struct ServerEntry {
  static constexpr std::size_t kMaxPorts = 8;

  std::uint16_t id = 0;
  std::uint32_t ip = 0;  // network byte order; all bits set when the text was no address
  std::array<std::uint16_t, kMaxPorts> ports{};  // in file order, 0 where none; the first is used
  std::string name;
  std::string description;
};

}  // namespace halyard
