/*
 * Converts the control connection's fixed-size records between raw bytes and structs. Decode and
 * Encode share one set of offsets, so a layout change has to be made in both. The readers take
 * bare pointers and check no length: the caller must have a complete record in hand. Text fields
 * end at their first zero byte or at the end of the field.
 */
#include "tunnel/control_messages.h"

#include <algorithm>
#include <cstring>

#include "tunnel/client_version.h"
#include "tunnel/text_helpers.h"

namespace halyard {

namespace {

std::uint16_t Read16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t Read32(const std::uint8_t* bytes) {
  // Each byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
  // would run into the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void Write16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value);
}

void Write32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Field offsets of the status record.
constexpr std::size_t kMaxConnectionsAt = 6;
constexpr std::size_t kRemainingAt = 8;
constexpr std::size_t kExpiryAt = 12;
constexpr std::size_t kBandwidthAt = 22;
constexpr std::size_t kSessionIdAt = 26;
// The cookie is the last field: 30 + 16 bytes end exactly at the record's 46.
constexpr std::size_t kSessionCookieAt = 30;

}  // namespace

// Bytes 4 and 5 are skipped, so decoding and encoding again sets them to zero.
StatusRecord StatusRecord::Decode(const std::uint8_t* bytes) {
  StatusRecord record;
  record.kind = bytes[0];
  record.version_verdict = bytes[1];
  record.result = bytes[2];
  record.account_type = bytes[3];
  record.max_connections = Read16(bytes + kMaxConnectionsAt);
  record.remaining_seconds = Read32(bytes + kRemainingAt);
  std::memcpy(record.expiry_date.data(), bytes + kExpiryAt, kExpiryDateSize);
  record.bandwidth = Read32(bytes + kBandwidthAt);
  std::memcpy(record.session_id.data(), bytes + kSessionIdAt, record.session_id.size());
  std::memcpy(record.session_cookie.data(), bytes + kSessionCookieAt, record.session_cookie.size());
  return record;
}

std::array<std::uint8_t, StatusRecord::kSize> StatusRecord::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  bytes[0] = kind;
  bytes[1] = version_verdict;
  bytes[2] = result;
  bytes[3] = account_type;
  Write16(bytes.data() + kMaxConnectionsAt, max_connections);
  Write32(bytes.data() + kRemainingAt, remaining_seconds);
  std::memcpy(bytes.data() + kExpiryAt, expiry_date.data(), kExpiryDateSize);
  Write32(bytes.data() + kBandwidthAt, bandwidth);
  std::memcpy(bytes.data() + kSessionIdAt, session_id.data(), session_id.size());
  std::memcpy(bytes.data() + kSessionCookieAt, session_cookie.data(), session_cookie.size());
  return bytes;
}

std::string StatusRecord::ExpiryDateText() const {
  const auto* text = reinterpret_cast<const char*>(expiry_date.data());
  // A ten-character date such as 2026-12-31 fills the field and leaves no terminator, so the
  // length has to be bounded.
  return std::string(text, ::strnlen(text, kExpiryDateSize));
}

// The view points into `record`, past the type byte, and is valid only as long as that buffer is.
std::string_view NoticeRecord::Text(const std::uint8_t* record) {
  const auto* text = reinterpret_cast<const char*>(record + 1);
  return std::string_view(text, ::strnlen(text, kTextSize));
}

std::array<std::uint8_t, LoginRequest::kSize> LoginRequest::Build(const std::string& user_name,
                                                                  std::string_view password_md5,
                                                                  std::uint32_t local_address) {
  // Starting from zeros pads a short name or digest.
  std::array<std::uint8_t, kSize> request{};
  request[0] = kTag;
  auto* name = reinterpret_cast<char*>(request.data() + kNameOffset);
  if (!CopyValidUtf8(user_name.c_str(), name, kNameSize)) {
    std::fill_n(name, kNameSize, '\0');  // never send a half-converted name
  }
  // The digest need not be zero-terminated; a longer one is cut at 32 bytes.
  std::memcpy(request.data() + kPasswordOffset, password_md5.data(),
              std::min(password_md5.size(), kPasswordSize));
  // Copied without swapping, because the address is already in network order.
  std::memcpy(request.data() + kAddressOffset, &local_address, sizeof(local_address));
  std::copy(ClientVersion.begin(), ClientVersion.end(), request.begin() + kVersionOffset);
  return request;
}

}  // namespace halyard
