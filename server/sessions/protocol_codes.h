#pragma once

#include <cstddef>
#include <cstdint>

namespace halyard {

// The service's own values on the control connection; the record layouts are in
// tunnel/control_messages.h.

inline constexpr std::size_t kControlPacketLimit = 1024;  // largest payload a control peer takes

// Result byte of a refused login answer.
enum LoginRefusal : std::uint8_t {
  kRefusedUnknownAccount = 3,
  kRefusedWrongPassword = 4,
  kRefusedExpired = 5,
  kRefusedAlreadyLoggedIn = 6,
  kRefusedDisabled = 20,   // the operator turned the account off
  kRefusedStoreAway = 32,  // the accounts store cannot be reached: maintenance
};

// What the operator's log says for a refused login's result byte.
inline const char* RefusalText(std::uint8_t result, bool locked_out) {
  if (locked_out) return "address locked out after wrong passwords";
  switch (result) {
    case kRefusedUnknownAccount:
      return "unknown account";
    case kRefusedWrongPassword:
      return "wrong password";
    case kRefusedExpired:
      return "time used up or expired";
    case kRefusedAlreadyLoggedIn:
      return "already logged in";
    case kRefusedDisabled:
      return "account disabled";
    case kRefusedStoreAway:
      return "accounts store unreachable";
    default:
      return "client must upgrade";
  }
}

// Close notice reasons: a timed account whose time ran out; an account whose data changed
// or was turned off while its session ran; an account that was removed.
inline constexpr std::uint8_t kReasonTimeUsedUp = 1;
inline constexpr std::uint8_t kReasonAccountChanged = 3;
inline constexpr std::uint8_t kReasonAccountRemoved = 4;
inline constexpr std::uint8_t kReasonClosedByServer = 6;  // another server took the account

// The notice type the service sends.
inline constexpr std::uint8_t kNoticeType = 3;

}  // namespace halyard
