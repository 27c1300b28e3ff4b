// The relay-scale benchmark's own ends, driven by bench/relay_scale/run_relay_scale.py:
//   relay_scale origin PORT           epoll origin for the held relays (64-byte answers)
//   relay_scale bulk-origin PORT      HTTP origin serving /bytes/N (one thread per connection)
//   relay_scale hold WAY ORIGIN_PORT COUNT THREADS SOURCES
//       opens COUNT relays (each proved by one request and answer), from the loopback
//       addresses in SOURCES (comma-separated), THREADS at a time, prints
//       "held OPENED FAILED [first error]" and then takes commands on standard input:
//         touch      one request on every held relay; prints "alive N"
//         ttfb M     M new relays one after another, each timed from the connect to the first
//                    byte of its answer; prints "ttfb MS..." ("failed" for one that got none)
//         quit       closes everything and ends
//       Held relays are touched every 25 s by themselves, so that no idle limit ends them.
//   relay_scale bulk WAY ORIGIN_PORT MIB    one GET of MIB MiB through one relay; "bulk MIB_S"
// WAY is halyard:PORT (log in as the account in HALYARD_BENCH_ACCOUNT and
// HALYARD_BENCH_PASSWORD, then open relays at that port) or socks5:PORT.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/http_origin.h"
#include "bench/relay_scale/scale_origin.h"
#include "bench/relay_scale/scale_relay.h"
#include "platform/net.h"
#include "platform/open_file_limit.h"
#include "support/control_client.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

constexpr auto kTouchEvery = 25s;      // below every idle limit on the way (ss-server: 60 s)
constexpr auto kHeartbeatEvery = 25s;  // the service's session wants one within 150 s
constexpr auto kExchangeLimit = 10s;

std::optional<unsigned long> Number(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::vector<std::uint32_t> Sources(const std::string& list) {
  std::vector<std::uint32_t> sources;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (auto address = TextToIpv4(item)) sources.push_back(*address);
  }
  return sources;
}

// The logged-in session a Halyard way opens its relays with; kept open (with heartbeats)
// for as long as the relays are wanted.
class Session {
 public:
  bool LogIn(ScaleWay& way) {
    if (way.kind != ScaleWay::Kind::kHalyard) return true;
    const char* account = std::getenv("HALYARD_BENCH_ACCOUNT");
    const char* password = std::getenv("HALYARD_BENCH_PASSWORD");
    if (!account || !password) {
      std::fprintf(stderr, "HALYARD_BENCH_ACCOUNT and HALYARD_BENCH_PASSWORD are not set\n");
      return false;
    }
    control_.emplace(way.port);
    std::optional<StatusRecord> answer = control_->LogIn(account, password);
    if (!answer || answer->result != StatusRecord::kAccepted) {
      std::fprintf(stderr, "login refused or unanswered\n");
      return false;
    }
    way.session_id = answer->session_id;
    way.session_cookie = answer->session_cookie;
    last_heartbeat_ = ScaleClock::now();
    return true;
  }
  void KeepAlive() {
    if (!control_ || ScaleClock::now() - last_heartbeat_ < kHeartbeatEvery) return;
    const auto heartbeat = ShortCommand{ShortCommand::kHeartbeat, 0}.Encode();
    control_->Send({heartbeat.begin(), heartbeat.end()});
    control_->Receive(2s);  // the answer, so that answers do not pile up unread
    last_heartbeat_ = ScaleClock::now();
  }

 private:
  std::optional<test::ControlClient> control_;
  ScaleClock::time_point last_heartbeat_{};
};

// Runs `work(index)` for every index below `count`, on `threads` threads taking every
// threads-th index each, while the calling thread keeps the session alive.
template <typename Work>
void SpreadOver(unsigned threads, std::size_t count, Session& session, Work work) {
  std::atomic<unsigned> running{threads};
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t; i < count; i += threads) work(i, t);
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) {
    std::this_thread::sleep_for(100ms);
    session.KeepAlive();
  }
}

class Holder {
 public:
  Holder(const ScaleWay& way, Session& session, std::uint16_t origin,
         std::vector<std::uint32_t> sources, unsigned threads)
      : way_(way),
        session_(session),
        origin_(origin),
        sources_(std::move(sources)),
        threads_(threads) {}

  void Open(std::size_t count) {
    relays_.resize(count);
    std::vector<ScaleClock::time_point> touched(threads_, ScaleClock::now());
    std::atomic<std::size_t> failed{0};
    SpreadOver(threads_, count, session_, [&](std::size_t i, unsigned t) {
      // This thread's earlier relays must not reach an idle limit while the rest open.
      if (ScaleClock::now() - touched[t] > kTouchEvery) {
        for (std::size_t j = t; j < i; j += threads_) Touch(j);
        touched[t] = ScaleClock::now();
      }
      const auto deadline = ScaleClock::now() + kExchangeLimit;
      auto relay =
          std::make_unique<ScaleRelay>(way_, sources_[i % sources_.size()], origin_, deadline);
      if (relay->ok() && ExchangeGet(*relay, 64, ScaleClock::now(), deadline).ok) {
        relay->ReleaseIdleBuffers();
        relays_[i] = std::move(relay);
      } else {
        failed.fetch_add(1);
        Remember(relay->error());
      }
    });
    last_touch_ = ScaleClock::now();
    std::printf("held %zu %zu %s\n", count - failed.load(), failed.load(), first_error_.c_str());
    std::fflush(stdout);
  }

