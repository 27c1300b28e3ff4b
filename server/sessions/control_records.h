#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/control_messages.h"

namespace halyard {

// The control payloads the way the service reads and writes them.

using StatusRecordBytes = std::array<std::uint8_t, StatusRecord::kSize>;

// A client's login request as the service sees it.
struct ReceivedLogin {
  std::string name;          // up to the first zero byte of the 32-byte field
  std::string password_md5;  // the 32 bytes of the field as they came
};

// Nothing when the payload is not a 73-byte login request with tag 1.
std::optional<ReceivedLogin> ParseLoginRequest(const std::uint8_t* payload, std::size_t size);

// A record with only `kind` and `result` set: the handshake and heartbeat answers.
StatusRecordBytes SimpleStatus(std::uint8_t kind, std::uint8_t result);

// A notice of type 3 carrying `text`, zero-filled behind it. The text must pass
// IsValidNoticeText: UTF-8 of at most 512 bytes without a zero byte.
std::array<std::uint8_t, NoticeRecord::kSize> BuildNotice(std::string_view text);
bool IsValidNoticeText(std::string_view text);

}  // namespace halyard
