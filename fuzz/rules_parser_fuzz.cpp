// The rules file parser over arbitrary text. Besides running clean: a refusal names a line
// that exists, an accepted text gives rules in line order, each with a route, and the rules
// compile into the matchers and route a few names without fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "route/decision.h"
#include "route/rules_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = halyard::route::ParseRules(text);
  const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!parsed.ok()) {
    if (parsed.text().rfind("line ", 0) != 0) std::abort();
    const long line = std::strtol(parsed.text().c_str() + 5, nullptr, 10);
    if (line < 1 || line > lines) std::abort();
    return 0;
  }
  int previous = 0;
  for (const halyard::route::Rule& rule : parsed.value()) {
    if (rule.line <= previous || rule.line > lines || rule.text.empty()) std::abort();
    previous = rule.line;
  }
  const halyard::route::RuleSet rules(std::move(parsed).value(), "rules.txt", {});
  for (const char* host : {"a.example.com", "10.1.2.3", "2001:db8::1", "localhost", "x"}) {
    static_cast<void>(halyard::route::Decide(rules, host, {}, nullptr));
  }
  return 0;
}
