#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"
#include "route/ip_address.h"

namespace halyard::route {

// Where a country database may be, in no order of preference: the one a location updater
// keeps fresh, one a provider's package ships under $XDG_DATA_DIRS/halyard/, and the one the
// location database package installs.
std::vector<std::string> CountryDatabaseCandidates();

struct CountryDatabaseInfo {
  std::string path;
  std::time_t created = 0;  // as the database says, not the file's time
};

// Of the files in `paths` that open as a location database, the newest by creation time.
std::optional<CountryDatabaseInfo> NewestCountryDatabase(const std::vector<std::string>& paths);

enum class CountryDataError { kUnreadable };

// The networks of each of `codes` (upper case) in the database at `path`, with the subnets the
// database gives to other countries taken out. Copied into plain ranges so that matching never
// touches the database library, which is not safe to use from several threads.
using CountryNetworks = std::map<std::string, std::vector<AddressRange>>;
Result<CountryNetworks, CountryDataError> LoadCountryNetworks(const std::string& path,
                                                              const std::set<std::string>& codes);

}  // namespace halyard::route
