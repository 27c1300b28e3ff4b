// Scripted peers on loopback for the tests of the local proxy service: a local application
// (plain sockets), a fake proxy server that reads the client's packets and answers with
// server packets, a fake session and an event target that records what is posted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/event_target.h"
#include "platform/net.h"
#include "platform/service_event.h"
#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/service.h"
#include "proxy/socket_set.h"
#include "proxy/stop_signal.h"
#include "proxy/tunnel_session.h"
#include "support/descriptor_count.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"
#include "tunnel/timings.h"

namespace halyard::proxy_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

inline const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
inline const SessionId kSessionId{0x11, 0x22, 0x33, 0x44};
inline const SessionCookie kSessionCookie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Long enough that no test waits for it by accident; the silence tests shorten it.
inline constexpr milliseconds kTestRelayWait = 5s;
inline constexpr milliseconds kPeerWait = 3s;  // how long a scripted peer waits for anything

using test::ConnectLoopback;
using test::LocalPort;
using test::OpenDescriptorCount;

inline void UseTestTimings(milliseconds relay_wait = kTestRelayWait) {
  Timings timings;
  timings.relay_wait = relay_wait;
  timings.relay_send_wait = 2s;
  timings.between_reads = 1s;
  timings.half_close_wait = relay_wait;
  SetTimings(timings);
}

inline Bytes Pattern(std::size_t count, std::uint8_t seed = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

class RecordingTarget final : public EventTarget {
 public:
  void PostEvent(ServiceEvent event) override {
    {
      std::lock_guard hold(mutex_);
      events_.push_back(std::move(event));
    }
    posted_.notify_all();
  }

  // The texts of the events of kind `Kind` (RunLogLine or ErrorMessage).
  template <typename Kind>
  std::vector<std::string> Texts() const {
    std::lock_guard hold(mutex_);
    std::vector<std::string> texts;
    for (const ServiceEvent& happened : events_) {
      if (const Kind* kind = std::get_if<Kind>(&happened)) texts.push_back(kind->text);
    }
    return texts;
  }
  // The first text of kind `Kind` that starts with `prefix`, waiting up to `wait` for it.
  template <typename Kind>
  std::optional<std::string> WaitForText(std::string_view prefix,
                                         milliseconds wait = kPeerWait) const {
    std::unique_lock hold(mutex_);
    std::optional<std::string> found;
    posted_.wait_for(hold, wait, [&] {
      for (const ServiceEvent& happened : events_) {
        const Kind* kind = std::get_if<Kind>(&happened);
        if (kind != nullptr && kind->text.starts_with(prefix)) found = kind->text;
      }
      return found.has_value();
    });
    return found;
  }

 protected:
  void StartTimerTicks(std::uint64_t, milliseconds, std::function<void()>) override {}
  void StopTimerTicks(std::uint64_t) override {}

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable posted_;
  std::vector<ServiceEvent> events_;
};

// A failure line: the pattern's text, the 6-character stamp and the number, no line end.
inline void ExpectFailureLine(const std::optional<std::string>& line, std::string_view head,
                              std::string_view tail) {
  ASSERT_TRUE(line.has_value()) << head;
  ASSERT_EQ(line->size(), head.size() + 6 + tail.size()) << *line;
  EXPECT_TRUE(line->starts_with(head)) << *line;
  EXPECT_TRUE(line->ends_with(tail)) << *line;
  const std::string stamp = line->substr(head.size(), 6);
  EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos) << *line;
}

class FakeSession final : public TunnelSession {
 public:
  std::uint16_t MaxConnections() const override { return max_connections.load(); }
  std::uint32_t ServerIp() const override { return kLoopback; }
  std::uint16_t ServerPort() const override { return server_port.load(); }
  SessionId Id() const override { return kSessionId; }
  SessionCookie Cookie() const override { return kSessionCookie; }
  bool SessionEnding(const RelayTarget&, std::chrono::milliseconds) const override {
    return ending.load();
  }

  std::atomic<std::uint16_t> max_connections{100};
  std::atomic<bool> ending{false};
  std::atomic<std::uint16_t> server_port{0};
};

inline bool Readable(int fd, milliseconds wait) { return test::WaitReady(fd, POLLIN, wait); }

// Polls `condition` until it holds or `wait` has passed; its last value.
template <typename Condition>
bool BecomesTrue(Condition condition, milliseconds wait = kPeerWait) {
  return test::Eventually(std::move(condition), wait, 5ms);
}

