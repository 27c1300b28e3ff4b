/*
 * Writes a proxy script as text: first the variables that carry the rules, then fixed JavaScript
 * that reads them by name. Rule indexes tie the variables together: the exact, suffix, keyword and
 * range tables each lead to an index, the smallest one wins, and HA_ROUTES holds one letter for
 * each index. HA_NONE means no match, and the script's less-than comparisons count on it being
 * above every real index. A change to a variable's name or layout here has to be made in the
 * JavaScript as well.
 */
#include "route/pac_script.h"

#include <algorithm>
#include <sstream>

namespace halyard::route {

namespace {

// The script's logic; the data before it is generated. Names are canonical as in the
// decision: lower case, no trailing dot, no brackets around an IPv6 literal.
constexpr char kLogic[] = R"JS(
function haIpv4(h) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (!m) return -1;
  var n = 0;
  for (var i = 1; i <= 4; i++) {
    var b = parseInt(m[i], 10);
    if (b > 255) return -1;
    n = n * 256 + b;
  }
  return n;
}
function haInV4(n, first, last) { return n >= first && n <= last; }
function haLanV4(n) {
  return haInV4(n, 0, 0) || haInV4(n, 2130706432, 2147483647) ||
    haInV4(n, 167772160, 184549375) || haInV4(n, 2886729728, 2887778303) ||
    haInV4(n, 3232235520, 3232301055) || haInV4(n, 2851995648, 2852061183) ||
    haInV4(n, 1681915904, 1686110207) || haInV4(n, 3758096384, 4026531839);
}
function haLanV6(h) { return h == "::" || h == "::1" || /^(fe[89ab]|f[cd]|ff)[0-9a-f]*:/.test(h); }
function haLanName(h) {
  return h.indexOf(".") < 0 || h == "localhost" || /\.(localhost|local|lan)$/.test(h);
}
function haFindRange(n) {
  var low = 0, high = HA_FIRST.length - 1, found = HA_NONE;
  while (low <= high) {
    var mid = (low + high) >> 1;
    if (HA_FIRST[mid] <= n) { found = mid; low = mid + 1; } else { high = mid - 1; }
  }
  if (found == HA_NONE || n > HA_LAST[found]) return HA_NONE;
  return HA_RULE[found];
}
function haFindDomain(h) {
  var best = HA_NONE;
  if (Object.prototype.hasOwnProperty.call(HA_EXACT, h)) best = HA_EXACT[h];
  for (var rest = h; rest.length > 0; ) {
    if (Object.prototype.hasOwnProperty.call(HA_SUFFIX, rest) && HA_SUFFIX[rest] < best)
      best = HA_SUFFIX[rest];
    var dot = rest.indexOf(".");
    if (dot < 0) break;
    rest = rest.substring(dot + 1);
  }
  for (var i = 0; i < HA_KEYWORD.length && HA_KEYWORD[i][1] < best; i++) {
    if (h.indexOf(HA_KEYWORD[i][0]) >= 0) { best = HA_KEYWORD[i][1]; break; }
  }
  return best;
}
function FindProxyForURL(url, host) {
  var h = host.toLowerCase();
  if (h.charAt(h.length - 1) == ".") h = h.substring(0, h.length - 1);
  if (h.charAt(0) == "[") h = h.substring(1, h.length - 1);
  var v4 = haIpv4(h);
  var v6 = v4 < 0 && h.indexOf(":") >= 0;
  if (HA_LAN_DIRECT && (v4 >= 0 ? haLanV4(v4) : v6 ? haLanV6(h) : haLanName(h)))
    return "DIRECT";
  if (!HA_RULES) return HA_PROXY;
  var best = HA_MATCH;
  if (v4 >= 0) {
    var r = haFindRange(v4);
    if (r < best) best = r;
  } else if (v6) {
    return HA_PROXY;
  } else {
    var d = haFindDomain(h);
    if (d < best) best = d;
    if (HA_LOOKUP && HA_RESOLVING < best) return HA_PROXY;
  }
  return best < HA_ROUTES.length && HA_ROUTES.charAt(best) == "D" ? "DIRECT" : HA_PROXY;
}
)JS";

// A JavaScript string literal of a canonical name (no quote or backslash can be in one, but
// the escape keeps the script whole whatever the text).
std::string JsString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The script tests only for D, so R and P lead to the same proxy answer. The switch has no
// default, which lets compiler warnings point out a Route value added later.
char RouteLetter(Route route) {
  switch (route) {
    case Route::kDirect:
      return 'D';
    case Route::kReject:
      return 'R';
    case Route::kProxy:
      break;
  }
  return 'P';
}

