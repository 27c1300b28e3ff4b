/*
 * Keeps a compiled rule set in force and answers connection threads from it. Load reads and parses
 * the rules, gathers country networks, compiles a new set and swaps the shared pointer under
 * mutex_; Decide and PacScript copy that pointer under the same mutex and work on the copy after
 * releasing it. load_mutex_ makes loads run one at a time and guards the country cache and the
 * stamps. Where both mutexes are held, load_mutex_ is taken first. The watch thread compares
 * stamps at intervals and calls Load when they differ.
 */
#include "route/router.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "route/ares_resolver.h"
#include "route/pac_script.h"

namespace halyard::route {

namespace {

constexpr char kLoading[] = "the rules are being read";

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

std::unique_ptr<NameResolver> OrAres(std::unique_ptr<NameResolver> resolver) {
  if (resolver) return resolver;
  return std::make_unique<AresResolver>();
}

}  // namespace

RouterSettings RouterSettingsFrom(const AppConfig& config, const std::string& folder) {
  RouterSettings settings;
  settings.rules_mode = config.route_mode == kRouteRules;
  settings.lan_direct = config.lan_direct != 0;
  settings.local_lookup = config.local_lookup != 0;
  settings.rules_path = folder + "/" + kRulesFileName;
  return settings;
}

// Members are initialised in declaration order, so resolver_ must stay declared before lookups_,
// which keeps a reference to it.
Router::Router(RouterSettings settings, LogSink log, std::unique_ptr<NameResolver> resolver,
               RouterSources sources)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      sources_(std::move(sources)),
      resolver_(OrAres(std::move(resolver))),
      lookups_(*resolver_) {
  status_.rules_mode = settings_.rules_mode;
  status_.why_global = settings_.rules_mode ? kLoading : "";
}

Router::~Router() {
  {
    const std::lock_guard lock(mutex_);
    // Set under mutex_ so that the watch cannot miss it between testing the flag and going to
    // sleep.
    stopping_ = true;
  }
  stop_.notify_all();
  if (watch_.joinable()) watch_.join();
}

// Load reaches this with load_mutex_ held, so a sink must not call Load, which would lock it again
// on the same thread. mutex_ is free here, so a sink may call Status.
void Router::Log(const std::string& line) const {
  if (log_) log_(line);
}

std::vector<FileStamp> Router::Stamps() const {
  // The rules file comes first because Load reads its existence from front().
  std::vector<FileStamp> stamps{StampOf(settings_.rules_path)};
  for (const std::string& path : sources_.databases) stamps.push_back(StampOf(path));
  return stamps;
}

// Call with load_mutex_ held; the result refers to countries_, which a later call may clear or
// replace.
const CountryNetworks& Router::CountriesFor(const std::set<std::string>& codes) {
  const std::optional<CountryDatabaseInfo> newest = NewestCountryDatabase(sources_.databases);
  if (!newest) {
    database_.reset();
    countries_.clear();
    loaded_codes_.clear();
    if (!codes.empty() && !told_no_database_) {
      Log("routing: no country database, GEOIP rules match nothing");
      told_no_database_ = true;
    }
    return countries_;
  }
  const bool same_database =
      database_ && database_->path == newest->path && database_->created == newest->created;
  // Networks loaded for more countries also serve fewer: with CN and JP loaded, CN alone is a hit,
  // while CN and US reloads. std::includes needs sorted input, which std::set gives.
  if (same_database &&
      std::includes(loaded_codes_.begin(), loaded_codes_.end(), codes.begin(), codes.end())) {
    return countries_;
  }
  database_ = newest;
  loaded_codes_.clear();
  countries_.clear();
  if (codes.empty()) return countries_;
  auto loaded = LoadCountryNetworks(newest->path, codes);
  if (!loaded.ok()) {
    Log("routing: " + loaded.text() + ", GEOIP rules match nothing");
    database_.reset();
    return countries_;
  }
  countries_ = std::move(loaded).value();
  loaded_codes_ = codes;
  return countries_;
}

Result<std::size_t, RulesError> Router::Load() {
  const std::lock_guard load_lock(load_mutex_);
  loaded_once_ = true;
  // Stamps are taken before the file is read, so a write during the read shows as a difference at
  // the next check. Taken afterwards, they could hide it.
  loaded_stamps_ = Stamps();
  const bool has_file = loaded_stamps_.front().exists;
  std::vector<Rule> rules;
  if (!has_file) {
    rules = RuleSet::BuiltInRules();
  } else {
    std::optional<std::string> text = ReadWholeFile(settings_.rules_path);
    auto parsed = text ? ParseRules(*text)
                       : Result<std::vector<Rule>, RulesError>(
                             Failure<RulesError>{RulesError::kBadLine, "the file cannot be read"});
    if (!parsed.ok()) {
      const std::string error = settings_.rules_path + ": " + parsed.text();
      bool none_in_force = false;
      {
        const std::lock_guard lock(mutex_);
        status_.last_error = error;
        none_in_force = !in_force_;
        if (none_in_force && settings_.rules_mode) status_.why_global = error;
      }
      Log("routing: " + error +
          (none_in_force ? "; every connection goes through the proxy until the file reads"
                         : "; the rules in force stay"));
      return Failure<RulesError>{parsed.error(), error};
    }
    rules = std::move(parsed).value();
  }

  // The codes have to be collected before rules is moved into the compiled set.
  const CountryNetworks& countries = CountriesFor(RuleSet::CountriesOf(rules));
  auto compiled = std::make_shared<const RuleSet>(
      std::move(rules), has_file ? settings_.rules_path : std::string(), countries);
  const std::size_t count = compiled->size();
  {
    // The slow work is done by now, so decisions wait only for this swap. The status changes under
    // the same lock and so matches the set in force.
    const std::lock_guard lock(mutex_);
    in_force_ = std::move(compiled);
    status_.rules_in_force = settings_.rules_mode;
    status_.why_global.clear();
    status_.rules_file = has_file ? settings_.rules_path : std::string();
    status_.built_in = !has_file;
    status_.rule_count = count;
    status_.database_path = database_ ? database_->path : std::string();
    status_.database_created = database_ ? database_->created : 0;
    status_.last_error.clear();
  }
  Log(has_file ? "routing: " + settings_.rules_path + " read, " + std::to_string(count) + " rules"
               : "routing: no rules file, the built-in rules are in force");
  return count;
}

void Router::StartWatching() {
  if (watch_.joinable()) return;
  watch_ = std::thread([this] { Watch(); });
}

void Router::Watch() {
  bool loaded = false;
  {
    const std::lock_guard load_lock(load_mutex_);
    loaded = loaded_once_;
  }
  // The result can be dropped because Load has already logged a failure and recorded it in the
  // status.
  if (!loaded) static_cast<void>(Load());
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value: true means stop, false means the interval ran out.
      if (stop_.wait_for(lock, sources_.recheck, [this] { return stopping_; })) return;
    }
    bool changed = false;
    {
      const std::lock_guard load_lock(load_mutex_);
      // A refused file's stamps were recorded too, so it is tried again only after a change, not
      // at each interval.
      changed = Stamps() != loaded_stamps_;
    }
    if (changed) static_cast<void>(Load());
  }
}

Verdict Router::Decide(std::string_view host, std::uint16_t /*port*/) {
  std::shared_ptr<const RuleSet> rules;
  {
    const std::lock_guard lock(mutex_);
    if (settings_.rules_mode) rules = in_force_;
  }
  // Null covers both global mode and rules mode before a first successful load.
  if (!rules) {
    Verdict verdict;
    verdict.rule = "global";
    return verdict;
  }
  // The qualifier is needed because the member Decide hides the namespace's function.
  return route::Decide(*rules, host, DecisionOptions{settings_.lan_direct, settings_.local_lookup},
                       &lookups_);
}

RouterStatus Router::Status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

std::string Router::PacScript(const std::string& proxy) const {
  std::shared_ptr<const RuleSet> rules;
  {
    const std::lock_guard lock(mutex_);
    if (settings_.rules_mode) rules = in_force_;
  }
  // The local shared pointer keeps the set alive during the call, even if a reload replaces it.
  return MakePacScript(rules.get(), DecisionOptions{settings_.lan_direct, settings_.local_lookup},
                       proxy);
}

}  // namespace halyard::route