inline Socket AcceptWithin(int listening_fd, milliseconds wait = kPeerWait) {
  if (!Readable(listening_fd, wait)) return Socket{};
  return Socket(::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

inline void SendBytes(int fd, const Bytes& bytes) {
  ASSERT_EQ(SendAll(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
}

// Up to `count` bytes: fewer when the peer closed or nothing came for `wait`.
inline Bytes ReceiveUpTo(int fd, std::size_t count, milliseconds wait = kPeerWait) {
  Bytes bytes(count);
  std::size_t done = 0;
  while (done < count && Readable(fd, wait)) {
    long got = ReceiveOnce(fd, bytes.data() + done, count - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// True when the peer closed (or reset) within `wait`; data that comes first is skipped and
// counted in `*skipped`.
inline bool ClosedWithin(int fd, milliseconds wait = kPeerWait, std::size_t* skipped = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::uint8_t sink[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Readable(fd, 50ms)) continue;
    long got = ReceiveOnce(fd, sink, sizeof sink);
    if (got <= 0) return true;
    if (skipped != nullptr) *skipped += static_cast<std::size_t>(got);
  }
  return false;
}

enum class PeerEnd { kEnded, kReset, kNothing };

// How the peer's sending ended within `wait`, data before it skipped: the end of the stream,
// a reset, or nothing yet.
inline PeerEnd EndSeen(int fd, milliseconds wait = kPeerWait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::uint8_t sink[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Readable(fd, 50ms)) continue;
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got == 0) return PeerEnd::kEnded;
    if (got < 0 && errno == ECONNRESET) return PeerEnd::kReset;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return PeerEnd::kNothing;
  }
  return PeerEnd::kNothing;
}

struct ClientPacket {
  bool ok = false;
  CommandBlock block;
  Bytes payload;
};

// One packet as the fake proxy server reads it from the client.
inline ClientPacket ReadClientPacket(PacketReader& reader, int fd, milliseconds wait = kPeerWait) {
  FdStream stream(fd);
  ClientPacket packet;
  ReadResult result = reader.Read(stream, ReadTimeouts{wait, wait});
  packet.ok = result.ok();
  packet.block = result.block;
  if (packet.ok) packet.payload.assign(reader.payload(), reader.payload() + reader.payload_size());
  return packet;
}

inline PacketReader ClientPacketReader() { return PacketReader(kFromClient, 65535, false); }

inline Bytes ServerPacket(const Bytes& payload) {
  PacketWriter writer(/*from_client=*/false);
  CommandBlock block;
  block.command = kCommandSocksTcp;
  writer.Append(block, payload.data(), payload.size());
  return writer.CopyBytes();
}

// A server packet prefix whose two length bytes are put on the wire as given (they are
// complemented bytes), followed by `payload` complemented.
inline Bytes ServerPacketWithWireLength(std::uint8_t high, std::uint8_t low,
                                        const Bytes& payload = {}) {
  Bytes wire = ServerPacket(payload);
  wire[kResponseHeaderSize + 1] = high;
  wire[kResponseHeaderSize + 2] = low;
  return wire;
}

inline Bytes SocksSuccessAnswer() { return Bytes{5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}; }

// Far above what one harness's connection takes: it never waits for a place.
inline constexpr std::uint16_t kHarnessConnectionLimit = 100;

// Runs one service's HandleConnection on a thread of its own, with a local application
// connected to it and a fake proxy server listening for the service's connection.
class ServiceHarness {
 public:
  // `server_reachable` false: nothing listens on the proxy server's port.
  explicit ServiceHarness(std::unique_ptr<Service> service, bool server_reachable = true) {
    Socket local_listener = ListenTcp(kLoopback, 0, 4, nullptr);
    client = ConnectLoopback(LocalPort(local_listener.fd()));
    Socket accepted = AcceptWithin(local_listener.fd());
    target.server_ip = kLoopback;
    target.server_port = LocalPort(server_listener.fd());
    target.session_id = kSessionId;
    target.session_cookie = kSessionCookie;
    if (!server_reachable) server_listener.Close();
    ConnectionContext context{std::move(accepted),
                              stop,
                              &events,
                              std::move(service),
                              client_sockets,
                              server_sockets,
                              target,
                              "127.0.0.1",
                              &session};
    context.max_connections = kHarnessConnectionLimit;
    done_ = std::async(std::launch::async, [context = std::move(context)]() mutable {
      return context.service->HandleConnection(context);
    });
  }
  ~ServiceHarness() {
    if (!result_ && done_.wait_for(kPeerWait * 2) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not end by itself";
      Stop();
    }
  }

  // As a listener's Stop does it.
  void Stop() {
    if (!stop.Set()) return;
    client_sockets.ShutdownAll();
    server_sockets.ShutdownAll();
  }
  // The result of HandleConnection, once it returned within `wait`.
  std::optional<bool> Finished(milliseconds wait = kPeerWait) {
    if (result_) return result_;
    if (done_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    result_ = done_.get();
    return result_;
  }
  // The service's connection to the fake proxy server.
  Socket AcceptServer(milliseconds wait = kPeerWait) {
    return AcceptWithin(server_listener.fd(), wait);
  }

  Socket server_listener = ListenTcp(kLoopback, 0, 8, nullptr);
  Socket client;
  RelayTarget target;
  FakeSession session;
  RecordingTarget events;
  StopSignal stop;
  SocketSet client_sockets;
  SocketSet server_sockets;

 private:
  std::future<bool> done_;
  std::optional<bool> result_;
};

}  // namespace halyard::proxy_test
