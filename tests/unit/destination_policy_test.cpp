// Where the reference service's relays may go: the address classes it refuses, the host's own
// addresses in every form, and the host names a request may carry.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/destination_address.h"
#include "http/http_target.h"
#include "server/relays/destination_policy.h"
#include "server/relays/host_addresses.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"

namespace halyard {
namespace {

SocketAddress Parse(const char* text) {
  std::uint8_t bytes[16] = {};
  if (::inet_pton(AF_INET, text, bytes) == 1) return SocketAddress::Ipv4(bytes, 80);
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes), 1) << text;
  return SocketAddress::Ipv6(bytes, 80);
}

HostAddressSet::Bytes Bytes6(const char* text) {
  HostAddressSet::Bytes bytes{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

// A host with a public IPv4 address (kept in its mapped form, as the interfaces' reader keeps
// it) and a public IPv6 address.
HostAddressSet TestHost() {
  return HostAddressSet({Bytes6("::ffff:203.0.113.10"), Bytes6("2001:db8:1::10")});
}

TEST(DestinationPolicy, RefusesTheHostAndEveryFormThatLeadsToARefusedAddress) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      // The host's own addresses, and their neighbours that are not.
      {"203.0.113.10", false},
      {"203.0.113.11", true},
      {"2001:db8:1::10", false},
      {"2001:db8:1::11", true},
      // IPv4-mapped, -compatible and -translated forms.
      {"::ffff:203.0.113.10", false},
      {"::203.0.113.10", false},
      {"::127.0.0.1", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:203.0.113.10", false},
      {"::ffff:0:8.8.8.8", true},
      {"::ffff:8.8.8.8", true},
      {"::", false},
      {"::1", false},
      // NAT64, the well-known prefix and the local-use one.
      {"64:ff9b::127.0.0.1", false},
      {"64:ff9b::192.168.1.1", false},
      {"64:ff9b::203.0.113.10", false},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:1::8.8.8.8", false},
      // 6to4: the IPv4 address follows the prefix.
      {"2002:7f00:1::1", false},
      {"2002:c0a8:101::1", false},
      {"2002:cb00:710a::1", false},
      {"2002:808:808::1", true},
      // Teredo: the client's address, inverted, in the last 32 bits.
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},  // 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true},   // 8.8.8.8
      // The classes themselves still hold.
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      {"fd00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"2001:4860:4860::8888", true},
  };
  const HostAddressSet host = TestHost();
  for (const Case& entry : cases) {
    const SocketAddress address = Parse(entry.address);
    EXPECT_EQ(DestinationAllowed(address.get(), false, host), entry.allowed) << entry.address;
    EXPECT_TRUE(DestinationAllowed(address.get(), true, host)) << entry.address;
  }
}

TEST(DestinationPolicy, ReplacedHostSetIsWhatTheNextCheckSees) {
  HostAddresses addresses;
  const SocketAddress own = Parse("203.0.113.10");
  EXPECT_TRUE(DestinationAllowed(own.get(), false, *addresses.Current()));
  std::shared_ptr<const HostAddressSet> before = addresses.Current();
  addresses.Replace(TestHost());
  EXPECT_FALSE(DestinationAllowed(own.get(), false, *addresses.Current()));
  EXPECT_EQ(before->size(), 0u);  // a snapshot taken earlier stays as it was
}

TEST(HostAddressSet, ReadsTheLoopbackInterface) {
  std::optional<HostAddressSet> read = HostAddressSet::ReadInterfaces();
  ASSERT_TRUE(read);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_TRUE(read->ContainsIpv4(loopback));
}

TEST(DestinationFromHost, NamesHoldOnlyHostNameBytes) {
  struct Case {
    std::string host;
    bool ok;
  };
  const std::string longest_label(63, 'a');
  std::string longest_name = longest_label + "." + longest_label + "." + longest_label + ".";
  longest_name += std::string(253 - longest_name.size(), 'b');
  const Case cases[] = {
      {"example.com", true},
      {"Example-1.COM", true},
      {"_service._tcp.example", true},
      {"example.com.", true},
      {"localhost", true},
      {longest_label + ".example", true},
      {longest_name, true},
      {longest_name + ".", true},
      {longest_name + "b", false},
      {std::string(64, 'a') + ".example", false},
      {"", false},
      {".", false},
      {"example..com", false},
      {".example.com", false},
      {"example.com..", false},
      {"exa mple.com", false},
      {"exa%mple.com", false},
      {"exa/mple.com", false},
      {"exämple.com", false},
      {"example.com:80", false},
      {std::string("example.com\0.evil", 17), false},
      {std::string("example\0", 8), false},
      // A literal address with a NUL after it is no address: the text is not cut there.
      {std::string("8.8.8.8\0.evil", 13), false},
      {std::string("[::1\0]", 6), false},
      {"8.8.8.8", true},
      {"[2001:db8::1]", true},
      {"2001:db8::1", true},
  };
  for (const Case& entry : cases) {
    std::optional<Destination> destination = DestinationFromHost(entry.host, 80);
    EXPECT_EQ(destination.has_value(), entry.ok) << entry.host;
  }
}

// The SOCKS5 request (and its UDP header) and the HTTP targets all read the host through the
// same check.
TEST(DestinationFromHost, RequestsWithABadNameAreRefused) {
  auto socks_request = [](const std::string& name) {
    std::vector<std::uint8_t> request = {5, kSocksConnect, 0, kSocksDomainName,
                                         static_cast<std::uint8_t>(name.size())};
    request.insert(request.end(), name.begin(), name.end());
    request.push_back(0);
    request.push_back(80);
    return CheckSocksRequest(request.data(), request.size(), kSocksConnect);
  };
  EXPECT_EQ(socks_request("host_1.example").reply, kSocksSucceeded);
  EXPECT_EQ(socks_request("host_1.example").destination.name, "host_1.example");
  EXPECT_EQ(socks_request(std::string("8.8.8.8\0x", 9)).reply, kSocksGeneralFailure);
  EXPECT_EQ(socks_request(std::string("example.com\0", 12)).reply, kSocksGeneralFailure);

  EXPECT_TRUE(ParseConnectTarget("host_1.example:443"));
  EXPECT_FALSE(ParseConnectTarget("bad,name:443"));
  EXPECT_FALSE(ParseAbsoluteHttpTarget("http://bad..name/"));
  EXPECT_FALSE(ParseAbsoluteHttpTarget(std::string("http://8.8.8.8\0x/", 17)));
}

}  // namespace
}  // namespace halyard
