/*
 * Covers the small rules and message formats of the local proxy: reading a SOCKS request, writing
 * the reply, deciding which peers and UDP senders are served, and filling values into log texts.
 * Most tests walk a table of cases that name the input and the wanted answer. The functions work
 * on bytes and addresses in memory, so no socket is opened. The UDP rule is the one with memory:
 * what it accepts depends on the datagrams before it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/local_ends.h"
#include "proxy/peer_check.h"
#include "proxy/run_log.h"
#include "proxy/udp_sender_rule.h"
#include "tunnel/socks_messages.h"

namespace halyard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is in network byte order. A bad text fails the test but does not stop it, and gives
// 0.
std::uint32_t Ip(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return address.s_addr;
}

TEST(ParseSocksRequest, ChecksLengthAndAddressType) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    Bytes address;  // the first bytes of DST.ADDR
    Bytes port;
  };
  // A name of n characters needs 4 + 1 + n + 2 bytes: 8 for one, 9 for two, 10 for three. An IPv6
  // request needs 4 + 16 + 2 = 22, so the one of 20 lacks its port. A complete IPv6 request is
  // accepted, but its address and port are left at zero. The port bytes 1, 187 are 443.
  const Case cases[] = {
      {"IPv4", {5, 1, 0, 1, 93, 184, 216, 34, 0, 80}, true, {93, 184, 216, 34}, {0, 80}},
      {"nine bytes", {5, 1, 0, 1, 93, 184, 216, 34, 0}, false, {}, {}},
      // A name's request is as long as the name implies, shorter than 10 bytes for one or
      // two characters ("0", as some SOCKS libraries name a UDP association's address).
      {"name of one character", {5, 3, 0, 3, 1, '0', 0, 0}, true, {'0', 0}, {0, 0}},
      {"name of two characters", {5, 1, 0, 3, 2, 'a', 'b', 0, 80}, true, {'a', 'b', 0}, {0, 80}},
      {"name of three characters",
       {5, 1, 0, 3, 3, 'a', 'b', 'c', 1, 187},
       true,
       {'a', 'b', 'c', 0},
       {1, 187}},
      {"name without its port", {5, 1, 0, 3, 3, 'a', 'b', 'c', 1}, false, {}, {}},
      {"empty name", {5, 1, 0, 3, 0, 0, 80, 0, 0, 0}, false, {}, {}},
      {"name longer than the request", {5, 1, 0, 3, 200, 'a', 'b', 'c', 'd', 'e'}, false, {}, {}},
      {"IPv6 cut short",
       {5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       false,
       {},
       {}},
      {"four bytes", {5, 1, 0, 1}, false, {}, {}},
      {"IPv6 keeps zero address",
       {5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80},
       true,
       {0, 0, 0, 0},
       {0, 0}},
      {"address type 2", {5, 1, 0, 2, 1, 2, 3, 4, 0, 80}, false, {}, {}},
      {"address type 0", {5, 1, 0, 0, 1, 2, 3, 4, 0, 80}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SocksRequest request;
    // Stops at a wrong answer, since the fields checked below mean something only after a
    // successful parse.
    ASSERT_EQ(ParseSocksRequest(c.bytes.data(), c.bytes.size(), request), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(request.version, c.bytes[0]) << c.name;
    EXPECT_EQ(request.command, c.bytes[1]) << c.name;
    EXPECT_EQ(request.address_type, c.bytes[3]) << c.name;
    // Only as many bytes as the case lists are compared. The name cases list one 0 more than the
    // name has, which shows that the name is followed by a zero.
    EXPECT_EQ(Bytes(request.address.begin(), request.address.begin() + c.address.size()), c.address)
        << c.name;
    EXPECT_EQ(Bytes(request.port.begin(), request.port.end()), c.port) << c.name;
  }
}

TEST(BuildSocksReply, WritesVersionCodeIpv4AddressAndPortInNetworkOrder) {
  std::uint8_t reply[kSocksReplySize];
  // The address goes in already in network order, the port in host order: 0xC350 comes out as C3,
  // then 50.
  EXPECT_TRUE(BuildSocksReply(4, 1, Ip("127.0.0.1"), 0xC350, reply));
  EXPECT_EQ(Bytes(reply, reply + kSocksReplySize), (Bytes{4, 1, 0, 1, 127, 0, 0, 1, 0xC3, 0x50}));
}

TEST(IsLocalPeer, ServesTheBindAddressAndLoopbackOnly) {
  struct Case {
    const char* peer;
    const char* local_ip;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", true},
      {"127.255.255.254", "127.0.0.1", true},
      {"192.168.1.20", "127.0.0.1", false},
      // Bound to the LAN address: programs of this machine that use it come from it.
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.21", "192.168.1.20", false},
      {"127.0.0.1", "192.168.1.20", true},
      {"12.7.0.1", "127.0.0.1", false},
      {"10.0.0.1", "0.0.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalPeer(Ip(c.peer), c.local_ip), c.local) << c.peer << " / " << c.local_ip;
  }
}

TEST(UdpSenderRule, TakesDatagramsOnlyFromTheAssociatingApplication) {
  auto from = [](const char* dotted, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Ip(dotted);
    address.sin_port = htons(port);
    return address;
  };
  const socklen_t full = sizeof(sockaddr_in);
  struct Datagram {
    sockaddr_in sender;
    socklen_t size;
    bool accepted;
  };
  struct Case {
    const char* name;
    std::uint16_t declared_port;
    std::vector<Datagram> datagrams;  // in the order they arrive
  };
  // Address and port would fit, so it can be refused for its family alone.
  sockaddr_in other_family = from("127.0.0.1", 5353);
  other_family.sin_family = AF_UNIX;
  const Case cases[] = {
      {"declared port",
       5353,
       {{from("127.0.0.1", 5353), full, true},
        {from("127.0.0.1", 5354), full, false},  // another process of the same machine
        {from("127.0.0.2", 5353), full, false},
        {from("127.0.0.1", 5353), full, true}}},
      {"no port declared: the first datagram's port",
       0,
       {{from("127.0.0.1", 40000), full, true},
        {from("127.0.0.1", 40001), full, false},
        {from("127.0.0.1", 40000), full, true}}},
      {"another address never fixes the port",
       0,
       {{from("192.168.7.7", 40000), full, false},
        {from("127.0.0.1", 40001), full, true},
        {from("127.0.0.1", 40000), full, false}}},
      {"no sender, or not IPv4",
       0,
       {{from("127.0.0.1", 40000), 0, false},
        {other_family, full, false},
        {from("127.0.0.1", 40002), full, true}}},
  };
  for (const Case& c : cases) {
    // A new rule for each case, because the port it has fixed would carry over into the next.
    UdpSenderRule rule(Ip("127.0.0.1"), c.declared_port);
    int index = 0;
    for (const Datagram& datagram : c.datagrams) {
      EXPECT_EQ(rule.Accept(datagram.sender, datagram.size), datagram.accepted)
          << c.name << ", datagram " << index++;
    }
  }
}

TEST(FillIn, PutsTheValuesAtTheMarkersInOrder) {
  // Values are put in as text, so it does not matter whether the marker is %s or %d. Two markers
  // side by side take two values with nothing between them.
  EXPECT_EQ(FillIn("TCP读取服务器数据错误,错误码:%s%d\r\n", {"0a1b2c", "-1"}),
            "TCP读取服务器数据错误,错误码:0a1b2c-1\r\n");
  EXPECT_EQ(FillIn("步骤:%d,失败,错误码:%s%d\r\n", {"2", "abcdef", "32"}),
            "步骤:2,失败,错误码:abcdef32\r\n");
  // There is a single marker here: the 0 in the result is the format's own, and the second value
  // is left over and ignored.
  EXPECT_EQ(FillIn("长度为:%s0\r\n", {"abcdef", "0"}), "长度为:abcdef0\r\n");
  // With no values left the markers stay as they are, and so do a lone percent sign and %x.
  EXPECT_EQ(FillIn("100% %d %x", {}), "100% %d %x");
}

}  // namespace
}  // namespace halyard