  std::size_t TouchAll() {
    std::atomic<std::size_t> alive{0};
    SpreadOver(threads_, relays_.size(), session_, [&](std::size_t i, unsigned) {
      if (Touch(i)) alive.fetch_add(1);
    });
    last_touch_ = ScaleClock::now();
    return alive.load();
  }

  void TouchWhenDue() {
    session_.KeepAlive();
    if (ScaleClock::now() - last_touch_ > kTouchEvery) TouchAll();
  }

  void FirstBytes(unsigned long count) {
    std::string line = "ttfb";
    for (unsigned long i = 0; i < count; ++i) {
      TouchWhenDue();
      const auto started = ScaleClock::now();
      const auto deadline = started + kExchangeLimit;
      ScaleRelay relay(way_, sources_[i % sources_.size()], origin_, deadline);
      ExchangeResult got;
      if (relay.ok()) got = ExchangeGet(relay, 64, started, deadline);
      if (!got.ok) Remember(relay.error());
      char text[32];
      std::snprintf(text, sizeof(text), " %.3f", got.first_byte_ms);
      line += got.ok ? text : " failed";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  bool Touch(std::size_t i) {
    std::unique_ptr<ScaleRelay>& relay = relays_[i];
    if (!relay) return false;
    if (!ExchangeGet(*relay, 64, ScaleClock::now(), ScaleClock::now() + kExchangeLimit).ok) {
      Remember(relay->error());
      relay.reset();
      return false;
    }
    relay->ReleaseIdleBuffers();
    return true;
  }
  void Remember(const std::string& error) {
    std::lock_guard lock(error_mutex_);
    if (first_error_.empty()) first_error_ = error.empty() ? "bad answer" : error;
  }

  ScaleWay way_;
  Session& session_;
  std::uint16_t origin_;
  std::vector<std::uint32_t> sources_;
  unsigned threads_;
  std::vector<std::unique_ptr<ScaleRelay>> relays_;
  ScaleClock::time_point last_touch_{};
  std::mutex error_mutex_;
  std::string first_error_;
};

// Waits up to `limit` for a line on standard input; nothing when none came.
std::optional<std::string> CommandLine(std::chrono::milliseconds limit) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, static_cast<int>(limit.count())) <= 0) return {};
  std::string line;
  if (!std::getline(std::cin, line)) return "quit";  // the driver went away
  return line;
}

int Hold(ScaleWay way, std::uint16_t origin, std::size_t count, unsigned threads,
         const std::string& source_list) {
  std::vector<std::uint32_t> sources = Sources(source_list);
  if (sources.empty() || threads == 0) return 2;
  Session session;
  if (!session.LogIn(way)) return 1;
  Holder holder(way, session, origin, std::move(sources), threads);
  holder.Open(count);
  for (;;) {
    std::optional<std::string> line = CommandLine(1000ms);
    holder.TouchWhenDue();
    if (!line) continue;
    std::istringstream words(*line);
    std::string command;
    words >> command;
    if (command == "quit") return 0;
    if (command == "touch") {
      std::printf("alive %zu\n", holder.TouchAll());
      std::fflush(stdout);
    } else if (command == "ttfb") {
      unsigned long many = 0;
      words >> many;
      holder.FirstBytes(many);
    } else {
      std::printf("unknown command\n");
      std::fflush(stdout);
    }
  }
}

int Bulk(ScaleWay way, std::uint16_t origin, std::uint64_t mib) {
  Session session;
  if (!session.LogIn(way)) return 1;
  const auto started = ScaleClock::now();
  const auto deadline = started + 300s;
  ScaleRelay relay(way, *TextToIpv4("127.0.0.1"), origin, deadline);
  ExchangeResult got;
  if (relay.ok()) got = ExchangeGet(relay, mib << 20, ScaleClock::now(), deadline);
  if (!got.ok) {
    std::printf("bulk failed %s\n", relay.error().c_str());
    return 1;
  }
  std::printf("bulk %.1f\n", static_cast<double>(mib) * 1000.0 / got.total_ms);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: relay_scale origin PORT | bulk-origin PORT |"
               " hold WAY ORIGIN_PORT COUNT THREADS SOURCES | bulk WAY ORIGIN_PORT MIB\n");
  return 2;
}

}  // namespace
}  // namespace halyard

int main(int argc, char** argv) {
  using namespace halyard;
  RaiseOpenFileLimit();
  if (argc < 3) return Usage();
  const std::string_view mode = argv[1];
  if (mode == "origin" || mode == "bulk-origin") {
    std::optional<unsigned long> port = Number(argv[2]);
    if (argc != 3 || !port || *port == 0 || *port > 65535) return Usage();
    const auto port16 = static_cast<std::uint16_t>(*port);
    return mode == "origin" ? RunScaleOrigin(port16) : RunHttpOrigin(port16);
  }
  std::optional<ScaleWay> way = ParseScaleWay(argv[2]);
  if (!way || argc < 5) return Usage();
  std::optional<unsigned long> origin = Number(argv[3]);
  if (!origin || *origin == 0 || *origin > 65535) return Usage();
  const auto origin16 = static_cast<std::uint16_t>(*origin);
  if (mode == "hold" && argc == 7) {
    std::optional<unsigned long> count = Number(argv[4]);
    std::optional<unsigned long> threads = Number(argv[5]);
    if (!count || !threads) return Usage();
    return Hold(*way, origin16, *count, static_cast<unsigned>(*threads), argv[6]);
  }
  if (mode == "bulk" && argc == 5) {
    std::optional<unsigned long> mib = Number(argv[4]);
    if (!mib) return Usage();
    return Bulk(*way, origin16, *mib);
  }
  return Usage();
}
