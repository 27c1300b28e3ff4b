#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "route/country_data.h"
#include "route/decision.h"
#include "route/file_stamp.h"
#include "route/lookup_cache.h"
#include "route/name_resolver.h"
#include "route/rule_set.h"
#include "route/rules_parser.h"
#include "route/verdict.h"
#include "settings/app_config.h"

namespace halyard::route {

// The routing settings of halyard.ini, as the router takes them at its start.
struct RouterSettings {
  bool rules_mode = false;  // 规则分流; otherwise 全局代理, every connection through the tunnel
  bool lan_direct = true;
  bool local_lookup = true;
  std::string rules_path;  // rules.txt in the client's folder
};

// The rules file's name in the client's folder.
inline constexpr char kRulesFileName[] = "rules.txt";

// The router's settings from the client's settings and folder.
RouterSettings RouterSettingsFrom(const AppConfig& config, const std::string& folder);

// What the front ends show of the routing.
struct RouterStatus {
  bool rules_mode = false;      // the setting
  bool rules_in_force = false;  // decisions are made by rules (else every route is PROXY)
  std::string why_global;       // in rules mode with no rules in force: why
  std::string rules_file;       // the file in force; empty with the built-in set
  bool built_in = false;        // the built-in set is in force (there is no rules file)
  std::size_t rule_count = 0;
  std::string database_path;  // the country database in use; empty when there is none
  std::time_t database_created = 0;
  std::string last_error;  // the last refused rules file, until one reads
};

// Where the router looks for its country data, and how often for changes.
struct RouterSources {
  std::vector<std::string> databases = CountryDatabaseCandidates();
  // How often the watch looks at the rules file and the country databases for a change.
  std::chrono::milliseconds recheck{2000};
};

// The function the proxy services decide each destination with.
using DecisionFunction = std::function<Verdict(std::string_view host, std::uint16_t port)>;

// The rules in force, the options and the lookup cache; gives every connection thread its
// route. Loading reads the rules file (the built-in set when there is none), copies the
// networks of the countries its GEOIP rules name from the newest country database, and then
// swaps the compiled set in; a decision runs on the set it found, so a reload never disturbs
// one under way. A file that does not read leaves the set in force as it was.
class Router {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  explicit Router(RouterSettings settings, LogSink log = {},
                  std::unique_ptr<NameResolver> resolver = nullptr, RouterSources sources = {});
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Reads the rules now; the number of rules in force, or why the file was refused.
  Result<std::size_t, RulesError> Load();

  // A thread that loads the rules (when no load was made yet) and then loads them again each
  // time the rules file or a country database changes, until the router goes.
  void StartWatching();

  Verdict Decide(std::string_view host, std::uint16_t port);
  DecisionFunction Function() {
    return [this](std::string_view host, std::uint16_t port) { return Decide(host, port); };
  }

  RouterStatus Status() const;

  // The PAC script of the rules in force; `proxy` is the HTTP port's "host:port".
  std::string PacScript(const std::string& proxy) const;

 private:
  // The stamps of the rules file and of every country database candidate.
  std::vector<FileStamp> Stamps() const;
  // The networks of `codes`, from the cache when the same database already gave them.
  const CountryNetworks& CountriesFor(const std::set<std::string>& codes);
  void Log(const std::string& line) const;
  void Watch();

  const RouterSettings settings_;
  const LogSink log_;
  const RouterSources sources_;
  const std::unique_ptr<NameResolver> resolver_;
  LookupCache lookups_;

  // Only the loading thread (Load's caller) touches these.
  std::mutex load_mutex_;
  std::optional<CountryDatabaseInfo> database_;
  std::set<std::string> loaded_codes_;
  CountryNetworks countries_;
  bool told_no_database_ = false;
  std::vector<FileStamp> loaded_stamps_;
  bool loaded_once_ = false;

  mutable std::mutex mutex_;  // guards what follows
  std::shared_ptr<const RuleSet> in_force_;
  RouterStatus status_;
  bool stopping_ = false;
  std::condition_variable stop_;
  std::thread watch_;
};

}  // namespace halyard::route
