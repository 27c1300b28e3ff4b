// The SOCKS5 greeting and request as any client may send them: the first input byte gives
// the greeting's length, the rest is the request. Only a greeting of three bytes or more
// that starts with 4 or 5 is answered, with that byte and 0; since the proxy server cannot
// be reached, nothing else is ever sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "socks_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t greeting_size = std::min<std::size_t>(data[0], size - 1);
  const std::vector<std::uint8_t> greeting(data + 1, data + 1 + greeting_size);
  const std::vector<std::uint8_t> request(data + 1 + greeting_size, data + size);

  const auto answered = halyard::fuzz::RunSocksConnection({greeting, request});
  const bool answers = greeting.size() >= 3 && (greeting[0] == 4 || greeting[0] == 5);
  const std::vector<std::uint8_t> expected =
      answers ? std::vector<std::uint8_t>{greeting[0], 0} : std::vector<std::uint8_t>{};
  if (answered != expected) std::abort();
  return 0;
}
