// The server side of a logged-in session's control connection, fed from the fuzzer: after a
// real login over loopback, the input is sent as a sequence of server packets and the server
// then closes its side. The session must end cleanly every time (its SessionLost event), without a
// crash or a hang.
//
// Input: chunks of a 2-byte big-endian declared length followed by up to that many payload
// bytes; the last chunk may be cut short, and a declared length may exceed the limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/net.h"
#include "platform/service_event.h"
#include "platform/wait.h"
#include "support/loopback.h"
#include "tunnel/control_messages.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"
#include "tunnel/session_client.h"
#include "tunnel/timings.h"

namespace {

using namespace halyard;
using namespace std::chrono_literals;

// Records whether the session's end was reported; timers are not run.
class EndWatcher final : public EventTarget {
 public:
  void PostEvent(ServiceEvent event) override {
    std::lock_guard lock(mutex_);
    if (const auto* result = std::get_if<event::LoginResult>(&event)) login_result_ = result->code;
    if (std::holds_alternative<event::SessionLost>(event)) session_lost_ = true;
    changed_.notify_all();
  }
  void StartTimerTicks(std::uint64_t, std::chrono::milliseconds, std::function<void()>) override {}
  void StopTimerTicks(std::uint64_t) override {}

  bool WaitForLogin() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return login_result_ >= 0; });
    return login_result_ == kLoginOk;
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return session_lost_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int login_result_ = -1;
  bool session_lost_ = false;
};

struct Harness {
  Harness() {
    Timings timings;
    timings.login_delay = 0ms;
    timings.control_wait = 5s;
    timings.between_reads = 5s;
    timings.logout_delay = 0ms;
    SetTimings(timings);
    listener = ListenTcp(htonl(INADDR_LOOPBACK), 0, 16, nullptr);
    port = test::LocalPort(listener.fd());
  }
  Socket listener;
  std::uint16_t port = 0;
};

std::vector<std::uint8_t> ServerPacket(const std::uint8_t* payload, std::size_t length) {
  PacketWriter writer(/*from_client=*/false);
  CommandBlock block;
  block.command = kCommandControl;
  writer.Append(block, payload, length);
  return writer.CopyBytes();
}

std::vector<std::uint8_t> StatusPacket(const StatusRecord& record) {
  const auto bytes = record.Encode();
  return ServerPacket(bytes.data(), bytes.size());
}

// Plays the server's part of a login; false when the client did not get that far.
bool ServeLogin(int fd) {
  FdStream stream(fd);
  PacketReader reader(kFromClient, 1024, /*buffered=*/false);
  const ReadTimeouts timeouts{5s, 5s};
  if (!reader.Read(stream, timeouts).ok()) return false;  // hello
  StatusRecord handshake;
  const auto handshake_packet = StatusPacket(handshake);
  if (SendAll(fd, handshake_packet.data(), handshake_packet.size()) <= 0) return false;
  if (!reader.Read(stream, timeouts).ok()) return false;  // login request
  StatusRecord accepted;
  accepted.kind = StatusRecord::kLoginAnswer;
  accepted.version_verdict = StatusRecord::kVersionCurrent;
  accepted.max_connections = 4;
  const auto accepted_packet = StatusPacket(accepted);
  return SendAll(fd, accepted_packet.data(), accepted_packet.size()) > 0;
}

std::vector<std::uint8_t> ServerStream(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> stream;
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t declared = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    const std::size_t available = std::min(declared, size - at);
    std::vector<std::uint8_t> packet = ServerPacket(data + at, available);
    at += available;
    // The block's length field (complemented) says what was declared, not what follows.
    packet[kResponseHeaderSize + 1] = static_cast<std::uint8_t>(~(declared >> 8));
    packet[kResponseHeaderSize + 2] = static_cast<std::uint8_t>(~declared);
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  EndWatcher watcher;
  SessionClient client;
  client.Configure(htonl(INADDR_LOOPBACK), harness.port, &watcher, "fuzz",
                   "0123456789abcdef0123456789abcdef", "server");
  if (!client.Start()) std::abort();
  if (WaitForEvents(harness.listener.fd(), POLLIN, 10s) != WaitResult::kReady) return 0;
  Socket server(::accept4(harness.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!server || !ServeLogin(server.fd()) || !watcher.WaitForLogin()) return 0;

  const std::vector<std::uint8_t> stream = ServerStream(data, size);
  // The client may end the session before it has read everything; a failed send is fine.
  if (!stream.empty()) SendAll(server.fd(), stream.data(), stream.size());
  ::shutdown(server.fd(), SHUT_WR);
  if (!watcher.WaitForEnd()) std::abort();  // a session that never ends is a hang
  if (!client.IsIdle()) std::abort();
  return 0;
}
