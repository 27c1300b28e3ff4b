// The destinations of SOCKS5 requests and UDP headers, read and written.
#include "proxy/socks_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

TEST(SocksAddress, ReadsWhatItWritesAndRefusesShortOrEmptyForms) {
  for (const std::string host : {"10.1.2.3", "2001:db8::1", "example.com"}) {
    std::string written;
    ASSERT_TRUE(AppendSocksAddress(host, 8443, written)) << host;
    written += "payload";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(written.data());
    const std::optional<SocksAddress> read = ReadSocksAddress(bytes, written.size());
    ASSERT_TRUE(read.has_value()) << host;
    EXPECT_EQ(read->host, host);
    EXPECT_EQ(read->port, 8443);
    EXPECT_EQ(read->size, written.size() - 7) << host;
    EXPECT_FALSE(ReadSocksAddress(bytes, read->size - 1).has_value()) << host;  // port cut
  }
  const std::vector<std::vector<std::uint8_t>> refused = {
      {},
      {3, 0, 0, 80},           // an empty name
      {3, 2, 'a', 0, 0, 80},   // a NUL in the name
      {2, 1, 2, 3, 4, 0, 80},  // an unknown type
  };
  for (const auto& bytes : refused) {
    EXPECT_FALSE(ReadSocksAddress(bytes.data(), bytes.size()).has_value());
  }
  std::string too_long;
  EXPECT_FALSE(AppendSocksAddress(std::string(256, 'a'), 1, too_long));
}

}  // namespace
}  // namespace halyard
