#include "route/country_data.h"

#include <cstdio>
#include <memory>

#include "platform/user_folders.h"

extern "C" {
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

namespace halyard::route {

namespace {

constexpr char kUpdatedDatabase[] = "/var/lib/location/database.db";
constexpr char kPackagedDatabase[] = "/usr/share/libloc-location/location.db";
constexpr char kProviderDatabaseName[] = "/halyard/location.db";

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct ContextUnref {
  void operator()(loc_ctx* context) const { loc_unref(context); }
};
struct DatabaseUnref {
  void operator()(loc_database* database) const { loc_database_unref(database); }
};
struct EnumeratorUnref {
  void operator()(loc_database_enumerator* enumerator) const {
    loc_database_enumerator_unref(enumerator);
  }
};
struct NetworkUnref {
  void operator()(loc_network* network) const { loc_network_unref(network); }
};

using Context = std::unique_ptr<loc_ctx, ContextUnref>;
using Database = std::unique_ptr<loc_database, DatabaseUnref>;

// A context and the database it opened from `path`; both null when it does not open.
struct OpenDatabase {
  Context context;
  Database database;
};

OpenDatabase Open(const std::string& path) {
  OpenDatabase open;
  const std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "re"));
  if (!file) return open;
  loc_ctx* context = nullptr;
  if (loc_new(&context) != 0) return open;
  open.context.reset(context);
  loc_set_log_priority(context, 0);  // its messages would land on our standard error
  loc_database* database = nullptr;
  // The database maps the file and keeps its own reference: the FILE can close here.
  if (loc_database_new(context, &database, file.get()) != 0) return open;
  open.database.reset(database);
  return open;
}

IpAddress FromIn6(const in6_addr* address) { return IpAddress::FromBytes(address->s6_addr); }

// Networks arrive in the tree's order: by first address, a network before the smaller ones
// inside it. A smaller network is the more specific answer, so a country keeps only the parts
// of its networks that no network inside them claims; the open networks form a stack.
class NestedNetworkFlattener {
 public:
  explicit NestedNetworkFlattener(CountryNetworks& wanted) : wanted_(wanted) {}

  void Add(const AddressRange& range, const std::string& code) {
    while (!open_.empty() && open_.back().range.last < range.first) Close();
    if (!open_.empty()) {
      Open& parent = open_.back();
      if (parent.cursor < range.first) Emit(parent, range.first);
      parent.cursor = range.last;
      parent.done = range.last == parent.range.last;
      if (!parent.done) parent.cursor = NextAddress(range.last);
    }
    const auto country = wanted_.find(code);
    open_.push_back(
        Open{range, range.first, false, country == wanted_.end() ? nullptr : &country->second});
  }

  void Finish() {
    while (!open_.empty()) Close();
  }

 private:
  struct Open {
    AddressRange range;
    IpAddress cursor;                   // the first address no network inside has claimed yet
    bool done;                          // networks inside reach its end
    std::vector<AddressRange>* ranges;  // null for a country not asked for
  };

  // Gives the open network the part from its cursor up to `end` (not included).
  static void Emit(const Open& network, IpAddress end) {
    if (network.ranges == nullptr) return;
    Append(*network.ranges, AddressRange{network.cursor, PreviousAddress(end)});
  }

  static void Append(std::vector<AddressRange>& ranges, const AddressRange& range) {
    if (!ranges.empty() && ranges.back().last < range.first &&
        NextAddress(ranges.back().last) == range.first) {
      ranges.back().last = range.last;
    } else {
      ranges.push_back(range);
    }
  }

  void Close() {
    const Open network = open_.back();
    open_.pop_back();
    if (!network.done && network.ranges != nullptr) {
      Append(*network.ranges, AddressRange{network.cursor, network.range.last});
    }
  }

  CountryNetworks& wanted_;
  std::vector<Open> open_;
};

}  // namespace

std::vector<std::string> CountryDatabaseCandidates() {
  std::vector<std::string> paths{kUpdatedDatabase};
  for (const std::string& folder : SystemDataFolders())
    paths.push_back(folder + kProviderDatabaseName);
  paths.push_back(kPackagedDatabase);
  return paths;
}

std::optional<CountryDatabaseInfo> NewestCountryDatabase(const std::vector<std::string>& paths) {
  std::optional<CountryDatabaseInfo> newest;
  for (const std::string& path : paths) {
    const OpenDatabase open = Open(path);
    if (!open.database) continue;
    const std::time_t created = loc_database_created_at(open.database.get());
    if (!newest || created > newest->created) newest = CountryDatabaseInfo{path, created};
  }
  return newest;
}

Result<CountryNetworks, CountryDataError> LoadCountryNetworks(const std::string& path,
                                                              const std::set<std::string>& codes) {
  const Failure<CountryDataError> unreadable{CountryDataError::kUnreadable,
                                             "the country database " + path + " does not read"};
  CountryNetworks networks;
  for (const std::string& code : codes) networks[code];
  if (codes.empty()) return networks;
  const OpenDatabase open = Open(path);
  if (!open.database) return unreadable;

  // The library's own flattening takes many seconds for one large country; walking every
  // network once in the tree's order and flattening here takes well under one.
  loc_database_enumerator* raw_enumerator = nullptr;
  if (loc_database_enumerator_new(&raw_enumerator, open.database.get(), LOC_DB_ENUMERATE_NETWORKS,
                                  0) != 0) {
    return unreadable;
  }
  const std::unique_ptr<loc_database_enumerator, EnumeratorUnref> enumerator(raw_enumerator);
  NestedNetworkFlattener flattener(networks);
  while (true) {
    loc_network* raw_network = nullptr;
    if (loc_database_enumerator_next_network(enumerator.get(), &raw_network) != 0) {
      return unreadable;
    }
    if (raw_network == nullptr) break;
    const std::unique_ptr<loc_network, NetworkUnref> network(raw_network);
    const char* code = loc_network_get_country_code(network.get());
    flattener.Add(AddressRange{FromIn6(loc_network_get_first_address(network.get())),
                               FromIn6(loc_network_get_last_address(network.get()))},
                  code == nullptr ? "" : code);
  }
  flattener.Finish();
  return networks;
}

}  // namespace halyard::route
