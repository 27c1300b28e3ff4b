/*
 * Decides what counts as local. Addresses are compared with a fixed list of networks, parsed once
 * on first use; names are judged by their text alone, with no lookup.
 */
#include "route/lan.h"

#include <array>

namespace halyard::route {

namespace {

struct Network {
  const char* cidr;
  bool ipv6;
};

constexpr std::array kLanNetworks{
    Network{"0.0.0.0/32", false},     Network{"127.0.0.0/8", false},
    Network{"10.0.0.0/8", false},     Network{"172.16.0.0/12", false},
    Network{"192.168.0.0/16", false}, Network{"169.254.0.0/16", false},
    Network{"100.64.0.0/10", false},  Network{"224.0.0.0/4", false},
    Network{"::/128", true},          Network{"::1/128", true},
    Network{"fe80::/10", true},       Network{"fc00::/7", true},
    Network{"ff00::/8", true},
};

const std::array<AddressRange, kLanNetworks.size()>& LanRanges() {
  static const std::array<AddressRange, kLanNetworks.size()> ranges = [] {
    std::array<AddressRange, kLanNetworks.size()> parsed{};
    for (std::size_t i = 0; i < kLanNetworks.size(); ++i) {
      // Each table entry must be a valid CIDR of its stated family, because the optional is
      // dereferenced directly.
      parsed[i] = *ParseCidr(kLanNetworks[i].cidr, kLanNetworks[i].ipv6);
    }
    return parsed;
  }();
  return ranges;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool IsLanAddress(IpAddress address) {
  for (const AddressRange& range : LanRanges()) {
    if (range.first <= address && address <= range.last) return true;
  }
  return false;
}

bool IsLanName(std::string_view name) {
  // An empty name has no dot and would otherwise pass as a single label.
  if (name.empty()) return false;
  // The leading dot ties a match to a whole label: "nas.lan" is local, "x.atlan" is not.
  return name == "localhost" || EndsWith(name, ".localhost") || EndsWith(name, ".local") ||
         EndsWith(name, ".lan") || name.find('.') == std::string_view::npos;
}

}  // namespace halyard::route
