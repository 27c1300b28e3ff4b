#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "server/store/store.h"

namespace halyard {

// What `accounts add` and `accounts set` change; unset fields stay (add: take defaults).
struct AccountFields {
  bool password_from_input = false;  // read the password from the input's first line
  std::optional<std::uint8_t> type;  // default: 0 with --seconds, else 2
  std::optional<std::uint16_t> max_connections;
  std::optional<std::string> expiry_date;
  std::optional<std::uint32_t> seconds;
  std::optional<std::uint32_t> bandwidth;
  std::optional<bool> enabled;
};

// The operator's commands on a store. Each returns the exit status: 0 done, 1 refused (no such
// account, one that exists, a store that cannot answer), 2 a bad field. `in` gives passwords,
// `out` the answers, `err` the reasons.
struct StoreCommandStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

int AddAccountCommand(Store& store, const std::string& name, const AccountFields& fields,
                      StoreCommandStreams io);
int SetAccountCommand(Store& store, const std::string& name, const AccountFields& fields,
                      StoreCommandStreams io);
int RemoveAccountCommand(Store& store, const std::string& name, StoreCommandStreams io);
int ListAccountsCommand(Store& store, StoreCommandStreams io);
// Copies every account of an accounts file into the store: new ones added, existing ones set
// to the file's record.
int ImportAccountsCommand(Store& store, const std::string& file, StoreCommandStreams io);

enum class UsagePeriod { kAll, kToday, kThisMonth };
// One line per account: "NAME in BYTES out BYTES".
int UsageCommand(Store& store, const std::string& account, UsagePeriod period,
                 StoreCommandStreams io);

}  // namespace halyard
