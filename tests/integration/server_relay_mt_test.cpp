// The relay side of the reference service: the destination policy on its own, then HTTP,
// SOCKS5 TCP and SOCKS5 UDP relays of scripted clients against local echo and HTTP servers,
// everything on loopback and every wait bounded.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/destination_address.h"
#include "platform/net.h"
#include "platform/open_file_limit.h"
#include "platform/socket.h"
#include "server/reference_server.h"
#include "server/relays/destination_policy.h"
#include "settings/md5_digest.h"
#include "support/control_client.h"
#include "support/loopback.h"
#include "support/loopback_server_options.h"
#include "support/stalled_listener.h"
#include "support/temp_folder.h"
#include "support/udp_echo.h"
#include "tunnel/control_messages.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"
#include "tunnel/relay_limit.h"
#include "tunnel/socket_helper.h"
#include "tunnel/stream_io.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------------------
// Destination policy

std::optional<SocketAddress> Parse(const std::string& text) {
  std::uint8_t bytes[16] = {};
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return SocketAddress::Ipv4(bytes, 80);
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return SocketAddress::Ipv6(bytes, 80);
  return std::nullopt;
}

TEST(DestinationPolicy, RefusesLoopbackAndPrivateRangesUnlessAllowed) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"0.0.0.0", false},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"10.0.0.1", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.15.255.255", true},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"192.169.0.1", true},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"169.254.10.10", false},
      {"224.0.0.251", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"2001:4860:4860::8888", true},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:192.168.0.1", false},
      {"::ffff:8.8.8.8", true},
  };
  for (const Case& entry : cases) {
    std::optional<SocketAddress> address = Parse(entry.address);
    ASSERT_TRUE(address) << entry.address;
    EXPECT_EQ(DestinationAllowed(address->get(), false), entry.allowed) << entry.address;
    EXPECT_TRUE(DestinationAllowed(address->get(), true)) << entry.address;
  }
}

// ---------------------------------------------------------------------------------------
// Local destinations for the relays

// A TCP server on loopback serving each connection on a thread of its own with `serve`,
// which must return when the connection closes or `stopping` is set.
class LocalTcpServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  LocalTcpServer(int family, Serve serve) : listener_(test::BindLoopback(SOCK_STREAM, family)) {
    if (!listener_) return;
    port_ = test::LocalPort(listener_.fd());
    accepting_ = std::thread([this, serve = std::move(serve)] {
      while (!stopping_) {
        if (!test::WaitReady(listener_.fd(), POLLIN, 50ms)) continue;
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, serve, fd] {
          Socket connection(fd);
          serve(fd, stopping_);
        });
      }
    });
  }
  ~LocalTcpServer() {
    stopping_ = true;
    if (accepting_.joinable()) accepting_.join();
    for (std::thread& connection : connections_) connection.join();
  }

  bool valid() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::list<std::thread> connections_;
  std::thread accepting_;
};

void Echo(int fd, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (!stopping) {
    if (!test::WaitReady(fd, POLLIN, 50ms)) continue;
    long received = ::recv(fd, buffer, sizeof(buffer), 0);
    if (received <= 0 || SendAll(fd, buffer, static_cast<std::size_t>(received)) != received) {
      return;
    }
  }
}

// Reads `fd` until `done(text)` or the peer closes; false when 5 s pass first.
bool ReadUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               const std::atomic<bool>* stopping = nullptr) {
  auto deadline = Clock::now() + 5s;
  char buffer[4096];
  while (!done(text)) {
    if (Clock::now() > deadline || (stopping != nullptr && *stopping)) return false;
    if (!test::WaitReady(fd, POLLIN, 50ms)) continue;
    long received = ::recv(fd, buffer, sizeof(buffer), 0);
    if (received <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(received));
  }
  return true;
}

std::string ToHex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%zx", value);
  return text;
}

// An origin server that answers each request with its name, what it saw of the request line
// and the Host field, and the body it read (Content-Length or chunked). Keeps connections
// open. Records every request head.
class OriginServer {
 public:
  explicit OriginServer(std::string name)
      : name_(std::move(name)), server_(AF_INET, [this](int fd, const std::atomic<bool>& stopping) {
          Serve(fd, stopping);
        }) {}

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.accepted(); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Serve(int fd, const std::atomic<bool>& stopping) {
    std::string input;
    for (;;) {
      auto has_head = [](const std::string& text) {
        return text.find("\r\n\r\n") != std::string::npos;
      };
      if (!ReadUntil(fd, input, has_head, &stopping)) return;
      std::size_t head_end = input.find("\r\n\r\n") + 4;
      std::string head = input.substr(0, head_end);
      input.erase(0, head_end);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      std::string body;
      if (!ReadBody(fd, head, input, body, stopping)) return;
      std::string request_line = head.substr(0, head.find("\r\n"));
      std::size_t host_at = head.find("\r\nHost: ");
      std::string host =
          host_at == std::string::npos
              ? ""
              : head.substr(host_at + 8, head.find("\r\n", host_at + 8) - host_at - 8);
      std::string answer = name_ + "|" + request_line + "|" + host + "|" + body;
      std::string response;
      if (request_line.find("/chunked") != std::string::npos) {
        response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" +
                   answer.substr(0, 5) + "\r\n" + ToHex(answer.size() - 5) + ";x=y\r\n" +
                   answer.substr(5) + "\r\n0\r\nTrailer-Field: t\r\n\r\n";
      } else if (request_line.rfind("HEAD ", 0) == 0) {
        response = "HTTP/1.1 200 OK\r\nContent-Length: 12345\r\n\r\n";
      } else {
        response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                   "\r\nX-Origin: " + name_ + "\r\n\r\n" + answer;
      }
      if (SendAll(fd, response.data(), response.size()) != static_cast<long>(response.size())) {
        return;
      }
    }
  }

