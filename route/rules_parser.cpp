/*
 * Turns rules text into Rule values in file order. ParseRules cuts the text into lines, counts
 * them and passes each rule line to ParseLine, which splits it at the commas. The type is settled
 * first because it fixes how many fields may follow; then come the route, the option and last the
 * value, in the form its kind needs. A problem travels back as plain text, and ParseRules puts the
 * line number before it.
 */
#include "route/rules_parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "route/host_name.h"

namespace halyard::route {

namespace {

// The carriage return is here so that lines ending in "\r\n" parse like those ending in "\n".
constexpr std::string_view kBlank = " \t\r";
constexpr std::size_t kMostFields = 4;

struct KindName {
  std::string_view name;
  RuleKind kind;
};

constexpr std::array kKinds{
    KindName{"DOMAIN", RuleKind::kDomain},
    KindName{"DOMAIN-SUFFIX", RuleKind::kDomainSuffix},
    KindName{"DOMAIN-KEYWORD", RuleKind::kDomainKeyword},
    KindName{"IP-CIDR", RuleKind::kIpCidr},
    KindName{"IP-CIDR6", RuleKind::kIpCidr6},
    KindName{"GEOIP", RuleKind::kGeoIp},
    KindName{"MATCH", RuleKind::kMatch},
};

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  // Text of blanks alone ends here, so the search from the back below always finds a character.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII letters change, whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<Route> ParseRoute(std::string_view text) {
  const std::string upper = Upper(text);
  if (upper == "DIRECT") return Route::kDirect;
  if (upper == "PROXY") return Route::kProxy;
  if (upper == "REJECT") return Route::kReject;
  return std::nullopt;
}

// A name or part of one: no blank, comma or control character, no slash or colon.
bool IsNameText(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast lets UTF-8 names through.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F || c == '/' || c == ':' || c == '\\';
  });
}

bool IsCountryCode(std::string_view text) {
  return text.size() == 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What is wrong with one rule line, or nothing when `rule` is filled.
std::optional<std::string> ParseLine(std::string_view line, Rule& rule) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = line.find(',', start);
    // With no comma left, the length is huge and substr cuts it to the end of the line. Empty
    // fields are kept: "MATCH," gives two, and the empty one then fails as a route.
    fields.push_back(Trimmed(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    // A comma after the fourth field means a fifth one, even if it would be empty.
    if (fields.size() == kMostFields) return "too many fields";
    start = comma + 1;
  }
  const std::string kind_name = Upper(fields[0]);
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [&](const KindName& k) { return k.name == kind_name; });
  if (kind == kKinds.end()) return "unknown rule type " + Quoted(fields[0]);
  rule.kind = kind->kind;

  const bool is_match = rule.kind == RuleKind::kMatch;
  const std::size_t route_field = is_match ? 1 : 2;
  // IsIpRule reads rule.kind, so the kind must be set by now. MATCH takes exactly 2 fields, domain
  // rules exactly 3, and IP rules 3 or 4.
  const std::size_t most = is_match ? 2 : rule.IsIpRule() ? 4 : 3;
  if (fields.size() < route_field + 1 || fields.size() > most) {
    return std::string(kind->name) + " takes " +
           (is_match           ? "MATCH,ROUTE"
            : !rule.IsIpRule() ? std::string(kind->name) + ",VALUE,ROUTE"
                               : std::string(kind->name) + ",VALUE,ROUTE[,no-resolve]");
  }
  const std::optional<Route> route = ParseRoute(fields[route_field]);
  if (!route) return "unknown route " + Quoted(fields[route_field]) + " (DIRECT, PROXY or REJECT)";
  rule.route = *route;
  // Only an IP rule can get here with four fields. The option must be in lower case, unlike the
  // type and the route, which are accepted in any case.
  if (fields.size() == 4) {
    if (fields[3] != "no-resolve") return "unknown option " + Quoted(fields[3]) + " (no-resolve)";
    rule.no_resolve = true;
  }
  if (is_match) return std::nullopt;

  std::string_view value = fields[1];
  switch (rule.kind) {
    case RuleKind::kDomainSuffix:
      // ".example.com" and "example.com" mean the same suffix; a single leading dot is taken off.
      if (!value.empty() && value.front() == '.') value.remove_prefix(1);
      [[fallthrough]];
    case RuleKind::kDomain:
    case RuleKind::kDomainKeyword:
      rule.value = CanonicalName(value);
      // The canonical form is checked, but the message quotes the field as the file has it.
      if (!IsNameText(rule.value)) return "bad name " + Quoted(fields[1]);
      return std::nullopt;
    case RuleKind::kIpCidr:
    case RuleKind::kIpCidr6: {
      const bool ipv6 = rule.kind == RuleKind::kIpCidr6;
      const std::optional<AddressRange> network = ParseCidr(value, ipv6);
      if (!network) {
        return Quoted(value) + " is not an " + (ipv6 ? "IPv6" : "IPv4") + " network (" +
               (ipv6 ? "addr/n" : "a.b.c.d/n") + ")";
      }
      rule.network = *network;
      return std::nullopt;
    }
    case RuleKind::kGeoIp:
      if (!IsCountryCode(value)) return Quoted(value) + " is not a two-letter country code";
      // RuleSet finds the country's networks by this exact text, so "cn" and "CN" must become one
      // key.
      rule.value = Upper(value);
      return std::nullopt;
    case RuleKind::kMatch:
      break;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Rule>, RulesError> ParseRules(std::string_view text) {
  std::vector<Rule> rules;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    // After a last line without a newline this is text.size() + 1, which ends the loop.
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    Rule rule;
    if (std::optional<std::string> problem = ParseLine(line, rule)) {
      return Failure<RulesError>{RulesError::kBadLine,
                                 "line " + std::to_string(number) + ": " + *problem};
    }
    rule.text = std::string(line);
    rule.line = number;
    rules.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace halyard::route
