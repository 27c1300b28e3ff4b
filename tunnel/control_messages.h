#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tunnel/envelope.h"

namespace halyard {

// Payloads of the session's control connection (command 4). Numbers are big-endian.

// The 46-byte status record: the server's handshake, login and heartbeat answers, and the
// client's acknowledgements.
struct StatusRecord {
  static constexpr std::size_t kSize = 46;
  static constexpr std::size_t kExpiryDateSize = 10;

  enum Kind : std::uint8_t {
    kHandshake = 0,
    kLoginAnswer = 1,
    kCloseAcknowledge = 2,
    kNoticeAcknowledge = 3,
    kHeartbeatAnswer = 4,
  };
  enum Verdict : std::uint8_t { kVersionCurrent = 1, kMustUpgrade = 2, kNewerExists = 3 };
  enum Result : std::uint8_t { kAccepted = 0, kUpgradeAnswer = 1 };

  std::uint8_t kind = 0;
  std::uint8_t version_verdict = 0;
  std::uint8_t result = 0;
  std::uint8_t account_type = 0;
  std::uint16_t max_connections = 0;
  std::uint32_t remaining_seconds = 0;
  std::array<std::uint8_t, kExpiryDateSize> expiry_date{};  // text up to its first zero byte
  std::uint32_t bandwidth = 0;                              // kb per connection
  SessionId session_id{};
  SessionCookie session_cookie{};

  static StatusRecord Decode(const std::uint8_t* bytes);  // reads kSize bytes
  std::array<std::uint8_t, kSize> Encode() const;         // bytes 4 and 5 are zero
  std::string ExpiryDateText() const;
};

// The 2-byte command: heartbeat request {4, 0}, server close notice {2, reason}, logout {2, 7}.
struct ShortCommand {
  static constexpr std::size_t kSize = 2;
  enum Type : std::uint8_t { kClose = 2, kHeartbeat = 4 };
  static constexpr std::uint8_t kLogoutValue = 7;

  std::uint8_t type = 0;
  std::uint8_t value = 0;

  std::array<std::uint8_t, kSize> Encode() const { return {type, value}; }
};

// The 513-byte server notice: a type byte (3 and 5 are shown) and 512 bytes of UTF-8 text.
struct NoticeRecord {
  static constexpr std::size_t kSize = 513;
  static constexpr std::size_t kTextSize = 512;

  static bool IsShown(std::uint8_t type) { return type == 3 || type == 5; }
  // The text field up to its first zero byte or the end of the field.
  static std::string_view Text(const std::uint8_t* record);
};

// The 73-byte login request.
struct LoginRequest {
  static constexpr std::size_t kSize = 73;
  static constexpr std::size_t kNameOffset = 1;
  static constexpr std::size_t kNameSize = 32;
  static constexpr std::size_t kPasswordOffset = 33;
  static constexpr std::size_t kPasswordSize = 32;
  static constexpr std::size_t kAddressOffset = 65;
  static constexpr std::size_t kVersionOffset = 69;
  static constexpr std::uint8_t kTag = 1;

  // `user_name` in the system code page goes out as UTF-8 (an empty field when it does not fit
  // in 32 bytes with its terminator); the first 32 bytes of the password digest follow, then
  // the local address (network order) and the client version.
  static std::array<std::uint8_t, kSize> Build(const std::string& user_name,
                                               std::string_view password_md5,
                                               std::uint32_t local_address);
};

}  // namespace halyard
