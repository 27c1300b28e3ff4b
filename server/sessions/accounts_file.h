#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// One account of the reference service.
struct Account {
  std::string name;          // UTF-8, as the login request carries it
  std::string password_md5;  // MD5 of the password's GBK bytes, 32 lowercase hex characters
  std::uint8_t type = 0;     // 0 and 5: timed; the others run to an expiry date
  std::uint16_t max_connections = 0;
  std::uint32_t remaining_seconds = 0;  // timed types
  std::string expiry_date;              // "YYYY-MM-DD", the other types
  std::uint32_t bandwidth = 0;          // kb per connection

  bool operator==(const Account&) const = default;
};

bool IsTimedAccountType(std::uint8_t type);
// A calendar date written YYYY-MM-DD.
bool IsAccountDate(std::string_view text);
inline constexpr std::size_t kMaxServerAccountNameBytes = 31;  // the login field holds a terminator

// The accounts file format, for --help and the README.
extern const char kAccountsFileFormat[];

struct AccountsParse {
  std::vector<Account> accounts;
  std::string error;  // empty when the whole text was read
  bool ok() const { return error.empty(); }
};

// Reads the accounts file format. The first malformed line stops the reading with an error
// that names the line; a text without any account is an error too.
AccountsParse ParseAccounts(std::string_view text);
AccountsParse LoadAccountsFile(const std::string& path);

inline constexpr char kDemoAccountName[] = "demo";
inline constexpr char kDemoPassword[] = "demo";

// The built-in account: "demo" with the password "demo", monthly type, expiring a year from
// today, 32 connections of 1024 kb.
Account DemoAccount();

}  // namespace halyard
