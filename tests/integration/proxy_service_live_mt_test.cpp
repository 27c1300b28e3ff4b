// The local proxy service end to end on loopback: a logged-in SessionClient against the
// reference service, both listeners, and real clients (curl, a Python SOCKS5 UDP client)
// reaching local origins through them. Every body is checked by its SHA-256.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/state/service_owner.h"
#include "control/state/session_tunnel.h"
#include "platform/service_event.h"
#include "proxy/proxy_stats.h"
#include "proxy/service.h"
#include "proxy/service_listener.h"
#include "server/reference_server.h"
#include "settings/md5_digest.h"
#include "support/body_pattern.h"
#include "support/child_process.h"
#include "support/event_recorder.h"
#include "support/eventually.h"
#include "support/http_origin.h"
#include "support/loopback_server_options.h"
#include "support/temp_folder.h"
#include "support/thread_pool.h"
#include "support/tls_origin.h"
#include "support/udp_echo.h"
#include "tunnel/session_client.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using test::CommandResult;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr int kTransfersPerPort = 50;
// The ThreadSanitizer tree is there for races, not for volume: its transfers are smaller, the
// same count of them still runs at once.
constexpr std::uint64_t kLoadBodySize = kThreadSanitizer ? (1u << 20) : (16u << 20);
// The logout round is cut in the middle, so its bodies stay large in every tree: small ones
// could all be done before the ports are busy enough for the logout to land among them.
constexpr std::uint64_t kCutBodySize = 16u << 20;
constexpr int kVariants = 5;       // neighbouring transfers carry different bodies
constexpr auto kCurlLimit = 240s;  // the sanitizer trees are several times slower

using test::Eventually;

// The digest at the start of sha256sum's output; empty when there is none.
std::string DigestIn(const std::string& output) {
  return output.size() >= 64 ? output.substr(0, 64) : std::string();
}

// curl with `args`, its body piped into sha256sum; the result's exit code is curl's.
CommandResult CurlDigest(const std::vector<std::string>& args) {
  std::vector<std::string> command{
      "bash",
      "-o",
      "pipefail",
      "-c",
      "curl --silent --show-error --fail --noproxy '' --max-time " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCurlLimit).count()) +
          " \"$@\" | sha256sum",
      "curl-digest"};
  command.insert(command.end(), args.begin(), args.end());
  return test::RunCommand(command, kCurlLimit + 20s);
}

std::string FileDigest(const std::string& path) {
  return DigestIn(test::RunCommand({"sha256sum", path}, 60s).out);
}

// What /proc/self/fd points at, with the count of each (sockets and pipes are unique by
// inode; other kinds may repeat).
std::map<std::string, int> OpenDescriptors() {
  std::map<std::string, int> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) ++open[target.string()];
  }
  return open;
}

// The descriptors of `now` that `before` did not have.
std::vector<std::string> NewDescriptors(const std::map<std::string, int>& before,
                                        const std::map<std::string, int>& now) {
  std::vector<std::string> added;
  for (const auto& [target, count] : now) {
    const auto old = before.find(target);
    const int old_count = old == before.end() ? 0 : old->second;
    // The directory listing's own descriptor comes and goes with each look.
    if (count > old_count && target.find("/fd") == std::string::npos) added.push_back(target);
  }
  return added;
}

struct Transfer {
  std::string what;
  std::vector<std::string> curl_args;
  std::string expected_digest;
  CommandResult result;

  bool Whole() const { return result.exit_code == 0 && DigestIn(result.out) == expected_digest; }
};

class ProxyServiceLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_timings_ = CurrentTimings();
    Timings timings = saved_timings_;
    timings.login_delay = 10ms;
    timings.logout_delay = 10ms;
    SetTimings(timings);

    ASSERT_FALSE(folder_.path().empty());
    ASSERT_TRUE(origin_.started());
    // Room for every transfer of both ports at once, and more.
    std::ofstream(folder_.File("accounts"))
        << "alice " << Md5Digest::Hex("alicepw") << " 2 1000 2099-12-31 1024\n";
    ServerOptions options = test::LoopbackServerOptions(folder_.File("accounts"));
    options.allow_private = true;
    options.relay_timings.session_check = 250ms;
    ASSERT_TRUE(server_.Start(options)) << server_.error();

    session_.Configure(htonl(INADDR_LOOPBACK), server_.ControlPort(), events_.target(), "alice",
                       Md5Digest::Hex("alicepw"), "halyard-server");
    ASSERT_TRUE(session_.Start());
    const auto login = events_.WaitFor<event::LoginResult>(10s);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->code, kLoginOk);

    ASSERT_TRUE(http_.StartOnAnyPort(ServiceKind::kHttpProxy, events_.target()));
    ASSERT_TRUE(socks_.StartOnAnyPort(ServiceKind::kSocks, events_.target()));
    ASSERT_TRUE(session_.AddRunningListener(&http_handle_));
    ASSERT_TRUE(session_.AddRunningListener(&socks_handle_));
    http_proxy_ = "http://127.0.0.1:" + std::to_string(http_.BoundPort());
    socks_address_ = "127.0.0.1:" + std::to_string(socks_.BoundPort());
  }

  // As the service owner does: the session's stops reach no listener once they go.
  ~ProxyServiceLiveTest() override {
    http_handle_.Detach();
    socks_handle_.Detach();
    http_.Stop();
    socks_.Stop();
    SetTimings(saved_timings_);
  }

  std::string OriginUrl(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(origin_.port()) + path;
  }
  static std::string BytesPath(std::uint64_t size, int variant) {
    return "/bytes/" + std::to_string(size) + "/" + std::to_string(variant);
  }

  // The digest of body `variant` of `size` bytes, from a file written by the pattern itself.
  std::string ExpectedDigest(int variant, std::uint64_t size) {
    const std::string key = std::to_string(variant) + "-" + std::to_string(size);
    auto found = expected_.find(key);
    if (found != expected_.end()) return found->second;
    const std::string path = folder_.File("body-" + key);
    std::string digest;
    if (test::BodyPattern::Get().WriteFile(path, variant, size)) digest = FileDigest(path);
    std::filesystem::remove(path);
    return expected_[key] = digest;
  }

  bool ListenersIdle(std::chrono::milliseconds limit) {
    return Eventually(
        [&] { return http_.RunningConnections() == 0 && socks_.RunningConnections() == 0; }, limit);
  }

  // kTransfersPerPort GETs of the load size through each port, SOCKS5 ones alternating local
  // (ATYP 1) and remote (ATYP 3) name lookup.
  std::vector<Transfer> LoadTransfers(std::uint64_t body_size = kLoadBodySize) {
    std::vector<Transfer> transfers;
    for (int i = 0; i < kTransfersPerPort; ++i) {
      const int variant = i % kVariants;
      const std::string expected = ExpectedDigest(variant, body_size);
      const bool remote_name = i % 2 == 1;
      transfers.push_back(
          {"SOCKS5 #" + std::to_string(i),
           {"-x", (remote_name ? "socks5h://" : "socks5://") + socks_address_,
            OriginUrl(remote_name ? "localhost" : "127.0.0.1", BytesPath(body_size, variant))},
           expected,
           {}});
      transfers.push_back(
          {"HTTP #" + std::to_string(i),
           {"-x", http_proxy_, OriginUrl("127.0.0.1", BytesPath(body_size, variant))},
           expected,
           {}});
    }
    return transfers;
  }

  static void StartAll(std::vector<Transfer>& transfers, test::ThreadPool& pool) {
    for (Transfer& transfer : transfers) {
      pool.Run([&transfer] { transfer.result = CurlDigest(transfer.curl_args); });
    }
  }

  Timings saved_timings_;
  test::TempFolder folder_;
  std::map<std::string, std::string> expected_;
  test::HttpOrigin origin_;
  test::EventRecorder events_;
  ReferenceServer server_;
  // The handles refer to the listeners below (only their address is taken here). The session
  // outlives the listeners, whose destructors join every connection thread.
  ListenerHandle http_handle_{http_};
  ListenerHandle socks_handle_{socks_};
  SessionClient session_;
  SessionTunnel tunnel_{session_};
  ServiceListener http_{tunnel_};
  ServiceListener socks_{tunnel_};
  std::string http_proxy_;
  std::string socks_address_;
};

