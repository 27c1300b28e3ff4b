/*
 * Decides a host's route by lowering one number, `best`, the smallest rule index that matches so
 * far. It starts at rules.first_match(), and each finder's result passes through Earlier. LAN
 * hosts return before that when the option is on; otherwise the surviving index supplies the
 * verdict's route, text and line.
 */
#include "route/decision.h"

#include <optional>

#include "route/host_name.h"
#include "route/lan.h"

namespace halyard::route {

namespace {

constexpr std::uint32_t kNone = RuleSet::kNone;

std::uint32_t Earlier(std::uint32_t best, std::optional<std::uint32_t> index) {
  return index && *index < best ? *index : best;
}

Verdict Decided(Route route, std::string rule) {
  Verdict verdict;
  verdict.route = route;
  verdict.rule = std::move(rule);
  return verdict;
}

}  // namespace

Verdict Decide(const RuleSet& rules, std::string_view host, const DecisionOptions& options,
               LookupCache* lookups) {
  const std::string name = CanonicalName(host);
  const std::optional<IpAddress> literal = ParseIpAddress(name);
  if (options.lan_direct && (literal ? IsLanAddress(*literal) : IsLanName(name))) {
    return Decided(Route::kDirect, "LAN");
  }

  std::vector<std::string> looked_up;
  std::uint32_t best = rules.first_match();
  if (literal) {
    best = Earlier(best, rules.FindAddress(*literal));
  } else {
    best = Earlier(best, rules.FindDomain(name));
    // Looks the name up only while a rule that needs addresses could still win: with a domain
    // match at 3 and first_resolving() at 5, no query is made.
    if (options.local_lookup && lookups != nullptr && rules.first_resolving() < best) {
      if (const std::optional<std::vector<IpAddress>> addresses = lookups->Lookup(name)) {
        for (const IpAddress& address : *addresses) {
          best = Earlier(best, rules.FindLookedUpAddress(address));
          looked_up.push_back(IpAddressText(address));
        }
      }
    }
  }

  Verdict verdict = best == kNone ? Decided(Route::kProxy, "no rule") : Verdict{};
  if (best != kNone) {
    verdict.route = rules.RouteOf(best);
    verdict.rule = std::string(rules.TextOf(best));
    // A rule whose line is 0 leaves the verdict's file and line at their defaults.
    if (rules.LineOf(best) != 0) {
      verdict.file = rules.file();
      verdict.line = rules.LineOf(best);
    }
  }
  // The addresses are reported even when none of them changed the outcome.
  verdict.addresses = std::move(looked_up);
  return verdict;
}

}  // namespace halyard::route
