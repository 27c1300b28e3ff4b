/*
 * Reduces a destination host to the site it is counted under: the lower-cased name is returned at
 * once when it parses as an address, otherwise it loses its final dots and is looked up in the
 * public suffix list.
 */
#include "control/usage/site_name.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>

namespace halyard {

namespace {

// The system's list when it has one (kept current by its package), else the library's own.
const psl_ctx_t* SuffixList() {
  // Loaded on the first call and shared by later ones; it is never freed.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

bool IsAddress(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

}  // namespace

std::string SiteOf(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (IsAddress(name)) return name;
  while (!name.empty() && name.back() == '.') name.pop_back();
  const psl_ctx_t* list = SuffixList();
  if (list == nullptr || name.empty()) return name;
  // The result points into name, so it is copied before name goes.
  const char* registrable = psl_registrable_domain(list, name.c_str());
  return registrable != nullptr ? std::string(registrable) : name;
}

}  // namespace halyard
