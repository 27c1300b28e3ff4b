/*
 * Converts between raw control payloads and the service's own values by fixed sizes and offsets.
 */
#include "server/sessions/control_records.h"

#include <algorithm>
#include <cstring>

#include "server/sessions/protocol_codes.h"

namespace halyard {

std::optional<ReceivedLogin> ParseLoginRequest(const std::uint8_t* payload, std::size_t size) {
  // The size is tested first, so the tag byte of an empty payload is not read.
  if (size != LoginRequest::kSize || payload[0] != LoginRequest::kTag) return std::nullopt;
  ReceivedLogin login;
  const char* name = reinterpret_cast<const char*>(payload + LoginRequest::kNameOffset);
  // A name that fills the field without a zero byte is read in full and no further.
  login.name.assign(name, ::strnlen(name, LoginRequest::kNameSize));
  login.password_md5.assign(reinterpret_cast<const char*>(payload + LoginRequest::kPasswordOffset),
                            LoginRequest::kPasswordSize);
  return login;
}

StatusRecordBytes SimpleStatus(std::uint8_t kind, std::uint8_t result) {
  StatusRecord record;
  record.kind = kind;
  record.result = result;
  return record.Encode();
}

bool IsValidNoticeText(std::string_view text) {
  // Notices are zero-filled behind the text, so a zero inside it could not be told from its end.
  return text.size() <= NoticeRecord::kTextSize && text.find('\0') == std::string_view::npos;
}

std::array<std::uint8_t, NoticeRecord::kSize> BuildNotice(std::string_view text) {
  std::array<std::uint8_t, NoticeRecord::kSize> record{};
  record[0] = kNoticeType;
  // Starts behind the type byte; the minimum keeps the copy inside the record.
  std::memcpy(record.data() + 1, text.data(), std::min(text.size(), NoticeRecord::kTextSize));
  return record;
}

}  // namespace halyard
