#pragma once

#include <string>
#include <string_view>

namespace halyard {

// The site a destination belongs to in the usage history: for a name its registrable domain
// by the public suffix list ("www.example.co.uk" -> "example.co.uk"), in lower case and
// without a final dot; a name the list gives none for (a suffix itself, a single label) stays
// as it is. An address stays an address.
std::string SiteOf(std::string_view host);

}  // namespace halyard
