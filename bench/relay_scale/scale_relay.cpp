/*
 * Opens one relay over loopback and times HTTP exchanges through it, in one of two ways: plain
 * SOCKS5, or the same connect request wrapped in packets that carry a session id and cookie. The
 * constructor connects and runs the handshake; Send and Receive hide the difference, so
 * ExchangeGet works alike on both. Failures are not thrown: the first leaves its text in error_,
 * so callers check ok() before the first exchange. The session fields must be filled before
 * construction, because the relay keeps its own copy of the way.
 */
#include "bench/relay_scale/scale_relay.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/net.h"
#include "tunnel/packet_writer.h"
#include "tunnel/socket_helper.h"
#include "tunnel/stream_io.h"

namespace halyard {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPacketPayload = 3953;  // what a client puts in one relay packet

// The cast drops fractions, so 0.4 ms would become 0. The floor of 1 ms also covers a deadline
// already past: the next wait is then very short, never zero or negative.
std::chrono::milliseconds Left(ScaleClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ScaleClock::now());
  return left < 1ms ? 1ms : left;
}

double MsSince(ScaleClock::time_point start) {
  return std::chrono::duration<double, std::milli>(ScaleClock::now() - start).count();
}

std::string SocksConnectRequest(std::uint16_t port) {
  const char request[] = {
      5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
  return std::string(request, sizeof(request));
}

}  // namespace

std::optional<ScaleWay> ParseScaleWay(std::string_view text) {
  ScaleWay way;
  std::string_view number;
  if (text.starts_with("halyard:")) {
    way.kind = ScaleWay::Kind::kHalyard;
    number = text.substr(8);
  } else if (text.starts_with("socks5:")) {
    number = text.substr(7);
  } else {
    return {};
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The end check refuses trailing text such as "80x", and the range check must precede the cast,
  // which would turn 65616 into 80.
  if (error != std::errc() || end != number.data() + number.size() || value == 0 || value > 65535) {
    return {};
  }
  way.port = static_cast<std::uint16_t>(value);
  return way;
}

ScaleRelay::ScaleRelay(const ScaleWay& way, std::uint32_t source, std::uint16_t origin_port,
                       ScaleClock::time_point deadline)
    : way_(way), socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!socket_) {
    Fail(std::string("socket: ") + std::strerror(errno));
    return;
  }
  // The port is picked at connect, per destination, so that several hundred thousand
  // connections from one source address do not exhaust its ports at bind.
  const int on = 1;
  ::setsockopt(socket_.fd(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  sockaddr_in from = Ipv4SocketAddress(source, 0);
  if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
    Fail(std::string("bind: ") + std::strerror(errno));
    return;
  }
  sockaddr_in to = Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), way.port);
  if (::connect(socket_.fd(), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    Fail(std::string("connect: ") + std::strerror(errno));
    return;
  }
  SetNoDelay(socket_.fd(), true);
  const std::string request = SocksConnectRequest(origin_port);
  std::string reply;
  // This way has no SOCKS5 greeting: the connect request goes first. The reader must exist before
  // the first Receive, which uses it unchecked.
  if (way.kind == ScaleWay::Kind::kHalyard) {
    reader_ = std::make_unique<PacketReader>(kFromServer, 4096, /*buffered=*/true);
    if (!Send(request)) return;
  } else {
    if (!Send(std::string_view("\x05\x01\x00", 3))) return;
    while (reply.size() < 2) {
      if (!Receive(reply, deadline)) return;
    }
    if (reply.substr(0, 2) != std::string_view("\x05\x00", 2)) {
      Fail("SOCKS5 greeting refused");
      return;
    }
    // Drops just the greeting's two bytes, so that the loop below counts the connect reply alone,
    // even if both arrived together.
    reply.erase(0, 2);
    if (!Send(request)) return;
  }
  // An IPv4 reply has 10 bytes: 4 of header, 4 of address, 2 of port. TCP may deliver them in
  // pieces.
  while (reply.size() < 10) {
    if (!Receive(reply, deadline)) return;
  }
  if (reply[0] != 5 || reply[1] != 0)
    Fail("relay refused, SOCKS5 reply " + std::to_string(reply[1]));
}

