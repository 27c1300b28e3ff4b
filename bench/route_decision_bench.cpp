// The routing decision at scale: 100,000 DOMAIN-SUFFIX rules, 10,000 IP-CIDR rules and the
// country ranges of the packaged database (GEOIP,CN), through the Router as the connection
// threads call it. Reports decisions per second, the median time of one decision, the load
// time of the rules file and the memory the rules in force hold (resident set growth).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "route/router.h"
#include "route/rules_parser.h"

namespace halyard::route {
namespace {

constexpr int kSuffixRules = 100'000;
constexpr int kCidrRules = 10'000;
constexpr char kPackagedDatabase[] = "/usr/share/libloc-location/location.db";

std::string SuffixOf(int i) {
  return "site" + std::to_string(i) + ".zone" + std::to_string(i % 97) + ".com";
}

std::string CidrOf(int i) {
  // Spread over 11.0.0.0 - 99.255.255.0, /24 to /16.
  const std::uint32_t address = (11u << 24) + static_cast<std::uint32_t>(i) * 35'111u * 256u;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + ".0/" + std::to_string(16 + i % 9);
}

std::string RulesText() {
  std::string text = "# benchmark rules\n";
  for (int i = 0; i < kSuffixRules; ++i) {
    text += "DOMAIN-SUFFIX," + SuffixOf(i) + (i % 3 == 0 ? ",DIRECT\n" : ",PROXY\n");
  }
  for (int i = 0; i < kCidrRules; ++i) {
    text += "IP-CIDR," + CidrOf(i) + (i % 2 == 0 ? ",DIRECT,no-resolve\n" : ",PROXY,no-resolve\n");
  }
  text += "GEOIP,CN,DIRECT\nMATCH,PROXY\n";
  return text;
}

// Every name has one address, at once; the cache keeps it after the first decision.
class InstantResolver final : public NameResolver {
 public:
  Result<LookupAnswer, LookupError> Lookup(const std::string&, std::chrono::milliseconds) override {
    return LookupAnswer{{IpAddress::FromIpv4(0x72727272)}, std::chrono::seconds(3600)};
  }
};

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string RulesPath() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("halyard-route-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  return (folder / kRulesFileName).string();
}

struct Loaded {
  std::unique_ptr<Router> router;
  long resident_growth = 0;
};

Loaded& LoadedRouter() {
  static Loaded loaded = [] {
    Loaded made;
    RouterSettings settings;
    settings.rules_mode = true;
    settings.rules_path = RulesPath();
    std::ofstream(settings.rules_path) << RulesText();
    RouterSources sources;
    sources.databases = {kPackagedDatabase};
    const long before = ResidentBytes();
    made.router = std::make_unique<Router>(settings, Router::LogSink{},
                                           std::make_unique<InstantResolver>(), sources);
    if (!made.router->Load().ok()) std::abort();
    // What the load freed may stay in the allocator's pools: give it back first, so the growth
    // is what the rules in force hold.
    malloc_trim(0);
    made.resident_growth = ResidentBytes() - before;
    std::filesystem::remove_all(std::filesystem::path(settings.rules_path).parent_path());
    return made;
  }();
  return loaded;
}

// A mix of what browsers ask: names under suffix rules (some levels deep), names no domain
// rule knows (looked up once, then from the cache, and decided by GEOIP or MATCH), and
// literal addresses in and out of the CIDR rules.
std::vector<std::string> Destinations() {
  std::mt19937 random(10);
  std::vector<std::string> hosts;
  for (int i = 0; i < 4096; ++i) {
    const int n = static_cast<int>(random() % kSuffixRules);
    switch (i % 4) {
      case 0:
        hosts.push_back("www.cdn.img." + SuffixOf(n));
        break;
      case 1:
        hosts.push_back("unknown" + std::to_string(i % 256) + ".example.net");
        break;
      case 2:
        hosts.push_back(CidrOf(n % kCidrRules).substr(0, CidrOf(n % kCidrRules).find('/') - 1) +
                        "7");
        break;
      default:
        hosts.push_back(std::to_string(1 + random() % 223) + "." + std::to_string(random() % 256) +
                        "." + std::to_string(random() % 256) + ".9");
    }
  }
  return hosts;
}

void BM_RouteDecision(benchmark::State& state) {
  Loaded& loaded = LoadedRouter();
  const std::vector<std::string> hosts = Destinations();
  for (const std::string& host : hosts) loaded.router->Decide(host, 443);  // fill the cache
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(loaded.router->Decide(hosts[next], 443));
    next = (next + 1) % hosts.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));

  // The median of single decisions, each timed on its own.
  std::vector<double> times;
  times.reserve(hosts.size() * 4);
  for (int round = 0; round < 4; ++round) {
    for (const std::string& host : hosts) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(loaded.router->Decide(host, 443));
      times.push_back(
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  state.counters["median_ns"] = times[times.size() / 2];
  state.counters["rules_MiB"] = static_cast<double>(loaded.resident_growth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RouteDecision);

// Reading and compiling the 110,002-line file (parse, domain tables, address ranges), without
// the country data (BM_CountryRanges).
void BM_LoadRules(benchmark::State& state) {
  const std::string text = RulesText();
  for (auto _ : state) {
    auto parsed = ParseRules(text);
    const RuleSet rules(std::move(parsed).value(), "rules.txt", {});
    benchmark::DoNotOptimize(rules.first_match());
  }
  state.SetItemsProcessed(state.iterations() * (kSuffixRules + kCidrRules + 2));
}
BENCHMARK(BM_LoadRules)->Unit(benchmark::kMillisecond);

// Copying one country's networks out of the database, once per new database or country.
void BM_CountryRanges(benchmark::State& state) {
  for (auto _ : state) {
    auto networks = LoadCountryNetworks(kPackagedDatabase, {"CN"});
    if (!networks.ok()) state.SkipWithError(networks.text().c_str());
    benchmark::DoNotOptimize(networks);
  }
}
BENCHMARK(BM_CountryRanges)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace halyard::route