  static bool ReadBody(int fd, const std::string& head, std::string& input, std::string& body,
                       const std::atomic<bool>& stopping) {
    if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      for (;;) {
        auto has_line = [](const std::string& text) {
          return text.find("\r\n") != std::string::npos;
        };
        if (!ReadUntil(fd, input, has_line, &stopping)) return false;
        std::size_t size = std::stoul(input.substr(0, input.find("\r\n")), nullptr, 16);
        input.erase(0, input.find("\r\n") + 2);
        auto has_chunk = [size](const std::string& text) { return text.size() >= size + 2; };
        if (!ReadUntil(fd, input, has_chunk, &stopping)) return false;
        body += input.substr(0, size);
        input.erase(0, size + 2);
        if (size == 0) return true;
      }
    }
    std::size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return true;
    std::size_t length = std::stoul(head.substr(at + 16));
    auto has_body = [length](const std::string& text) { return text.size() >= length; };
    if (!ReadUntil(fd, input, has_body, &stopping)) return false;
    body = input.substr(0, length);
    input.erase(0, length);
    return true;
  }

  std::string name_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
  LocalTcpServer server_;
};

// ---------------------------------------------------------------------------------------
// Scripted clients

// A logged-in control connection: the session lives while it is open.
class Session {
 public:
  Session(std::uint16_t port, const std::string& name, const std::string& password)
      : control_(port) {
    std::optional<StatusRecord> record = control_.LogIn(name, password);
    if (!record || record->result != StatusRecord::kAccepted) return;
    id_ = record->session_id;
    cookie_ = record->session_cookie;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  const SessionId& id() const { return id_; }
  const SessionCookie& cookie() const { return cookie_; }
  void LogOut() { control_.Send({ShortCommand::kClose, ShortCommand::kLogoutValue}); }

 private:
  test::ControlClient control_;
  bool ok_ = false;
  SessionId id_{};
  SessionCookie cookie_{};
};

// One relay connection as a client makes it: packets of `command` carrying the session.
class Relay {
 public:
  Relay(std::uint16_t port, std::uint8_t command, const SessionId& id, const SessionCookie& cookie)
      : stream_(-1) {
    auto connected = SocketHelper::ConnectTcp(htonl(INADDR_LOOPBACK), port);
    if (connected) socket_ = std::move(connected.value());
    stream_ = FdStream(socket_.fd());
    block_.command = command;
    block_.session_id = id;
    block_.session_cookie = cookie;
  }

  // Sends `data` in packets of at most 3953 bytes, as a client does.
  bool Send(const Bytes& data) {
    PacketWriter writer(/*from_client=*/true);
    writer.AppendSplit(block_, data.data(), data.size(), 3953);
    return writer.Flush(stream_, 5s).ok();
  }
  bool Send(std::string_view text) { return Send(ToBytes(text)); }
  // Sends only the first `count` bytes of the packet that would carry `text`.
  bool SendPartOfPacket(std::string_view text, std::size_t count) {
    PacketWriter writer(/*from_client=*/true);
    writer.Append(block_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    count = std::min(count, writer.bytes().size());
    return ::send(socket_.fd(), writer.bytes().data(), count, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(count);
  }

  // The next packet's payload; nothing when none came whole within `limit` (or on close).
  std::optional<Bytes> Receive(std::chrono::milliseconds limit = 5s) {
    last_ = reader_.Read(stream_, ReadTimeouts{limit, limit});
    if (!last_.ok()) return std::nullopt;
    EXPECT_LE(reader_.payload_size(), 4096u);
    return Bytes(reader_.payload(), reader_.payload() + reader_.payload_size());
  }
  // Payloads until `count` bytes came; what came when the time or the connection ran out.
  std::string ReceiveText(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::string text;
    auto deadline = Clock::now() + limit;
    while (text.size() < count && Clock::now() < deadline) {
      std::optional<Bytes> payload = Receive(limit);
      if (!payload) break;
      text += ToText(*payload);
    }
    return text;
  }
  // Payloads until `done(text)`.
  std::string ReceiveUntil(const std::function<bool(const std::string&)>& done) {
    std::string text;
    auto deadline = Clock::now() + 5s;
    while (!done(text) && Clock::now() < deadline) {
      std::optional<Bytes> payload = Receive();
      if (!payload) break;
      text += ToText(*payload);
    }
    return text;
  }
  // Ends this side's sending, as an application's end travels through a client.
  void EndSending() { ::shutdown(socket_.fd(), SHUT_WR); }
  // How the server's sending ended within `limit`, packets before the end skipped: kClosed
  // (a normal end), kReceiveFailed (a reset), or another status when it did not end.
  ReadStatus EndStatus(std::chrono::milliseconds limit = 5s) {
    auto deadline = Clock::now() + limit;
    ReadResult read;
    while (Clock::now() < deadline) {
      read = reader_.Read(stream_, ReadTimeouts{limit, limit});
      if (!read.ok()) return read.status;
    }
    return read.status;
  }
  // True when the server closed the connection within `limit`.
  bool Closed(std::chrono::milliseconds limit = 5s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      ReadResult read = reader_.Read(stream_, ReadTimeouts{limit, limit});
      if (read.status == ReadStatus::kClosed || read.status == ReadStatus::kReceiveFailed) {
        return true;
      }
      if (!read.ok()) return false;
    }
    return false;
  }

 private:
  Socket socket_;
  FdStream stream_;
  CommandBlock block_;
  PacketReader reader_{kFromServer, 4096, /*buffered=*/true};
  ReadResult last_;
};

Bytes SocksRequest(std::uint8_t command, std::uint8_t type, const Bytes& address,
                   std::uint16_t port) {
  Bytes request = {5, command, 0, type};
  if (type == 3) request.push_back(static_cast<std::uint8_t>(address.size()));
  request.insert(request.end(), address.begin(), address.end());
  request.push_back(static_cast<std::uint8_t>(port >> 8));
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  return request;
}
Bytes Ipv4Request(const char* dotted, std::uint16_t port, std::uint8_t command = 1) {
  Bytes address(4);
  ::inet_pton(AF_INET, dotted, address.data());
  return SocksRequest(command, 1, address, port);
}
Bytes Ipv6Request(const char* text, std::uint16_t port) {
  Bytes address(16);
  ::inet_pton(AF_INET6, text, address.data());
  return SocksRequest(1, 4, address, port);
}
Bytes NameRequest(std::string_view name, std::uint16_t port) {
  return SocksRequest(1, 3, ToBytes(name), port);
}

// REP of the SOCKS reply packet; -1 when no 10-byte reply came.
int ReplyCode(Relay& relay) {
  std::optional<Bytes> reply = relay.Receive();
  if (!reply || reply->size() != 10 || (*reply)[0] != 5 || (*reply)[3] != 1) return -1;
  return (*reply)[1];
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 997) & 0xFF);
  return bytes;
}

