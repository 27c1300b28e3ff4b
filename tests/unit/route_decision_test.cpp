// The routing decision over compiled rules: first match wins across the kinds of rule, the
// LAN before any rule, names against domain rules, and local lookups only where an IP rule
// that resolves is reached.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "route/decision.h"
#include "route/rules_parser.h"

namespace halyard::route {
namespace {

// Answers from a table and counts what it was asked.
class TableResolver final : public NameResolver {
 public:
  std::map<std::string, std::vector<std::string>> answers;
  // Holds the names in the order they were asked, repeats included. Answers given from the cache
  // in front do not appear here, so an empty list means that no lookup came this far.
  std::vector<std::string> asked;

  Result<LookupAnswer, LookupError> Lookup(const std::string& name,
                                           std::chrono::milliseconds) override {
    asked.push_back(name);
    const auto found = answers.find(name);
    if (found == answers.end()) return Failure<LookupError>{LookupError::kNotFound, "none"};
    LookupAnswer answer;
    // The parsed address is taken without a check, so the table may hold valid addresses only.
    for (const std::string& text : found->second) answer.addresses.push_back(*ParseIpAddress(text));
    answer.ttl = std::chrono::seconds(60);
    return answer;
  }
};

// A text that does not parse is reported with the parser's own message, and taking the value then
// fails too. The path is the name that verdicts give as their file.
RuleSet Compile(const std::string& text, const CountryNetworks& countries = {}) {
  auto parsed = ParseRules(text);
  EXPECT_TRUE(parsed.ok()) << parsed.text();
  return RuleSet(std::move(parsed).value(), "/folder/rules.txt", countries);
}

// The numbers at the end are the lines that the verdicts report, so adding or moving a rule
// changes the expected lines in the test below.
constexpr char kRules[] =
    "DOMAIN-KEYWORD,tracker,REJECT\n"             // 1
    "DOMAIN,exact.example.com,DIRECT\n"           // 2
    "DOMAIN-SUFFIX,example.com,PROXY\n"           // 3
    "DOMAIN-SUFFIX,direct.example.com,DIRECT\n"   // 4: after 3, never reached
    "IP-CIDR,203.0.113.0/24,REJECT,no-resolve\n"  // 5
    "IP-CIDR,198.51.100.0/24,DIRECT\n"            // 6
    "IP-CIDR6,2001:db8::/32,DIRECT\n"             // 7
    "IP-CIDR,198.51.0.0/16,REJECT\n"              // 8: wider, later
    "GEOIP,XX,DIRECT\n"                           // 9
    "DOMAIN,late.example.net,REJECT\n"            // 10
    "MATCH,PROXY\n";                              // 11

TEST(RouteDecision, FirstMatchingRuleDecidesAcrossKinds) {
  CountryNetworks countries;
  // A made-up country with one network, so the GEOIP rule does not depend on real data.
  countries["XX"].push_back(*ParseCidr("192.0.2.0/24", false));
  const RuleSet rules = Compile(kRules, countries);
  TableResolver resolver;
  resolver.answers["cn-site.test"] = {"192.0.2.7"};
  resolver.answers["ipv6.test"] = {"2001:db8::1"};
  resolver.answers["late.example.net"] = {"198.51.100.9"};
  resolver.answers["other.test"] = {"8.8.8.8"};
  LookupCache cache(resolver);
  struct Case {
    std::string host;
    Route route;
    int line;
  };
  const Case cases[] = {
      {"a.tracker.example.com", Route::kReject, 1},
      {"exact.example.com", Route::kDirect, 2},
      {"EXACT.Example.com.", Route::kDirect, 2},  // case and trailing dot
      {"www.exact.example.com", Route::kProxy, 3},
      {"example.com", Route::kProxy, 3},
      {"a.direct.example.com", Route::kProxy, 3},
      {"notexample.com", Route::kProxy, 11},  // a suffix matches whole labels only
      {"203.0.113.5", Route::kReject, 5},     // no-resolve still matches a literal
      {"198.51.100.1", Route::kDirect, 6},
      {"198.51.7.1", Route::kReject, 8},
      {"2001:db8::5", Route::kDirect, 7},
      {"[2001:db8::5]", Route::kDirect, 7},
      {"192.0.2.200", Route::kDirect, 9},
      {"cn-site.test", Route::kDirect, 9},      // looked up: the country's network
      {"ipv6.test", Route::kDirect, 7},         // looked up: an IPv6 network
      {"late.example.net", Route::kDirect, 6},  // the lookup's rule comes before its DOMAIN
      {"other.test", Route::kProxy, 11},
      {"unknown.test", Route::kProxy, 11},  // a failed lookup goes on to the next rule
  };
  for (const Case& c : cases) {
    const Verdict verdict = Decide(rules, c.host, DecisionOptions{}, &cache);
    EXPECT_EQ(verdict.route, c.route) << c.host;
    EXPECT_EQ(verdict.line, c.line) << c.host;
    EXPECT_EQ(verdict.file, "/folder/rules.txt") << c.host;
  }
  // The addresses found on the way are handed on with the verdict.
  EXPECT_EQ(Decide(rules, "cn-site.test", DecisionOptions{}, &cache).addresses,
            std::vector<std::string>{"192.0.2.7"});
  // The rule is reported as it was written, not in some inner form.
  EXPECT_EQ(Decide(rules, "exact.example.com", DecisionOptions{}, &cache).rule,
            "DOMAIN,exact.example.com,DIRECT");
}

TEST(RouteDecision, NamesAreLookedUpOnlyWhereAResolvingIpRuleIsReached) {
  TableResolver resolver;
  resolver.answers["a.test"] = {"198.51.100.1"};
  struct Case {
    const char* rules;
    bool local_lookup;
    Route route;
    bool looked_up;
  };
  // The address of a.test lies in the network of the rules, so a lookup would turn the route to
  // direct. Lookups are switched off in the second case and ruled out by no-resolve in the next
  // two. After that an earlier rule decides before the IP rule is reached. The last case has no IP
  // rule and no match, and shows that the proxy is the route when no rule fits.
  const Case cases[] = {
      {"IP-CIDR,198.51.100.0/24,DIRECT\nMATCH,PROXY", true, Route::kDirect, true},
      {"IP-CIDR,198.51.100.0/24,DIRECT\nMATCH,PROXY", false, Route::kProxy, false},
      {"IP-CIDR,198.51.100.0/24,DIRECT,no-resolve\nMATCH,PROXY", true, Route::kProxy, false},
      {"GEOIP,CN,DIRECT,no-resolve\nMATCH,PROXY", true, Route::kProxy, false},
      {"MATCH,PROXY\nIP-CIDR,198.51.100.0/24,DIRECT", true, Route::kProxy, false},
      {"DOMAIN-SUFFIX,test,PROXY\nIP-CIDR,198.51.100.0/24,DIRECT", true, Route::kProxy, false},
      {"DOMAIN-KEYWORD,nothing,PROXY", true, Route::kProxy, false},
  };
  for (const Case& c : cases) {
    // The record is emptied and the cache made anew for every case; an answer kept from the case
    // before would hide a lookup.
    resolver.asked.clear();
    LookupCache cache(resolver);
    DecisionOptions options;
    options.local_lookup = c.local_lookup;
    const Verdict verdict = Decide(Compile(c.rules), "a.test", options, &cache);
    EXPECT_EQ(verdict.route, c.route) << c.rules;
    EXPECT_EQ(!resolver.asked.empty(), c.looked_up) << c.rules;
    // Addresses come with the verdict exactly where a lookup was made.
    EXPECT_EQ(verdict.addresses.empty(), !c.looked_up) << c.rules;
  }
}

TEST(RouteDecision, LanGoesDirectBeforeAnyRuleWhenOn) {
  // These rules reject whatever reaches them, so a direct route can only come from the LAN check
  // ahead of them.
  const RuleSet rules = Compile(
      "DOMAIN-KEYWORD,a,REJECT\nIP-CIDR,0.0.0.0/0,REJECT\n"
      "IP-CIDR6,::/0,REJECT\nMATCH,REJECT");
  const char* lan[] = {"127.0.0.1",   "10.2.3.4",    "172.16.0.1", "172.31.255.255",
                       "192.168.1.1", "169.254.1.1", "100.64.0.1", "100.127.255.255",
                       "224.0.0.251", "::1",         "fe80::1",    "fd12:3456::1",
                       "ff02::fb",    "localhost",   "LOCALHOST.", "printer.local",
                       "nas.lan",     "router",      "[::1]"};
  const char* not_lan[] = {"172.32.0.1", "100.128.0.1", "11.0.0.1",   "2001:db8::1",
                           "a.com",      "lan.com",     "local.a.com"};
  TableResolver resolver;
  LookupCache cache(resolver);
  for (const char* host : lan) {
    const Verdict verdict = Decide(rules, host, DecisionOptions{}, &cache);
    EXPECT_EQ(verdict.route, Route::kDirect) << host;
    EXPECT_EQ(verdict.rule, "LAN") << host;
  }
  EXPECT_TRUE(resolver.asked.empty());  // LAN names are never looked up
  DecisionOptions off;
  // The same hosts now meet the rules and are rejected. router has no a in it, so it gets past the
  // keyword rule to one that resolves; the check that nothing was asked therefore has to stand
  // before this loop.
  off.lan_direct = false;
  for (const char* host : lan) EXPECT_EQ(Decide(rules, host, off, &cache).route, Route::kReject);
  for (const char* host : not_lan) {
    EXPECT_EQ(Decide(rules, host, DecisionOptions{}, &cache).route, Route::kReject) << host;
  }
}

TEST(RouteDecision, OverlappingNetworksKeepTheRuleOrder) {
  // A narrow later rule inside a wide earlier one never wins; a narrow earlier one inside a
  // wide later one wins only inside itself, and the wide one holds on both sides of it.
  const RuleSet rules = Compile(
      "IP-CIDR,10.0.0.0/8,PROXY\n"
      "IP-CIDR,10.1.0.0/16,DIRECT\n"
      "IP-CIDR,172.20.1.0/24,DIRECT\n"
      "IP-CIDR,172.20.0.0/16,REJECT\n"
      "IP-CIDR,255.255.255.255/32,DIRECT\n"
      "IP-CIDR6,::/0,REJECT\n"
      "IP-CIDR,0.0.0.0/0,DIRECT\n");
  // The 10 and 172.20 networks are LAN addresses and would go direct before any rule was looked
  // at.
  DecisionOptions no_lan;
  no_lan.lan_direct = false;
  struct Case {
    const char* host;
    int line;
  };
  const Case cases[] = {{"10.1.2.3", 1},        {"172.20.1.9", 3},     {"172.20.0.255", 4},
                        {"172.20.2.0", 4},      {"172.19.255.255", 6}, {"255.255.255.255", 5},
                        {"255.255.255.254", 6}, {"2001:db8::1", 6}};
  for (const Case& c : cases) {
    // The hosts are all literal addresses, so there is nothing to look up and no cache is given.
    EXPECT_EQ(Decide(rules, c.host, no_lan, nullptr).line, c.line) << c.host;
  }
}

}  // namespace
}  // namespace halyard::route