TEST_F(ProxyServiceLiveTest, CurlThroughBothPortsGetsEveryBodyWhole) {
  constexpr std::uint64_t kSize = 3'000'017;
  const test::TlsOrigin tls("tls-body", 4, kSize);
  ASSERT_TRUE(tls.started()) << tls.error();
  const std::string post_file = folder_.File("post-body");
  ASSERT_TRUE(test::BodyPattern::Get().WriteFile(post_file, 3, kSize));
  const std::string https_url = "https://localhost:" + std::to_string(tls.port()) + "/tls-body";

  ProxyStats& stats = GlobalProxyStats();
  struct Case {
    std::string what;
    std::vector<std::string> curl_args;
    std::string expected_digest;
    std::atomic<std::uint64_t>& bytes_from_server;  // the port's byte total
  };
  const std::vector<Case> cases = {
      {"SOCKS5, local name lookup",
       {"-x", "socks5://" + socks_address_, OriginUrl("127.0.0.1", BytesPath(kSize, 0))},
       ExpectedDigest(0, kSize),
       stats.tcp_bytes_received},
      {"SOCKS5, remote name lookup",
       {"-x", "socks5h://" + socks_address_, OriginUrl("localhost", BytesPath(kSize, 1))},
       ExpectedDigest(1, kSize),
       stats.tcp_bytes_received},
      {"SOCKS5, remote name lookup, HTTPS",
       {"-x", "socks5h://" + socks_address_, "--cacert", tls.CertFile(), https_url},
       ExpectedDigest(4, kSize),
       stats.tcp_bytes_received},
      {"HTTP GET",
       {"-x", http_proxy_, OriginUrl("127.0.0.1", BytesPath(kSize, 2))},
       ExpectedDigest(2, kSize),
       stats.http_bytes_received},
      {"HTTP POST with a body, echoed",
       {"-x", http_proxy_, "--data-binary", "@" + post_file, OriginUrl("127.0.0.1", "/echo")},
       FileDigest(post_file),
       stats.http_bytes_received},
      {"HTTPS through CONNECT",
       {"-x", http_proxy_, "--proxytunnel", "--cacert", tls.CertFile(), https_url},
       ExpectedDigest(4, kSize),
       stats.http_bytes_received},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.expected_digest.size(), 64u);
    const std::uint64_t bytes_before = c.bytes_from_server.load();
    const CommandResult result = CurlDigest(c.curl_args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(DigestIn(result.out), c.expected_digest);
    // The body came through the listener, not around it.
    ASSERT_TRUE(ListenersIdle(10s));
    EXPECT_GE(c.bytes_from_server.load() - bytes_before, kSize);
  }
  EXPECT_EQ(stats.LiveConnections(), 0u);
}