// Writes one object literal, such as var HA_EXACT = {"a.com":3,"b.org":7}; the map's iteration
// order is unspecified, which does not matter because the script finds entries by key.
void WriteTable(std::ostringstream& out, const char* name,
                const DomainMatcher::IndexByName& table) {
  out << "var " << name << " = {";
  // Empty before the first entry and a comma afterwards, so the list gets no leading or trailing
  // comma.
  const char* comma = "";
  for (const auto& [key, index] : table) {
    out << comma << JsString(key) << ":" << index;
    comma = ",";
  }
  out << "};\n";
}

void WriteDomainTables(std::ostringstream& out, const RuleSet& rules) {
  WriteTable(out, "HA_EXACT", rules.domains().exact());
  WriteTable(out, "HA_SUFFIX", rules.domains().suffixes());
  // Keywords must stay in rule order: the script's loop ends at the first keyword found in the
  // name, or at the first index not below the best so far.
  out << "var HA_KEYWORD = [";
  const char* comma = "";
  for (const auto& [keyword, index] : rules.domains().keywords()) {
    out << comma << "[" << JsString(keyword) << "," << index << "]";
    comma = ",";
  }
  out << "];\n";
}

// Writes three parallel arrays, where element i of each describes one range. The script searches
// HA_FIRST for the last start not above the address and then checks only that range's HA_LAST, so
// the ranges have to arrive sorted and without overlaps.
void WriteRanges(std::ostringstream& out, const RuleSet& rules) {
  std::ostringstream first, last, rule;
  const char* comma = "";
  for (const IndexedRange& range : rules.address_ranges().ranges()) {
    // IPv4 lies in ::ffff:0:0/96; clip each range to it.
    const IpAddress v4_first = IpAddress::FromIpv4(0);
    const IpAddress v4_last = IpAddress::FromIpv4(0xFFFFFFFFu);
    if (range.range.last < v4_first || v4_last < range.range.first) continue;
    // Ipv4() keeps just the low 32 bits, which are right only after this clipping: ::/0 becomes 0
    // to 4294967295.
    const IpAddress from = std::max(range.range.first, v4_first);
    const IpAddress to = std::min(range.range.last, v4_last);
    first << comma << from.Ipv4();
    last << comma << to.Ipv4();
    rule << comma << range.rule;
    comma = ",";
  }
  out << "var HA_FIRST = [" << first.str() << "];\n";
  out << "var HA_LAST = [" << last.str() << "];\n";
  out << "var HA_RULE = [" << rule.str() << "];\n";
}

}  // namespace

std::string MakePacScript(const RuleSet* rules, const DecisionOptions& options,
                          const std::string& proxy) {
  std::ostringstream out;
  out << "// Made by Halyard from its routing rules.\n";
  out << "var HA_PROXY = " << JsString("PROXY " + proxy) << ";\n";
  out << "var HA_NONE = " << RuleSet::kNone << ";\n";
  out << "var HA_RULES = " << (rules != nullptr ? "true" : "false") << ";\n";
  // LAN direct is forced off without rules, because the script tests it before HA_RULES and would
  // otherwise answer DIRECT for LAN hosts.
  out << "var HA_LAN_DIRECT = " << (rules != nullptr && options.lan_direct ? "true" : "false")
      << ";\n";
  out << "var HA_LOOKUP = " << (options.local_lookup ? "true" : "false") << ";\n";
  if (rules == nullptr) {
    // Without rules the script returns before it reads these; they are still defined so that each
    // name the logic mentions exists.
    out << "var HA_MATCH = HA_NONE, HA_RESOLVING = HA_NONE, HA_ROUTES = \"\";\n"
           "var HA_EXACT = {}, HA_SUFFIX = {}, HA_KEYWORD = [];\n"
           "var HA_FIRST = [], HA_LAST = [], HA_RULE = [];\n";
  } else {
    out << "var HA_MATCH = " << rules->first_match() << ";\n";
    // With HA_LOOKUP on, a name whose best match comes after this index goes to the proxy. If it
    // is 2, a domain match at rule 5 is not final, since rule 2 may match after a lookup, while a
    // match at rule 1 stands.
    out << "var HA_RESOLVING = " << rules->first_resolving() << ";\n";
    std::string routes;
    routes.reserve(rules->size());
    for (std::uint32_t index = 0; index < rules->size(); ++index) {
      // The letter at position i belongs to rule i, so the script can read it with charAt; an
      // index past the end gives the proxy.
      routes += RouteLetter(rules->RouteOf(index));
    }
    out << "var HA_ROUTES = \"" << routes << "\";\n";
    WriteDomainTables(out, *rules);
    WriteRanges(out, *rules);
  }
  out << kLogic;
  return out.str();
}

}  // namespace halyard::route
