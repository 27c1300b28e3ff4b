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
};

// Close notice reason for a timed account whose time ran out.
inline constexpr std::uint8_t kReasonTimeUsedUp = 1;

// The notice type the service sends.
inline constexpr std::uint8_t kNoticeType = 3;

}  // namespace halyard
