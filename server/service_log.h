#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace halyard {

// The service's operator log: one line per login, logout, refusal and limit hit, naming the
// account, the source address and the reason, for the journal (stderr). Lines look like
//   login account=demo source=203.0.113.7
//   refused account=demo source=203.0.113.7 reason="wrong password"
//   limit source=203.0.113.7 reason="connections before login per address"
// Texts that come from the network are quoted and their control bytes escaped, so a peer
// cannot forge a line. Limit hits come in floods: each limit (by its reason) writes at most a
// few lines per interval, and the next line it writes tells how many were left out.
// Thread-safe.
class ServiceLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr int kLimitLinesPerInterval = 5;
  static constexpr std::chrono::seconds kLimitInterval{60};

  explicit ServiceLog(std::ostream& out, Now now = Clock::now);

  // `address` is an IPv4 address in network order; `account` may be empty.
  void Login(std::string_view account, std::uint32_t address);
  void Logout(std::string_view account, std::uint32_t address, std::string_view reason);
  void Refusal(std::string_view account, std::uint32_t address, std::string_view reason);
  // Rate-limited per `reason`; `account` when the limit is one of an account's.
  void LimitHit(std::string_view reason, std::uint32_t address, std::string_view account = {});
  // Anything else the operator should see, said as one line (not rate-limited).
  void Note(std::string_view text);

 private:
  struct LimitWindow {
    Clock::time_point start;
    int written = 0;
    long left_out = 0;
  };

  void Write(std::string_view event, std::string_view account, std::uint32_t address,
             std::string_view reason, long left_out);

  std::mutex mutex_;
  std::ostream& out_;
  Now now_;
  std::map<std::string, LimitWindow, std::less<>> limits_;
};

// The log of this process, on stderr.
ServiceLog& ServerLog();

// `text` as a log field: bare when it is plain, else in double quotes with `"`, `\` and
// bytes below 0x20 or 0x7F escaped.
std::string LogField(std::string_view text);

}  // namespace halyard
