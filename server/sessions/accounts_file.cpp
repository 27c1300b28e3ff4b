/*
 * Turns the text of an accounts file into Account records. LoadAccountsFile reads the whole file
 * and passes it to ParseAccounts, which cuts it into lines, strips comments and gives each
 * remaining line to ParseAccountLine. Problems travel up as text, empty meaning success, and gain
 * the line number and then the path on the way. Parsing is all or nothing: the first bad line
 * discards the accounts before it. DemoAccount builds its record without a file.
 */
#include "server/sessions/accounts_file.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "settings/password_digest.h"

namespace halyard {

// Written for people and not read by the parser, so a change to the fields or ranges in
// ParseAccountLine has to be repeated here.
const char kAccountsFileFormat[] =
    "Accounts file: one account per line, six fields separated by spaces or tabs:\n"
    "  name md5hex type max_connections remaining_or_expiry bandwidth\n"
    "    name                 account name, UTF-8, 1 to 31 bytes, no spaces\n"
    "    md5hex               MD5 of the password's GBK bytes, as clients digest it:\n"
    "                         32 hexadecimal characters (e.g. printf %s PASSWORD |\n"
    "                         iconv -f UTF-8 -t GBK | md5sum)\n"
    "    type                 account type 0-255; 0 and 5 count time in seconds,\n"
    "                         the others run to an expiry date\n"
    "    max_connections      0-65535\n"
    "    remaining_or_expiry  seconds left (types 0 and 5), else the date YYYY-MM-DD\n"
    "                         of the last day the account may log in\n"
    "    bandwidth            kb per connection, 0-4294967295\n"
    "  A '#' starts a comment that runs to the end of the line; blank lines are skipped.\n"
    "  Example:\n"
    "    demo fe01ce2a7fbac8fafaed7c982a04e229 2 32 2099-12-31 1024\n";

// Decides which of remaining_seconds and expiry_date counts. The parser fills only that one and
// CheckAccountLogin tests only that one, so both must ask this function.
bool IsTimedAccountType(std::uint8_t type) { return type == 0 || type == 5; }

namespace {

constexpr std::size_t kFieldCount = 6;

// The whole text must be an unsigned decimal number: empty text, a sign, a space or a tail as in
// 12x fails, and `out` is then left untouched.
template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Parsing in 64 bits leaves the range of the target to be checked here: 256 parses, but is
  // refused for an 8-bit type.
  if (value > std::numeric_limits<Number>::max()) return false;
  out = static_cast<Number>(value);
  return true;
}

bool IsHexDigest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Digests are compared byte by byte at login, so they are stored in one case; a digest retyped in
// capitals also reads as unchanged on a reload.
std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The fixed width matters beyond looks, since expiry dates are later compared as text: 2030-3-9 is
// refused for its length.
bool IsAccountDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (!ParseNumber(text.substr(0, 4), year) || !ParseNumber(text.substr(5, 2), month) ||
      !ParseNumber(text.substr(8, 2), day)) {
    return false;
  }
  // Rejects dates that have the right shape but don't exist: 2023-02-29 fails, 2024-02-29 passes.
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                     std::chrono::day(day))
      .ok();
}

namespace {

// The words are views into `line` and live no longer than its text. A run of separators counts as
// one, and treating \r as a separator lets files with CRLF line ends parse.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  while (position < line.size()) {
    std::size_t start = line.find_first_not_of(" \t\r", position);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    position = end;
  }
  return words;
}

// The account on one line, or the reason it is malformed.
std::string ParseAccountLine(std::string_view line, Account& account) {
  std::vector<std::string_view> words = SplitWords(line);
  if (words.size() != kFieldCount) {
    return "expected 6 fields (name md5hex type max_connections remaining_or_expiry "
           "bandwidth), found " +
           std::to_string(words.size());
  }
  account.name = words[0];
  // A name has at least one byte, as SplitWords returns no empty words. The limit counts bytes,
  // not characters: 11 characters of three bytes each make 33 and are refused.
  if (account.name.size() > kMaxServerAccountNameBytes) return "name longer than 31 bytes";
  if (!IsHexDigest(words[1])) return "md5hex must be 32 hexadecimal characters";
  account.password_md5 = Lowercase(words[1]);
  if (!ParseNumber(words[2], account.type)) return "type must be a number from 0 to 255";
  if (!ParseNumber(words[3], account.max_connections)) {
    return "max_connections must be a number from 0 to 65535";
  }
  // The type must be parsed by now, because it decides how the fifth word is read.
  if (IsTimedAccountType(account.type)) {
    if (!ParseNumber(words[4], account.remaining_seconds)) {
      return "remaining seconds must be a number from 0 to 4294967295 for type " +
             std::to_string(account.type);
    }
  } else {
    if (!IsAccountDate(words[4])) {
      return "expiry must be a date YYYY-MM-DD for type " + std::to_string(account.type);
    }
    account.expiry_date = words[4];
  }
  if (!ParseNumber(words[5], account.bandwidth)) {
    return "bandwidth must be a number from 0 to 4294967295";
  }
  return {};
}

}  // namespace

AccountsParse ParseAccounts(std::string_view text) {
  AccountsParse result;
  std::size_t line_number = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(position, end - position);
    // Steps over the newline; after a last line without one this lands past the end, which also
    // stops the loop.
    position = end + 1;
    // Counted before blank and comment lines are skipped, so an error names the line an editor
    // shows.
    ++line_number;
    // Without a '#', find returns npos and substr keeps the whole line. A '#' cuts anywhere, even
    // inside a word, so a name can't contain one.
    line = line.substr(0, line.find('#'));
    if (SplitWords(line).empty()) continue;

    Account account;
    std::string problem = ParseAccountLine(line, account);
    if (problem.empty()) {
      // Names must be unique because the account book looks records up by name and its login check
      // takes the first match.
      for (const Account& earlier : result.accounts) {
        if (earlier.name == account.name) problem = "account " + account.name + " is listed twice";
      }
    }
    if (!problem.empty()) {
      result.accounts.clear();
      result.error = "line " + std::to_string(line_number) + ": " + problem;
      return result;
    }
    result.accounts.push_back(std::move(account));
  }
  // Text holding only comments and blank lines is an error too, so a result without an error has
  // at least one account.
  if (result.accounts.empty()) result.error = "no account in it";
  return result;
}

AccountsParse LoadAccountsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    AccountsParse result;
    result.error = "cannot read accounts file " + path + ": " + std::strerror(errno);
    return result;
  }
  std::ostringstream contents;
  // An empty file inserts nothing, so the parse below reports that it has no account.
  contents << file.rdbuf();
  AccountsParse result = ParseAccounts(contents.str());
  if (!result.ok()) result.error = "accounts file " + path + ", " + result.error;
  return result;
}

Account DemoAccount() {
  // The expiry is 365 days after the call, as a local calendar date; type 2 runs to a date, so no
  // remaining seconds are set.
  std::time_t in_a_year = std::time(nullptr) + std::time_t{365} * 24 * 3600;
  std::tm local{};
  localtime_r(&in_a_year, &local);
  char date[16] = {};
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);

  Account account;
  account.name = kDemoAccountName;
  account.password_md5 = PasswordDigest(kDemoPassword).value();
  account.type = 2;
  account.max_connections = 32;
  account.expiry_date = date;
  account.bandwidth = 1024;
  return account;
}

}  // namespace halyard
