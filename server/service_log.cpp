/*
 * Turns each event into one line of key=value fields and writes it under mutex_, so lines from
 * different threads don't mix. The event methods take the lock and then call Write, which relies
 * on it being held; LimitHit first decides by a window per reason whether to write at all. Note
 * bypasses Write and puts out its text unquoted, so callers must pass foreign text through
 * LogField themselves.
 */
#include "server/service_log.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/net.h"

namespace halyard {

// For example, demo stays bare, a=b becomes "a=b", and empty text becomes a pair of quotes. A
// space forces quotes but isn't escaped, and bytes from 0x80 up pass unchanged, which keeps UTF-8
// readable.
std::string LogField(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\' || c == '=') plain = false;
  }
  if (plain) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      field += '\\';
      field += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Four characters such as \x0a, and the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      field += escaped;
    } else {
      field += c;
    }
  }
  return field + '"';
}

ServiceLog::ServiceLog(std::ostream& out, Now now) : out_(out), now_(std::move(now)) {}

void ServiceLog::Login(std::string_view account, std::uint32_t address) {
  std::lock_guard lock(mutex_);
  Write("login", account, address, {}, 0);
}

void ServiceLog::Logout(std::string_view account, std::uint32_t address, std::string_view reason) {
  std::lock_guard lock(mutex_);
  Write("logout", account, address, reason, 0);
}

void ServiceLog::Refusal(std::string_view account, std::uint32_t address, std::string_view reason) {
  std::lock_guard lock(mutex_);
  Write("refused", account, address, reason, 0);
}

void ServiceLog::LimitHit(std::string_view reason, std::uint32_t address,
                          std::string_view account) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  auto found = limits_.find(reason);
  if (found == limits_.end()) {
    found = limits_.emplace(std::string(reason), LimitWindow{now, 0, 0}).first;
  }
  LimitWindow& window = found->second;
  // A window starts with a hit, not on a fixed clock. left_out survives the restart on purpose:
  // with 20 hits in a window, 5 are written and 15 counted, and the first hit after 60 s reports
  // "(15 more not logged)".
  if (now - window.start >= kLimitInterval) {
    window.start = now;
    window.written = 0;
  }
  if (window.written >= kLimitLinesPerInterval) {
    ++window.left_out;
    return;
  }
  ++window.written;
  Write("limit", account, address, reason, std::exchange(window.left_out, 0));
}

void ServiceLog::Note(std::string_view text) {
  std::lock_guard lock(mutex_);
  out_ << text << std::endl;
}

void ServiceLog::Write(std::string_view event, std::string_view account, std::uint32_t address,
                       std::string_view reason, long left_out) {
  std::string line(event);
  if (!account.empty()) line += " account=" + LogField(account);
  line += " source=" + Ipv4ToText(address);
  if (!reason.empty()) line += " reason=" + LogField(reason);
  if (left_out > 0) line += " (" + std::to_string(left_out) + " more not logged)";
  out_ << line << std::endl;
}

ServiceLog& ServerLog() {
  static ServiceLog log(std::cerr);
  return log;
}

}  // namespace halyard