constexpr char kAccounts[] =
    "demo  MD5_DEMO 2 32 2099-12-31 1024\n"
    "pair  MD5_PAIR 2 2  2099-12-31 1024\n";

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    std::string text = kAccounts;
    text.replace(text.find("MD5_DEMO"), 8, Md5Digest::Hex("demo"));
    text.replace(text.find("MD5_PAIR"), 8, Md5Digest::Hex("pair"));
    std::ofstream(folder_.File("accounts")) << text;
  }

  ServerOptions Options(bool allow_private = true) const {
    ServerOptions options = test::LoopbackServerOptions(folder_.File("accounts"));
    options.allow_private = allow_private;
    options.timings.between_reads = 2s;
    options.timings.close_grace = 500ms;
    options.relay_timings.idle = 10s;
    options.relay_timings.connect = 3s;
    options.relay_timings.session_check = 100ms;
    return options;
  }
  void Start(bool allow_private = true) { StartWith(Options(allow_private)); }
  void StartWith(const ServerOptions& options) {
    ASSERT_TRUE(server_.Start(options)) << server_.error();
    session_.emplace(server_.ControlPort(), "demo", "demo");
    ASSERT_TRUE(session_->ok());
  }

  Relay Open(std::uint8_t command) {
    return Relay(server_.ControlPort(), command, session_->id(), session_->cookie());
  }
  // A SOCKS5 CONNECT relay; its reply code in `reply`.
  Relay Connect(const Bytes& request, int& reply) {
    Relay relay = Open(kCommandSocksTcp);
    EXPECT_TRUE(relay.Send(request));
    reply = ReplyCode(relay);
    return relay;
  }

  test::TempFolder folder_;
  ReferenceServer server_;
  std::optional<Session> session_;
};

// ---------------------------------------------------------------------------------------
// Opening

TEST_F(RelayTest, ARelayWithoutALiveSessionIsClosedUnanswered) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  SessionCookie wrong = session_->cookie();
  wrong[0] ^= 0xFF;
  for (std::uint8_t command : {kCommandHttpRelay, kCommandSocksTcp, kCommandSocksUdp}) {
    Relay relay(server_.ControlPort(), command, session_->id(), wrong);
    ASSERT_TRUE(relay.Send(Ipv4Request("127.0.0.1", echo.port())));
    EXPECT_TRUE(relay.Closed()) << int{command};
  }
  EXPECT_EQ(echo.accepted(), 0);
}

// ---------------------------------------------------------------------------------------
// SOCKS5 CONNECT (command 2)

TEST_F(RelayTest, SocksConnectRelaysAMebibyteBothWays) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  int reply = -1;
  Relay relay = Connect(Ipv4Request("127.0.0.1", echo.port()), reply);
  ASSERT_EQ(reply, 0);

  const Bytes sent = Pattern(1 << 20);
  std::thread sender([&] { EXPECT_TRUE(relay.Send(sent)); });
  Bytes received;
  auto deadline = Clock::now() + 20s;
  while (received.size() < sent.size() && Clock::now() < deadline) {
    std::optional<Bytes> payload = relay.Receive();
    if (!payload) break;
    received.insert(received.end(), payload->begin(), payload->end());
  }
  sender.join();
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);

  // The account's traffic counts the relayed bytes (and the 10-byte reply on the way back).
  std::vector<SessionSummary> sessions = server_.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].bytes_from_client, sent.size());
  EXPECT_EQ(sessions[0].bytes_to_client, sent.size() + 10);
}

TEST_F(RelayTest, SocksConnectReachesNamesAndIpv6AndReportsFailures) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  LocalTcpServer echo6(AF_INET6, Echo);

  struct Case {
    const char* what;
    Bytes request;
    int reply;
  };
  std::vector<Case> cases = {
      {"name", NameRequest("localhost", echo.port()), 0},
      {"closed port", Ipv4Request("127.0.0.1", test::FreeLoopbackPort()), 5},
      {"unknown name", NameRequest("no-such-host.invalid", echo.port()), 4},
      {"BIND", Ipv4Request("127.0.0.1", echo.port(), 2), 7},
      {"address type 9", SocksRequest(1, 9, Bytes(4), echo.port()), 8},
      {"cut short", Bytes{5, 1, 0, 1, 127, 0}, 1},
  };
  if (echo6.valid()) cases.push_back({"IPv6", Ipv6Request("::1", echo6.port()), 0});
  for (Case& entry : cases) {
    int reply = -1;
    Relay relay = Connect(entry.request, reply);
    EXPECT_EQ(reply, entry.reply) << entry.what;
    if (reply == 0) {
      ASSERT_TRUE(relay.Send("ping " + std::string(entry.what)));
      EXPECT_EQ(relay.ReceiveText(5 + std::strlen(entry.what)), "ping " + std::string(entry.what));
    } else {
      EXPECT_TRUE(relay.Closed()) << entry.what;
    }
  }
  if (!echo6.valid()) GTEST_SKIP() << "no IPv6 loopback here: the IPv6 case did not run";
}