// Keeps the first cause when later calls fail too, and returns false so that callers can write
// "return Fail(...)". The text must not be empty, or ok() would stay true.
bool ScaleRelay::Fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

bool ScaleRelay::Send(std::string_view bytes) {
  FdStream stream(socket_.fd());
  if (way_.kind == ScaleWay::Kind::kHalyard) {
    PacketWriter writer(/*from_client=*/true);
    CommandBlock block;
    block.command = kCommandSocksTcp;
    block.session_id = way_.session_id;
    block.session_cookie = way_.session_cookie;
    writer.AppendSplit(block, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                       kPacketPayload);
    if (!writer.Flush(stream, 5s).ok()) return Fail("send failed");
    return true;
  }
  if (SendAll(socket_.fd(), bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    return Fail(std::string("send: ") + std::strerror(errno));
  }
  return true;
}

// Takes one packet or one socket read per call, whatever its size, so callers loop until they have
// enough.
bool ScaleRelay::Receive(std::string& out, ScaleClock::time_point deadline) {
  if (way_.kind == ScaleWay::Kind::kHalyard) {
    FdStream stream(socket_.fd());
    ReadResult read = reader_->Read(stream, ReadTimeouts{Left(deadline), Left(deadline)});
    if (!read.ok()) {
      return Fail(read.status == ReadStatus::kClosed ? "closed by the service"
                                                     : "no packet in time or a broken one");
    }
    out.append(reinterpret_cast<const char*>(reader_->payload()), reader_->payload_size());
    return true;
  }
  if (SocketHelper::WaitReadable(socket_.fd(), Left(deadline)) != 0)
    return Fail("no answer in time");
  char buffer[65536];
  const long got = ReceiveOnce(socket_.fd(), buffer, sizeof(buffer));
  if (got <= 0) return Fail(got == 0 ? "closed by the service" : std::strerror(errno));
  out.append(buffer, static_cast<std::size_t>(got));
  return true;
}

void ScaleRelay::ReleaseIdleBuffers() {
  if (reader_) reader_->ReleaseIdleBuffer();
}

ExchangeResult ExchangeGet(ScaleRelay& relay, std::uint64_t size, ScaleClock::time_point started,
                           ScaleClock::time_point deadline) {
  ExchangeResult result;
  const std::string request = "GET /bytes/" + std::to_string(size) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  if (!relay.Send(request)) return result;
  std::string head;
  std::string chunk;
  std::size_t head_end = std::string::npos;
  std::uint64_t body = 0;
  std::uint64_t length = 0;
  for (;;) {
    chunk.clear();
    if (!relay.Receive(chunk, deadline)) return result;
    // Zero means not yet set. When `started` was taken before connecting, the figure includes the
    // relay's set-up.
    if (result.first_byte_ms == 0) result.first_byte_ms = MsSince(started);
    if (head_end == std::string::npos) {
      // The head is gathered whole and searched again each time, so a blank line split between two
      // chunks is still found.
      head += chunk;
      head_end = head.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      const std::size_t field = head.find("Content-Length: ");
      if (field == std::string::npos || field > head_end) return result;
      std::from_chars(head.data() + field + 16, head.data() + head_end, length);
      // Body bytes that came along with the head: 127 bytes with head_end at 59 leave 127 - 59 - 4
      // = 64.
      body = head.size() - head_end - 4;
    } else {
      body += chunk.size();
    }
    if (body >= length) break;
  }
  result.total_ms = MsSince(started);
  result.body = body;
  // Surplus bytes fail the exchange: 65 received for a length of 64 ends the loop but is not ok.
  result.ok = body == length;
  return result;
}

}  // namespace halyard
