// Any request after a well-formed greeting: the parser's verdict and fields must follow the
// request's form, and the whole connection must end cleanly with nothing but the greeting's
// answer sent (the proxy server cannot be reached).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "socks_fuzz_driver.h"
#include "tunnel/socks_messages.h"

namespace {

void CheckParse(const std::uint8_t* data, std::size_t size) {
  halyard::SocksRequest request;
  const bool parsed = halyard::ParseSocksRequest(data, size, request);
  std::size_t implied = 0;
  if (size >= 5 && data[3] == 1) implied = 10;
  if (size >= 5 && data[3] == 4) implied = 22;
  if (size >= 5 && data[3] == 3 && data[4] != 0) implied = 7 + std::size_t{data[4]};
  const bool well_formed = implied != 0 && size >= implied;
  if (parsed != well_formed) std::abort();
  if (!parsed) return;
  if (request.version != data[0] || request.command != data[1] || request.reserved != 0 ||
      request.address_type != data[3]) {
    std::abort();
  }
  if (data[3] == 1 && (std::memcmp(request.address.data(), data + 4, 4) != 0 ||
                       std::memcmp(request.port.data(), data + 8, 2) != 0)) {
    std::abort();
  }
  if (data[3] == 3) {
    if (std::memcmp(request.address.data(), data + 5, data[4]) != 0 ||
        std::memcmp(request.port.data(), data + 5 + data[4], 2) != 0) {
      std::abort();
    }
    for (std::size_t i = data[4]; i < request.address.size(); ++i) {
      if (request.address[i] != 0) std::abort();
    }
  }
  if (data[3] == 4) {
    for (std::uint8_t byte : request.address) {
      if (byte != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckParse(data, size);
  const std::vector<std::uint8_t> greeting{5, 1, 0};
  const std::vector<std::uint8_t> request(data, data + size);
  if (halyard::fuzz::RunSocksConnection({greeting, request}) != std::vector<std::uint8_t>{5, 0}) {
    std::abort();
  }
  return 0;
}
