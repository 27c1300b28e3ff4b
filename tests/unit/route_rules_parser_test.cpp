/*
 * Gives rule texts to ParseRules and compares the rules or the error message that come back. One
 * test reads a text with each kind of rule and checks how values are normalised and lines counted;
 * the other puts one bad line at a time between good ones and expects the whole text to be refused
 * with the exact message. The calls share no state, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "route/rules_parser.h"

namespace halyard::route {
namespace {

TEST(RulesParser, ReadsEveryKindWithItsLineAndPassesCommentsAndBlanksBy) {
  const auto parsed = ParseRules(
      "# a comment\n"
      "\n"
      "  DOMAIN , WWW.Example.COM. , DIRECT \r\n"
      "DOMAIN-SUFFIX,.example.org,REJECT\n"
      "domain-keyword,ads,reject\n"
      "IP-CIDR,10.1.2.3/8,DIRECT,no-resolve\n"
      "IP-CIDR6,2001:db8::/32,PROXY\n"
      "GEOIP,cn,DIRECT\n"
      "MATCH,PROXY");
  ASSERT_TRUE(parsed.ok()) << parsed.text();
  const std::vector<Rule>& rules = parsed.value();
  ASSERT_EQ(rules.size(), 7u);
  EXPECT_EQ(rules[0].kind, RuleKind::kDomain);
  EXPECT_EQ(rules[0].value, "www.example.com");
  EXPECT_EQ(rules[0].route, Route::kDirect);
  EXPECT_EQ(rules[0].line, 3);
  // The text keeps the spelling of the file, less the outer blanks and the carriage return, while
  // the value is lower-cased and loses its final dot.
  EXPECT_EQ(rules[0].text, "DOMAIN , WWW.Example.COM. , DIRECT");
  EXPECT_EQ(rules[1].value, "example.org");  // a leading dot of a suffix is dropped
  EXPECT_EQ(rules[2].kind, RuleKind::kDomainKeyword);
  EXPECT_EQ(rules[2].route, Route::kReject);
  EXPECT_TRUE(rules[3].no_resolve);
  EXPECT_EQ(rules[3].network.first, *ParseIpAddress("10.0.0.0"));
  EXPECT_EQ(rules[3].network.last, *ParseIpAddress("10.255.255.255"));
  EXPECT_FALSE(rules[4].no_resolve);
  EXPECT_EQ(rules[4].network.last, *ParseIpAddress("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"));
  EXPECT_EQ(rules[5].value, "CN");
  EXPECT_EQ(rules[6].kind, RuleKind::kMatch);
  EXPECT_EQ(rules[6].line, 9);
}

TEST(RulesParser, RefusesTheWholeTextAtItsFirstBadLine) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {"DOMAINS,a.com,DIRECT", "line 2: unknown rule type \"DOMAINS\""},
      {"DOMAIN,a.com", "line 2: DOMAIN takes DOMAIN,VALUE,ROUTE"},
      {"DOMAIN,a.com,DIRECT,no-resolve", "line 2: DOMAIN takes DOMAIN,VALUE,ROUTE"},
      {"DOMAIN,a.com,DIRCT", "line 2: unknown route \"DIRCT\" (DIRECT, PROXY or REJECT)"},
      {"DOMAIN,,DIRECT", "line 2: bad name \"\""},
      {"DOMAIN-SUFFIX,a b.com,DIRECT", "line 2: bad name \"a b.com\""},
      {"IP-CIDR,10.0.0.0,DIRECT", "line 2: \"10.0.0.0\" is not an IPv4 network (a.b.c.d/n)"},
      {"IP-CIDR,10.0.0.0/33,DIRECT", "line 2: \"10.0.0.0/33\" is not an IPv4 network (a.b.c.d/n)"},
      {"IP-CIDR,::1/128,DIRECT", "line 2: \"::1/128\" is not an IPv4 network (a.b.c.d/n)"},
      {"IP-CIDR6,10.0.0.0/8,DIRECT", "line 2: \"10.0.0.0/8\" is not an IPv6 network (addr/n)"},
      {"IP-CIDR6,fe80::/129,DIRECT", "line 2: \"fe80::/129\" is not an IPv6 network (addr/n)"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,noresolve", "line 2: unknown option \"noresolve\" (no-resolve)"},
      {"GEOIP,CHN,DIRECT", "line 2: \"CHN\" is not a two-letter country code"},
      {"GEOIP,C1,DIRECT", "line 2: \"C1\" is not a two-letter country code"},
      {"MATCH", "line 2: MATCH takes MATCH,ROUTE"},
      {"MATCH,PROXY,no-resolve", "line 2: MATCH takes MATCH,ROUTE"},
      {"IP-CIDR,1.0.0.0/8,DIRECT,no-resolve,x", "line 2: too many fields"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseRules("MATCH,DIRECT\n" + c.line + "\nMATCH,PROXY\n");
    ASSERT_FALSE(parsed.ok()) << c.line;
    EXPECT_EQ(parsed.error(), RulesError::kBadLine);
    EXPECT_EQ(parsed.text(), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace halyard::route
