#pragma once

#include <string>
#include <string_view>

namespace halyard {

// The stored form of the password digest: "v1:" and the URL-safe base64 (no padding) of a
// random nonce and the digest sealed with libsodium's secretbox under the current user's
// data-protection key. One word of printable characters, 99 of them for a 32-byte digest.
// Empty when `digest` is empty or the key cannot be had.
std::string ProtectPassword(std::string_view digest);

// The digest back from its stored form. A clear digest (exactly 32 hexadecimal characters) is
// taken as it is. Empty when the value cannot be turned back: not this form, damaged, or
// sealed under another key.
std::string UnprotectPassword(std::string_view stored);

// True for exactly 32 hexadecimal characters.
bool IsClearDigest(std::string_view text);

}  // namespace halyard