TEST_F(RelayTest, AClosingDestinationHasAllItsBytesDelivered) {
  Start();
  const std::string farewell(200'000, 'z');
  LocalTcpServer talker(AF_INET, [&](int fd, const std::atomic<bool>&) {
    SendAll(fd, farewell.data(), farewell.size());  // then closes
  });
  int reply = -1;
  Relay relay = Connect(Ipv4Request("127.0.0.1", talker.port()), reply);
  ASSERT_EQ(reply, 0);
  EXPECT_EQ(relay.ReceiveText(farewell.size()).size(), farewell.size());
  EXPECT_TRUE(relay.Closed());
}

// The client's end of sending reaches the destination as the end of the stream; the
// destination's answer still arrives, then its end, as a normal end.
TEST_F(RelayTest, TheClientsEndIsPassedOnAndTheAnswerStillArrives) {
  Start();
  LocalTcpServer counter(AF_INET, [](int fd, const std::atomic<bool>& stopping) {
    std::string text;
    ReadUntil(
        fd, text, [](const std::string&) { return false; }, &stopping);  // to the end
    const std::string answer = "got " + std::to_string(text.size());
    SendAll(fd, answer.data(), answer.size());
  });
  int reply = -1;
  Relay relay = Connect(Ipv4Request("127.0.0.1", counter.port()), reply);
  ASSERT_EQ(reply, 0);
  ASSERT_TRUE(relay.Send(Pattern(100'000)));
  relay.EndSending();
  EXPECT_EQ(relay.ReceiveText(10), "got 100000");
  EXPECT_EQ(relay.EndStatus(), ReadStatus::kClosed);
}

// A destination that resets breaks the relay off: the client's connection is reset, so the
// application hears of it, instead of a normal end after cut-off data.
TEST_F(RelayTest, ADestinationResetResetsTheClientsConnection) {
  Start();
  LocalTcpServer breaker(AF_INET, [](int fd, const std::atomic<bool>&) {
    const Bytes part = Pattern(100'000);
    SendAll(fd, part.data(), part.size());
    std::this_thread::sleep_for(100ms);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));  // the close resets
  });
  int reply = -1;
  Relay relay = Connect(Ipv4Request("127.0.0.1", breaker.port()), reply);
  ASSERT_EQ(reply, 0);
  EXPECT_EQ(relay.EndStatus(), ReadStatus::kReceiveFailed);
}

// ---------------------------------------------------------------------------------------
// Destination policy on a deployed server

TEST_F(RelayTest, WithoutAllowPrivateLoopbackAndPrivateDestinationsAreRefused) {
  Start(/*allow_private=*/false);
  LocalTcpServer echo(AF_INET, Echo);
  OriginServer origin("origin");
  for (const Bytes& request :
       {Ipv4Request("127.0.0.1", echo.port()), Ipv4Request("10.0.0.1", 80),
        NameRequest("localhost", echo.port()), Ipv6Request("::ffff:127.0.0.1", echo.port())}) {
    int reply = -1;
    Relay relay = Connect(request, reply);
    EXPECT_EQ(reply, 2);
    EXPECT_TRUE(relay.Closed());
  }

  Relay http = Open(kCommandHttpRelay);
  ASSERT_TRUE(http.Send("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                        "/ HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string answer = http.ReceiveUntil(
      [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << answer;
  Relay tunnel = Open(kCommandHttpRelay);
  ASSERT_TRUE(
      tunnel.Send("CONNECT localhost:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n"));
  answer = tunnel.ReceiveUntil(
      [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << answer;
  EXPECT_EQ(echo.accepted(), 0);
  EXPECT_EQ(origin.connections(), 0);
}

// ---------------------------------------------------------------------------------------
// HTTP proxy (command 1)

// One whole response (its head and a Content-Length body) from the relay.
std::string ReceiveResponse(Relay& relay) {
  return relay.ReceiveUntil([](const std::string& text) {
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::size_t at = text.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    return text.size() >= end + 4 + std::stoul(text.substr(at + 16));
  });
}
std::string BodyOf(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST_F(RelayTest, HttpKeepAliveConnectionServesRequestsForDifferentHosts) {
  Start();
  OriginServer alpha("alpha");
  OriginServer beta("beta");
  const std::string a = "127.0.0.1:" + std::to_string(alpha.port());
  const std::string b = "localhost:" + std::to_string(beta.port());
  Relay relay = Open(kCommandHttpRelay);

  ASSERT_TRUE(relay.Send("GET http://" + a +
                         "/one?x=1 HTTP/1.1\r\nHost: elsewhere\r\n"
                         "Proxy-Connection: keep-alive\r\nConnection: X-Drop\r\nX-Drop: 1\r\n"
                         "Accept: */*\r\n\r\n"));
  std::string response = ReceiveResponse(relay);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(response), "alpha|GET /one?x=1 HTTP/1.1|" + a + "|");

  ASSERT_TRUE(relay.Send("POST http://" + b + "/two HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(BodyOf(ReceiveResponse(relay)), "beta|POST /two HTTP/1.1|" + b + "|hello");

  // A chunked body, sent in pieces, and the next request right behind it.
  ASSERT_TRUE(relay.Send("PUT http://" + a +
                         "/three HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "3\r\nabc\r\n"));
  ASSERT_TRUE(relay.Send("2\r\nde\r\n0\r\n\r\nGET http://" + a + "/four HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(BodyOf(ReceiveResponse(relay)), "alpha|PUT /three HTTP/1.1|" + a + "|abcde");
  EXPECT_EQ(BodyOf(ReceiveResponse(relay)), "alpha|GET /four HTTP/1.1|" + a + "|");

  // The host changed twice: alpha was reached twice, and its second connection served both
  // of the last requests.
  EXPECT_EQ(alpha.connections(), 2);
  EXPECT_EQ(beta.connections(), 1);
  std::vector<std::string> heads = alpha.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], "GET /one?x=1 HTTP/1.1\r\nHost: " + a + "\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(heads[1],
            "PUT /three HTTP/1.1\r\nHost: " + a + "\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST_F(RelayTest, HttpResponsesWithoutALengthKeepTheConnectionInStep) {
  Start();
  OriginServer origin("origin");
  const std::string a = "127.0.0.1:" + std::to_string(origin.port());
  Relay relay = Open(kCommandHttpRelay);

  ASSERT_TRUE(relay.Send("GET http://" + a + "/chunked HTTP/1.1\r\n\r\n"));
  std::string chunked = relay.ReceiveUntil([](const std::string& text) {
    return text.find("\r\n0\r\nTrailer-Field: t\r\n\r\n") != std::string::npos;
  });
  EXPECT_NE(chunked.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << chunked;
  EXPECT_NE(chunked.find("\r\n\r\n5\r\norigi\r\n"), std::string::npos) << chunked;
  EXPECT_NE(chunked.find(";x=y\r\nn|GET /chunked HTTP/1.1|"), std::string::npos) << chunked;

  // A HEAD answer announces a length but has no body: the next response follows at once.
  ASSERT_TRUE(relay.Send("HEAD http://" + a + "/head HTTP/1.1\r\n\r\n"));
  std::string head = relay.ReceiveUntil(
      [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; });
  EXPECT_NE(head.find("Content-Length: 12345"), std::string::npos);
  // A request whose head comes a byte per packet.
  for (char c : "GET http://" + a + "/after HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") {
    ASSERT_TRUE(relay.Send(std::string(1, c)));
  }
  std::string after = ReceiveResponse(relay);
  EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after;
  EXPECT_EQ(BodyOf(after), "origin|GET /after HTTP/1.0|" + a + "|");
  EXPECT_EQ(origin.connections(), 1);
}

TEST_F(RelayTest, HttpConnectOpensATunnel) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  Relay relay = Open(kCommandHttpRelay);
  // Bytes right behind the request belong to the tunnel.
  ASSERT_TRUE(relay.Send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) +
                         " HTTP/1.1\r\nHost: x\r\n\r\nearly"));
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(relay.ReceiveText(established.size() + 5), established + "early");
  const Bytes data = Pattern(100'000);
  ASSERT_TRUE(relay.Send(data));
  EXPECT_TRUE(ToBytes(relay.ReceiveText(data.size())) == data);
}

TEST_F(RelayTest, HttpErrorsAreAnsweredAndClosed) {
  Start();
  struct Case {
    std::string request;
    std::string status;
  };
  const std::string closed = std::to_string(test::FreeLoopbackPort());
  const Case cases[] = {
      {"this is no request\r\n\r\n", "400"},
      {"GET /origin-form HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {"GET https://a/ HTTP/1.1\r\n\r\n", "400"},
      {"POST http://a/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "400"},
      {"GET http://127.0.0.1:" + closed + "/ HTTP/1.1\r\n\r\n", "502"},
      {"CONNECT 127.0.0.1:" + closed + " HTTP/1.1\r\n\r\n", "502"},
      {"GET http://no-such-host.invalid/ HTTP/1.1\r\n\r\n", "502"},
  };
  for (const Case& entry : cases) {
    Relay relay = Open(kCommandHttpRelay);
    ASSERT_TRUE(relay.Send(entry.request));
    std::string response = ReceiveResponse(relay);
    EXPECT_EQ(response.rfind("HTTP/1.1 " + entry.status + " ", 0), 0u) << entry.request;
    EXPECT_NE(response.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(relay.Closed()) << entry.request;
  }
}

// ---------------------------------------------------------------------------------------
// SOCKS5 UDP (command 3)

TEST_F(RelayTest, UdpDatagramsGoOutAndComeBackWithTheirSource) {
  Start();
  test::UdpEcho echo;
  Relay relay = Open(kCommandSocksUdp);
  ASSERT_TRUE(relay.Send(Ipv4Request("0.0.0.0", 0, 3)));
  ASSERT_EQ(ReplyCode(relay), 0);

  const std::uint8_t port_high = static_cast<std::uint8_t>(echo.port() >> 8);
  const std::uint8_t port_low = static_cast<std::uint8_t>(echo.port() & 0xFF);
  const Bytes expected_header = {0, 0, 0, 1, 127, 0, 0, 1, port_high, port_low};
  Bytes by_address = expected_header;
  Bytes by_name = {0, 0, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', port_high, port_low};
  for (const Bytes& header : {by_address, by_name}) {
    Bytes datagram = header;
    const Bytes data = Pattern(1000);
    datagram.insert(datagram.end(), data.begin(), data.end());
    ASSERT_TRUE(relay.Send(datagram));
    std::optional<Bytes> back = relay.Receive();
    ASSERT_TRUE(back);
    Bytes expected = expected_header;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_TRUE(*back == expected);
  }
}

// The association's IPv6 socket is made by its first IPv6 datagram: from then on the
// datagrams coming back on either socket reach the client.
TEST_F(RelayTest, UdpAnswersComeBackOnBothSocketsOnceIpv6IsUsed) {
  Socket peer6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_loopback;
  socklen_t local_size = sizeof(local);
  if (!peer6 || ::bind(peer6.fd(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::getsockname(peer6.fd(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  Start();
  test::UdpEcho echo;
  Relay relay = Open(kCommandSocksUdp);
  ASSERT_TRUE(relay.Send(Ipv4Request("0.0.0.0", 0, 3)));
  ASSERT_EQ(ReplyCode(relay), 0);

  const std::uint16_t port6 = ntohs(local.sin6_port);
  Bytes to6 = {0, 0, 0, 4};
  to6.insert(to6.end(), std::begin(in6addr_loopback.s6_addr), std::end(in6addr_loopback.s6_addr));
  to6.push_back(static_cast<std::uint8_t>(port6 >> 8));
  to6.push_back(static_cast<std::uint8_t>(port6 & 0xFF));
  const Bytes header6 = to6;
  to6.push_back('6');
  ASSERT_TRUE(relay.Send(to6));
  // The IPv6 peer answers whoever wrote to it: the relay's new IPv6 socket.
  ASSERT_TRUE(test::WaitReady(peer6.fd(), POLLIN, 5s));
  sockaddr_in6 source{};
  socklen_t source_size = sizeof(source);
  char byte = 0;
  ASSERT_EQ(::recvfrom(peer6.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&source), &source_size),
            1);
  ASSERT_EQ(::sendto(peer6.fd(), "six", 3, 0, reinterpret_cast<sockaddr*>(&source), source_size),
            3);
  Bytes expected6 = header6;
  expected6.insert(expected6.end(), {'s', 'i', 'x'});
  std::optional<Bytes> back = relay.Receive();
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == expected6);

  // And the IPv4 socket is still watched.
  Bytes to4 = Ipv4Request("127.0.0.1", echo.port(), 0);
  to4[0] = 0;  // RSV, RSV, FRAG 0, ATYP 1, address, port
  to4[1] = 0;
  to4[2] = 0;
  to4.push_back('4');
  ASSERT_TRUE(relay.Send(to4));
  back = relay.Receive();
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == to4);
}

TEST_F(RelayTest, UdpToARefusedDestinationIsDropped) {
  Start(/*allow_private=*/false);
  test::UdpEcho echo;
  Relay relay = Open(kCommandSocksUdp);
  ASSERT_TRUE(relay.Send(Ipv4Request("0.0.0.0", 0, 3)));
  ASSERT_EQ(ReplyCode(relay), 0);
  Bytes datagram = {0,
                    0,
                    0,
                    1,
                    127,
                    0,
                    0,
                    1,
                    static_cast<std::uint8_t>(echo.port() >> 8),
                    static_cast<std::uint8_t>(echo.port() & 0xFF),
                    'x'};
  ASSERT_TRUE(relay.Send(datagram));
  EXPECT_FALSE(relay.Receive(500ms));
}

// ---------------------------------------------------------------------------------------
// Limits and lifetime

TEST_F(RelayTest, MaxConnectionsHoldsAcrossRelays) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  Session pair(server_.ControlPort(), "pair", "pair");
  ASSERT_TRUE(pair.ok());
  auto open = [&](std::uint8_t command) {
    return std::make_unique<Relay>(server_.ControlPort(), command, pair.id(), pair.cookie());
  };
  const Bytes request = Ipv4Request("127.0.0.1", echo.port());

  auto first = open(kCommandSocksTcp);
  ASSERT_TRUE(first->Send(request));
  ASSERT_EQ(ReplyCode(*first), 0);
  auto second = open(kCommandSocksUdp);
  ASSERT_TRUE(second->Send(Ipv4Request("0.0.0.0", 0, 3)));
  ASSERT_EQ(ReplyCode(*second), 0);

  auto third = open(kCommandSocksTcp);
  ASSERT_TRUE(third->Send(request));
  EXPECT_EQ(ReplyCode(*third), kSocksReplyRelayLimit);
  EXPECT_TRUE(third->Closed());
  auto http = open(kCommandHttpRelay);
  ASSERT_TRUE(
      http->Send("GET http://127.0.0.1:" + std::to_string(echo.port()) + "/ HTTP/1.1\r\n\r\n"));
  const std::string refusal = ReceiveResponse(*http);
  EXPECT_EQ(refusal.rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_NE(refusal.find("\r\nX-Relay-Limit: "), std::string::npos);

  // A relay that ends gives its place back.
  first.reset();
  int reply = -1;
  for (auto deadline = Clock::now() + 3s; reply != 0 && Clock::now() < deadline;) {
    auto next = open(kCommandSocksTcp);
    ASSERT_TRUE(next->Send(request));
    reply = ReplyCode(*next);
    if (reply != 0) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(reply, 0);
}

TEST_F(RelayTest, RelaysEndWithTheirSession) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  int reply = -1;
  Relay relay = Connect(Ipv4Request("127.0.0.1", echo.port()), reply);
  ASSERT_EQ(reply, 0);
  session_->LogOut();
  EXPECT_TRUE(relay.Closed(3s));
}

TEST_F(RelayTest, StopEndsRunningRelays) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  int reply = -1;
  Relay socks = Connect(Ipv4Request("127.0.0.1", echo.port()), reply);
  ASSERT_EQ(reply, 0);
  Relay udp = Open(kCommandSocksUdp);
  ASSERT_TRUE(udp.Send(Ipv4Request("0.0.0.0", 0, 3)));
  ASSERT_EQ(ReplyCode(udp), 0);
  Relay http = Open(kCommandHttpRelay);
  ASSERT_TRUE(
      http.Send("GET http://127.0.0.1:" + std::to_string(echo.port()) + "/ HTTP/1.1\r\n\r\n"));
  std::this_thread::sleep_for(100ms);  // the echo keeps that request's upstream busy

  auto started = Clock::now();
  server_.Stop();
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_TRUE(socks.Closed(1s));
  EXPECT_TRUE(udp.Closed(1s));
  EXPECT_TRUE(http.Closed(1s));
}

// ---------------------------------------------------------------------------------------
// Limits: connections that do not log in or open their relay cannot lock the port shut

// A TCP connection to 127.0.0.1:`port` from 127.0.0.`host` (Linux answers on all of 127/8);
// invalid when it failed.
Socket ConnectFrom(std::uint8_t host, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000000u | host);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(port);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    return Socket();
  }
  return socket;
}

// True when the server ended `fd` (an end or a reset) within `limit`; what it sent before is
// dropped.
bool EndedWithin(int fd, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  char buffer[512];
  while (test::WaitReady(
      fd, POLLIN,
      std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())))) {
    long received = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received <= 0) return true;
    if (Clock::now() >= deadline) break;
  }
  return false;
}

// The first bytes of a real hello packet, one at a time: a header that never completes in time.
std::uint8_t TrickleByte(std::size_t index) {
  static const Bytes hello = [] {
    PacketWriter writer(/*from_client=*/true);
    CommandBlock block;
    block.command = kCommandControl;
    writer.Append(block, nullptr, 0);
    return Bytes(writer.bytes().begin(), writer.bytes().end());
  }();
  return hello[index % hello.size()];
}

// 1,100 connections that trickle one byte of a packet header every 2 s (well within the wait
// between partial reads) from 22 addresses: a login and a relay still work while they hang
// on, and every one of them is closed by the open deadline, counted from its connect.
TEST_F(RelayTest, TricklingConnectionsCannotLockThePortShut) {
  constexpr std::size_t kTricklers = 1100;
  constexpr std::size_t kPerAddress = 50;  // under the per-address cap
  RaiseOpenFileLimit();
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2 * kTricklers + 500) {
    GTEST_SKIP() << "the open-file limit (" << files.rlim_cur << ") is too low for this test";
  }
  constexpr auto kDeadline = 5s;
  ServerOptions options = Options();
  options.limits.open_deadline = kDeadline;
  options.timings.between_reads = 10s;
  StartWith(options);
  LocalTcpServer echo(AF_INET, Echo);

  struct Trickler {
    Socket socket;
    Clock::time_point connected;
    std::optional<Clock::time_point> ended;
  };
  std::vector<Trickler> tricklers;
  tricklers.reserve(kTricklers);
  for (std::size_t i = 0; i < kTricklers; ++i) {
    Socket socket =
        ConnectFrom(static_cast<std::uint8_t>(2 + i / kPerAddress), server_.ControlPort());
    ASSERT_TRUE(socket.valid()) << "connection " << i;
    Clock::time_point connected = Clock::now();
    const std::uint8_t byte = TrickleByte(0);
    ASSERT_EQ(::send(socket.fd(), &byte, 1, MSG_NOSIGNAL), 1);
    tricklers.push_back({std::move(socket), connected, std::nullopt});
  }

  // While every slot the old server had is taken: a login and a relay.
  Session other(server_.ControlPort(), "pair", "pair");
  ASSERT_TRUE(other.ok());
  Relay relay(server_.ControlPort(), kCommandSocksTcp, other.id(), other.cookie());
  ASSERT_TRUE(relay.Send(Ipv4Request("127.0.0.1", echo.port())));
  ASSERT_EQ(ReplyCode(relay), 0);
  ASSERT_TRUE(relay.Send("still served"));
  EXPECT_EQ(relay.ReceiveText(12), "still served");

  // Trickle on until the deadline has passed for all of them, noting when each ended.
  // The server counts from its accept, which on a loaded machine (or under a sanitizer) comes
  // well after the client's connect returned; without the deadline none would end at all.
  constexpr auto kSlack = 15s;
  const Clock::time_point give_up = tricklers.back().connected + kDeadline + kSlack;
  std::size_t sent_bytes = 1;
  Clock::time_point next_byte = tricklers.front().connected + 2s;
  std::size_t ended = 0;
  std::vector<pollfd> entries(kTricklers);
  while (ended < kTricklers && Clock::now() < give_up) {
    if (Clock::now() >= next_byte) {
      const std::uint8_t byte = TrickleByte(sent_bytes++);
      for (Trickler& trickler : tricklers) {
        if (!trickler.ended) ::send(trickler.socket.fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      next_byte += 2s;
    }
    for (std::size_t i = 0; i < kTricklers; ++i) {
      entries[i] = {tricklers[i].ended ? -1 : tricklers[i].socket.fd(), POLLIN, 0};
    }
    if (::poll(entries.data(), entries.size(), 100) <= 0) continue;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < kTricklers; ++i) {
      if (entries[i].revents == 0) continue;
      char buffer[256];
      if (::recv(entries[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) continue;
      tricklers[i].ended = now;
      ++ended;
    }
  }
  EXPECT_EQ(ended, kTricklers);
  std::size_t early = 0;
  for (const Trickler& trickler : tricklers) {
    if (trickler.ended && *trickler.ended - trickler.connected < kDeadline - 200ms) ++early;
  }
  EXPECT_EQ(early, 0u) << "closed before the deadline: not by it";
  // The logged-in session and its relay are not bound by the deadline.
  ASSERT_TRUE(relay.Send("after"));
  EXPECT_EQ(relay.ReceiveText(5), "after");
}

// Connections not yet logged in are capped per address and in all; a login gives its place
// back, so one address can log in account after account.
TEST_F(RelayTest, ConnectionsNotYetLoggedInAreCappedPerAddressAndInAll) {
  struct Case {
    const char* what;
    std::size_t per_source;
    std::size_t in_all;
    std::vector<std::uint8_t> silent_from;  // 127.0.0.x, connected in this order
    std::vector<bool> kept;
    bool logins_pass;  // "demo" then "pair" from 127.0.0.1, the first staying logged in
  };
  const Case cases[] = {
      {"per address", 3, 100, {5, 5, 5, 5, 6}, {true, true, true, false, true}, true},
      {"in all", 100, 3, {5, 6, 7, 8}, {true, true, true, false}, false},
      {"a login gives its place back", 1, 100, {}, {}, true},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    ServerOptions options = Options();
    options.limits.max_pending_per_source = entry.per_source;
    options.limits.max_pending = entry.in_all;
    ReferenceServer server;
    ASSERT_TRUE(server.Start(options)) << server.error();
    std::vector<Socket> silent;
    for (std::uint8_t host : entry.silent_from) {
      silent.push_back(ConnectFrom(host, server.ControlPort()));
      ASSERT_TRUE(silent.back().valid());
    }
    for (std::size_t i = 0; i < silent.size(); ++i) {
      EXPECT_EQ(EndedWithin(silent[i].fd(), 300ms), !entry.kept[i]) << "connection " << i;
    }
    Session demo(server.ControlPort(), "demo", "demo");
    Session pair(server.ControlPort(), "pair", "pair");
    EXPECT_EQ(demo.ok() && pair.ok(), entry.logins_pass);
  }
}

// A page load through one client opens many relays at once from one address: all of them
// are answered (beyond the account's 32, with the limit's own reply), none is turned away
// unanswered.
TEST_F(RelayTest, ABurstOfRelayOpeningsFromOneAddressIsAnswered) {
  Start();
  LocalTcpServer echo(AF_INET, Echo);
  std::list<Relay> relays;
  for (int i = 0; i < 100; ++i) relays.emplace_back(Open(kCommandSocksTcp));
  for (Relay& relay : relays) ASSERT_TRUE(relay.Send(Ipv4Request("127.0.0.1", echo.port())));
  int accepted = 0;
  int refused = 0;
  for (Relay& relay : relays) {
    const int reply = ReplyCode(relay);
    accepted += reply == 0;
    refused += reply == kSocksReplyRelayLimit;
  }
  EXPECT_EQ(accepted, 32);
  EXPECT_EQ(refused, 68);
}

// An HTTP request head must be in whole within its time from its first byte; an idle
// keep-alive connection between requests is not held to it.
TEST_F(RelayTest, HttpRequestHeadsMustCompleteInTime) {
  ServerOptions options = Options();
  options.relay_timings.http_head = 1500ms;
  StartWith(options);
  OriginServer origin("origin");
  const std::string head =
      "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n\r\n";
  struct Case {
    const char* what;
    std::chrono::milliseconds pause;  // between the head's three pieces
    const char* status;
  };
  const Case cases[] = {
      {"in time", 200ms, "200"},
      {"too slow", 1000ms, "408"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    Relay relay = Open(kCommandHttpRelay);
    const std::size_t third = head.size() / 3;
    ASSERT_TRUE(relay.Send(head.substr(0, third)));
    std::this_thread::sleep_for(entry.pause);
    ASSERT_TRUE(relay.Send(head.substr(third, third)));
    std::this_thread::sleep_for(entry.pause);
    relay.Send(head.substr(2 * third));  // may find the connection closed
    std::string response = ReceiveResponse(relay);
    EXPECT_EQ(response.rfind(std::string("HTTP/1.1 ") + entry.status + " ", 0), 0u) << response;
    if (std::string(entry.status) == "408") {
      EXPECT_TRUE(relay.Closed());
      continue;
    }
    // Idle for longer than a head's time, then the next request is still served.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(relay.Send(head));
    EXPECT_EQ(ReceiveResponse(relay).rfind("HTTP/1.1 200 ", 0), 0u);
  }
}

// ---------------------------------------------------------------------------------------
// The event loop: many connections share one I/O thread, and a stop ends every phase

// 30 relays (the account's 32 less the stalled one and a spare) and a login on a single I/O
// thread, while another relay's destination does not answer its connect: every relay
// carries its own bytes back, byte for byte.
TEST_F(RelayTest, OneIoThreadServesManyRelaysWhileADestinationStalls) {
  ServerOptions options = Options();
  options.io_threads = 1;
  StartWith(options);
  LocalTcpServer echo(AF_INET, Echo);
  test::StalledListener stalled;
  ASSERT_NE(stalled.port, 0);
  Relay stuck = Open(kCommandSocksTcp);
  ASSERT_TRUE(stuck.Send(Ipv4Request("127.0.0.1", stalled.port)));

  std::vector<Relay> relays;
  for (int i = 0; i < 30; ++i) {
    int reply = -1;
    relays.push_back(Connect(Ipv4Request("127.0.0.1", echo.port()), reply));
    ASSERT_EQ(reply, 0) << "relay " << i;
  }
  auto payload = [](std::size_t i) {
    Bytes bytes = ToBytes("relay " + std::to_string(i) + ":");
    Bytes pattern = Pattern(5000 + i);  // more than one packet each
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
  };
  for (std::size_t i = 0; i < relays.size(); ++i) ASSERT_TRUE(relays[i].Send(payload(i)));
  Session other(server_.ControlPort(), "pair", "pair");
  EXPECT_TRUE(other.ok());
  for (std::size_t i = 0; i < relays.size(); ++i) {
    const Bytes expected = payload(i);
    EXPECT_EQ(relays[i].ReceiveText(expected.size()), ToText(expected)) << "relay " << i;
  }
  // The stalled connect ends with the connect time (3 s) as "no answer in time".
  EXPECT_EQ(ReplyCode(stuck), 4);
}

// A client packet that stops halfway holds no thread: the other relays of the I/O thread go
// on, and the broken one is closed once the rest is overdue.
TEST_F(RelayTest, OneIoThreadServesHttpRelaysWhileAPacketStopsHalfway) {
  ServerOptions options = Options();
  options.io_threads = 1;
  options.timings.between_reads = 3s;
  StartWith(options);
  OriginServer origin("origin");
  const std::string a = "127.0.0.1:" + std::to_string(origin.port());
  Relay stuck = Open(kCommandHttpRelay);
  ASSERT_TRUE(stuck.Send("GET http://" + a));
  ASSERT_TRUE(stuck.SendPartOfPacket("/stuck HTTP/1.1\r\n\r\n", kRequestHeaderSize + 5));
  std::this_thread::sleep_for(100ms);

  auto started = Clock::now();
  Relay other = Open(kCommandHttpRelay);
  ASSERT_TRUE(other.Send("GET http://" + a + "/other HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(BodyOf(ReceiveResponse(other)), "origin|GET /other HTTP/1.1|" + a + "|");
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(stuck.Closed(5s));
  EXPECT_EQ(origin.heads().size(), 1u);
}

// The stop ends a connection still sending its first packet, a relay whose connect is under
// way, an open relay and a logged-in session, at once.
TEST_F(RelayTest, StopEndsConnectionsInEveryPhase) {
  Start();
  test::StalledListener stalled;
  ASSERT_NE(stalled.port, 0);
  LocalTcpServer echo(AF_INET, Echo);
  Socket trickling = ConnectFrom(1, server_.ControlPort());
  ASSERT_TRUE(trickling);
  const std::uint8_t first = TrickleByte(0);
  ASSERT_EQ(::send(trickling.fd(), &first, 1, MSG_NOSIGNAL), 1);
  Relay connecting = Open(kCommandSocksTcp);
  ASSERT_TRUE(connecting.Send(Ipv4Request("127.0.0.1", stalled.port)));
  int reply = -1;
  Relay open = Connect(Ipv4Request("127.0.0.1", echo.port()), reply);
  ASSERT_EQ(reply, 0);
  ASSERT_EQ(server_.Sessions().size(), 1u);
  std::this_thread::sleep_for(100ms);  // the connect is under way

  auto started = Clock::now();
  server_.Stop();
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(EndedWithin(trickling.fd(), 1s));
  EXPECT_TRUE(connecting.Closed(1s));
  EXPECT_TRUE(open.Closed(1s));
  EXPECT_TRUE(server_.Sessions().empty());
}

}  // namespace
}  // namespace halyard
