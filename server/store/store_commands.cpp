/*
 * Carries out the operator's account and usage commands on a store, writes results and errors to
 * separate streams and returns a status: 0 when done, 1 when the store refuses or cannot answer, 2
 * for unusable input. Adding and changing an account share Apply, which fills in the given fields
 * and checks that type and expiry date fit together. The store calls run inside Guarded, so a
 * StoreError ends as a message and not as an exception.
 */
#include "server/store/store_commands.h"

#include <istream>
#include <ostream>

#include "platform/local_time.h"
#include "server/sessions/accounts_file.h"
#include "settings/password_digest.h"

namespace halyard {

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kBadField = 2;
constexpr std::uint8_t kDefaultDatedType = 2;
constexpr std::uint8_t kDefaultTimedType = 0;

// Applies `fields` to `account`; the reason when a field is unusable.
std::string Apply(const AccountFields& fields, StoreAccount& stored, std::istream& in) {
  // An error can return after some fields are already set, so callers write the account to the
  // store only when the result is empty.
  Account& account = stored.account;
  if (fields.password_from_input) {
    std::string password;
    std::getline(in, password);
    // Input with Windows line ends leaves a \r, as getline removes only the \n; it would otherwise
    // become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) return "no password on the input";
    std::optional<std::string> digest = PasswordDigest(password);
    if (!digest) return "the password has a character GBK cannot hold";
    account.password_md5 = *digest;
  }
  // Fields not given keep the value the account has, which lets SetAccountCommand change a single
  // one.
  if (fields.type) account.type = *fields.type;
  if (fields.max_connections) account.max_connections = *fields.max_connections;
  if (fields.bandwidth) account.bandwidth = *fields.bandwidth;
  if (fields.enabled) stored.enabled = *fields.enabled;
  if (fields.expiry_date) {
    if (!IsAccountDate(*fields.expiry_date)) return "--expiry must be a date YYYY-MM-DD";
    account.expiry_date = *fields.expiry_date;
  }
  if (fields.seconds) account.remaining_seconds = *fields.seconds;
  // Checked last, against the type the account ends up with. Changing a dated account to type 0
  // clears its date; changing an account with no date to type 2 is refused unless --expiry comes
  // along.
  if (IsTimedAccountType(account.type)) {
    if (fields.expiry_date) return "a timed account (type 0 or 5) takes --seconds, not --expiry";
    account.expiry_date.clear();
  } else if (account.expiry_date.empty()) {
    return "an account of type " + std::to_string(account.type) + " needs --expiry YYYY-MM-DD";
  }
  return {};
}

bool ValidName(const std::string& name, std::ostream& err) {
  // The size is in bytes, so a name in a multi-byte encoding reaches the limit with fewer
  // characters.
  if (name.empty() || name.size() > kMaxServerAccountNameBytes ||
      name.find_first_of(" \t\r\n") != std::string::npos) {
    err << "halyard-server: account names are 1 to 31 bytes without spaces\n";
    return false;
  }
  return true;
}

// Runs `command`, turning a store that cannot answer into a message and status 1.
template <typename Command>
int Guarded(std::ostream& err, Command command) {
  // Only StoreError is caught; other exceptions pass through to the caller.
  try {
    return command();
  } catch (const StoreError& failed) {
    err << "halyard-server: store: " << failed.what() << '\n';
    return kRefused;
  }
}

}  // namespace

int AddAccountCommand(Store& store, const std::string& name, const AccountFields& fields,
                      StoreCommandStreams io) {
  if (!ValidName(name, io.err)) return kBadField;
  StoreAccount added;
  added.account.name = name;
  AccountFields with_type = fields;
  // Without a type the other fields decide: --seconds makes a timed account of type 0, anything
  // else one of type 2, for which Apply then demands an expiry date.
  if (!with_type.type) with_type.type = fields.seconds ? kDefaultTimedType : kDefaultDatedType;
  // A new account has no earlier password to keep, so here the password is required, while
  // SetAccountCommand can do without.
  if (!fields.password_from_input) {
    io.err << "halyard-server: accounts add needs --password-stdin\n";
    return kBadField;
  }
  if (std::string error = Apply(with_type, added, io.in); !error.empty()) {
    io.err << "halyard-server: " << error << '\n';
    return kBadField;
  }
  return Guarded(io.err, [&] {
    if (!store.AddAccount(added)) {
      io.err << "halyard-server: account " << name << " exists already\n";
      return kRefused;
    }
    io.out << "added " << name << '\n';
    return kDone;
  });
}

