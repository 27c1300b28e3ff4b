// The PAC script made from the rules, run by a JavaScript engine (node) on a table of hosts:
// DIRECT exactly where the rules decide DIRECT without a lookup, the proxy elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "route/pac_script.h"
#include "route/rules_parser.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace halyard::route {
namespace {

constexpr char kNode[] = "/usr/bin/node";
constexpr char kProxy[] = "PROXY 127.0.0.1:8080";

// The script's answer for each host, one a line, in order.
std::vector<std::string> RunScript(const std::string& script,
                                   const std::vector<std::string>& hosts) {
  test::TempFolder folder;
  std::ofstream file(folder.File("run.js"));
  file << script << "\nvar hosts = [";
  for (const std::string& host : hosts) file << "\"" << host << "\",";
  file << "];\nfor (var i = 0; i < hosts.length; i++)\n"
          "  console.log(FindProxyForURL(\"http://\" + hosts[i] + \"/\", hosts[i]));\n";
  file.close();
  const test::CommandResult result =
      test::RunCommand({kNode, folder.File("run.js")}, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> answers;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  return answers;
}

RuleSet Compile(const std::string& text) {
  CountryNetworks countries;
  countries["XX"] = {*ParseCidr("192.0.2.0/24", false), *ParseCidr("2001:db8::/32", true)};
  return RuleSet(ParseRules(text).value(), "rules.txt", countries);
}

struct Case {
  std::string host;
  bool direct;
};

void ExpectAnswers(const std::string& script, const std::vector<Case>& cases) {
  std::vector<std::string> hosts;
  for (const Case& c : cases) hosts.push_back(c.host);
  const std::vector<std::string> answers = RunScript(script, hosts);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].direct ? "DIRECT" : kProxy) << cases[i].host;
  }
}

class PacScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kNode)) GTEST_SKIP() << "no JavaScript engine at " << kNode;
  }
};

TEST_F(PacScript, AnswersDirectWhereTheRulesDoWithoutALookup) {
  const RuleSet rules = Compile(
      "DOMAIN-KEYWORD,blocked,REJECT\n"              // 0
      "DOMAIN,exact.example.com,DIRECT\n"            // 1
      "DOMAIN-SUFFIX,example.com,PROXY\n"            // 2
      "DOMAIN-SUFFIX,cn.example.org,DIRECT\n"        // 3
      "DOMAIN-SUFFIX,cn.example.org,PROXY\n"         // 4: a repeat, never reached
      "IP-CIDR,203.0.113.0/24,DIRECT,no-resolve\n"   // 5
      "IP-CIDR,198.51.100.0/24,REJECT,no-resolve\n"  // 6
      "IP-CIDR,198.51.0.0/16,DIRECT,no-resolve\n"    // 7
      "DOMAIN-SUFFIX,before-lookup.test,DIRECT\n"    // 8
      "GEOIP,XX,DIRECT\n"                            // 9: resolving
      "DOMAIN,after-lookup.test,DIRECT\n"            // 10
      "MATCH,DIRECT\n");                             // 11
  const std::vector<Case> cases = {
      {"exact.example.com", true},
      {"EXACT.example.com.", true},
      {"blocked.exact.example.com", false},  // REJECT: the HTTP port answers it
      {"www.example.com", false},
      {"a.cn.example.org", true},
      {"203.0.113.9", true},
      {"198.51.100.9", false},
      {"198.51.7.9", true},
      {"192.0.2.1", true},
      {"x.before-lookup.test", true},
      {"after-lookup.test", false},  // the GEOIP rule before it needs a lookup
      {"other.test", false},
      {"2001:db8::1", false},  // IPv6 literals are decided at the HTTP port
      {"printer.local", true},
      {"router", true},
      {"10.1.2.3", true},
      {"fe80::1", true},
      {"8.8.8.8", true},  // MATCH,DIRECT
  };
  ExpectAnswers(MakePacScript(&rules, DecisionOptions{}, "127.0.0.1:8080"), cases);

  // Without local lookups the GEOIP rule passes names by, so MATCH decides them here.
  DecisionOptions no_lookup;
  no_lookup.local_lookup = false;
  ExpectAnswers(MakePacScript(&rules, no_lookup, "127.0.0.1:8080"),
                {{"after-lookup.test", true}, {"other.test", true}, {"www.example.com", false}});
}

TEST_F(PacScript, WithoutRulesOrLanDirectEverythingGoesToTheProxy) {
  ExpectAnswers(MakePacScript(nullptr, DecisionOptions{}, "127.0.0.1:8080"),
                {{"a.test", false}, {"10.0.0.1", false}, {"localhost", false}});
  const RuleSet rules = Compile("MATCH,PROXY\n");
  DecisionOptions no_lan;
  no_lan.lan_direct = false;
  ExpectAnswers(MakePacScript(&rules, no_lan, "127.0.0.1:8080"),
                {{"printer.local", false}, {"192.168.0.1", false}});
}

}  // namespace
}  // namespace halyard::route