TEST_F(ProxyServiceLiveTest, PythonClientGetsDatagramsBackThroughUdpAssociate) {
  const test::UdpEcho echo;
  ASSERT_TRUE(echo.started());
  const char* source_dir = std::getenv("HALYARD_SOURCE_DIR");
  const std::string script = std::string(source_dir != nullptr ? source_dir : ".") +
                             "/tests/integration/socks_udp_client.py";
  constexpr int kDatagrams = 40;
  const std::uint64_t bytes_before = GlobalProxyStats().udp_bytes_received.load();

  for (const char* destination : {"127.0.0.1", "localhost"}) {  // ATYP 1 and 3
    SCOPED_TRACE(destination);
    const int echoed_before = echo.Echoed();
    const CommandResult result =
        test::RunCommand({"python3", script, std::to_string(socks_.BoundPort()), destination,
                          std::to_string(echo.port()), std::to_string(kDatagrams)},
                         60s);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::size_t sent = result.out.find("sent=");
    const std::size_t received = result.out.find("received=");
    ASSERT_NE(sent, std::string::npos) << result.out << result.err;
    ASSERT_NE(received, std::string::npos);
    EXPECT_EQ(result.out.substr(sent + 5, 64), result.out.substr(received + 9, 64));
    EXPECT_NE(result.out.find("datagrams=" + std::to_string(kDatagrams)), std::string::npos);
    EXPECT_GE(echo.Echoed() - echoed_before, kDatagrams);
  }
  EXPECT_GT(GlobalProxyStats().udp_bytes_received.load() - bytes_before, 0u);
  // An association outlives its client's TCP connection (it ends after 70 s without
  // datagrams); a stop of the listener ends it at once.
  socks_.Stop();
  EXPECT_TRUE(ListenersIdle(10s));
  EXPECT_EQ(GlobalProxyStats().udp_associations.load(), 0u);
}

TEST_F(ProxyServiceLiveTest, FiftyTransfersThroughEachPortArriveWhole) {
  std::vector<Transfer> transfers = LoadTransfers();
  {
    test::ThreadPool running;
    StartAll(transfers, running);
  }
  int whole = 0;
  for (const Transfer& transfer : transfers) {
    EXPECT_TRUE(transfer.Whole()) << transfer.what << ": exit " << transfer.result.exit_code << " "
                                  << transfer.result.err << transfer.result.out;
    whole += transfer.Whole() ? 1 : 0;
  }
  EXPECT_EQ(whole, 2 * kTransfersPerPort);
  EXPECT_TRUE(ListenersIdle(10s));
  EXPECT_EQ(GlobalProxyStats().LiveConnections(), 0u);
}

TEST_F(ProxyServiceLiveTest, LogoutDuringTransfersLeavesNoDescriptorAndNoCount) {
  const std::map<std::string, int> before = OpenDescriptors();
  ASSERT_FALSE(before.empty());
  std::vector<Transfer> transfers = LoadTransfers(kCutBodySize);
  ProxyStats& stats = GlobalProxyStats();
  {
    test::ThreadPool running;
    StartAll(transfers, running);
    // Both ports busy; the SOCKS5 port is still accepting (it takes 128 ms per connection).
    const bool busy = Eventually(
        [&] { return stats.tcp_connections.load() >= 10 && stats.http_connections.load() >= 10; },
        60s);
    EXPECT_TRUE(busy);
    ASSERT_TRUE(session_.Logout());
    EXPECT_TRUE(events_.WaitFor<event::SessionLost>(20s));
    EXPECT_TRUE(http_.IsStopped());
    EXPECT_TRUE(socks_.IsStopped());
    EXPECT_TRUE(ListenersIdle(20s)) << "running: HTTP " << http_.RunningConnections() << ", SOCKS5 "
                                    << socks_.RunningConnections();
  }  // every curl has ended (each within its time limit)

  int whole = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.result.exit_code == 0) {
      // A transfer that ended well got its body whole; a cut one must not look whole.
      EXPECT_EQ(DigestIn(transfer.result.out), transfer.expected_digest) << transfer.what;
      ++whole;
    }
  }
  EXPECT_LT(whole, 2 * kTransfersPerPort) << "the logout came after every transfer";
  RecordProperty("whole_transfers", whole);

  EXPECT_TRUE(Eventually([&] { return origin_.Active() == 0; }, 20s))
      << origin_.Active() << " origin connections still open";
  std::vector<std::string> left;
  Eventually(
      [&] {
        left = NewDescriptors(before, OpenDescriptors());
        return left.empty();
      },
      20s);
  EXPECT_TRUE(left.empty()) << left.size() << " descriptors left, first " << left.front();
  EXPECT_EQ(stats.http_connections.load(), 0u);
  EXPECT_EQ(stats.tcp_connections.load(), 0u);
  EXPECT_EQ(stats.udp_associations.load(), 0u);
}

}  // namespace
}  // namespace halyard