int SetAccountCommand(Store& store, const std::string& name, const AccountFields& fields,
                      StoreCommandStreams io) {
  return Guarded(io.err, [&] {
    // UpdateAccount replaces the whole row, so the stored account is read first and its untouched
    // fields are written back with the new ones.
    std::optional<StoreAccount> found = store.FindAccount(name);
    if (!found) {
      io.err << "halyard-server: no account " << name << '\n';
      return kRefused;
    }
    if (std::string error = Apply(fields, *found, io.in); !error.empty()) {
      io.err << "halyard-server: " << error << '\n';
      return kBadField;
    }
    // False when another process removed the account after the lookup above.
    if (!store.UpdateAccount(*found)) {
      io.err << "halyard-server: no account " << name << '\n';
      return kRefused;
    }
    io.out << "set " << name << '\n';
    return kDone;
  });
}

int RemoveAccountCommand(Store& store, const std::string& name, StoreCommandStreams io) {
  return Guarded(io.err, [&] {
    if (!store.RemoveAccount(name)) {
      io.err << "halyard-server: no account " << name << '\n';
      return kRefused;
    }
    io.out << "removed " << name << '\n';
    return kDone;
  });
}

int ListAccountsCommand(Store& store, StoreCommandStreams io) {
  return Guarded(io.err, [&] {
    for (const StoreAccount& stored : store.ListAccounts()) {
      const Account& account = stored.account;
      io.out << account.name << " type " << int{account.type};
      // Shows the limit that goes with the type, as Apply leaves a timed account without an expiry
      // date.
      if (IsTimedAccountType(account.type)) {
        io.out << " remaining " << account.remaining_seconds << " s";
      } else {
        io.out << " expires " << account.expiry_date;
      }
      io.out << " max connections " << account.max_connections << " bandwidth " << account.bandwidth
             << " kb" << (stored.enabled ? "" : " disabled") << '\n';
    }
    return kDone;
  });
}

int ImportAccountsCommand(Store& store, const std::string& file, StoreCommandStreams io) {
  // The file is parsed whole before the first store call, so a file with an error changes nothing
  // in the store.
  AccountsParse parsed = LoadAccountsFile(file);
  if (!parsed.ok()) {
    io.err << "halyard-server: " << parsed.error << '\n';
    return kBadField;
  }
  return Guarded(io.err, [&] {
    std::size_t added = 0;
    std::size_t updated = 0;
    for (const Account& account : parsed.accounts) {
      // An account disabled in the store is enabled again when the file names it.
      StoreAccount stored{account, /*enabled=*/true};
      // Adding is tried first, and false means the name exists, so its row is overwritten. An
      // account removed between the two calls counts as neither, and the two numbers can then sum
      // to less than the total.
      if (store.AddAccount(stored)) {
        ++added;
      } else if (store.UpdateAccount(stored)) {
        ++updated;
      }
    }
    io.out << "imported " << parsed.accounts.size() << " accounts: " << added << " added, "
           << updated << " updated\n";
    return kDone;
  });
}

int UsageCommand(Store& store, const std::string& account, UsagePeriod period,
                 StoreCommandStreams io) {
  std::string first_day;
  if (period == UsagePeriod::kToday) first_day = FormatLocalTime("%Y-%m-%d");
  // The 01 in the format is literal, so on any day of the month this gives its first day.
  if (period == UsagePeriod::kThisMonth) first_day = FormatLocalTime("%Y-%m-01");
  return Guarded(io.err, [&] {
    for (const UsageTotal& total : store.Usage(account, first_day)) {
      io.out << total.account << " in " << total.bytes_in << " out " << total.bytes_out << '\n';
    }
    return kDone;
  });
}

}  // namespace halyard
