/*
 * Seals a password digest for storage with libsodium's secret box and opens it again, under a key
 * loaded afresh for each call. The stored text is a form prefix followed by base64 of the nonce,
 * the authentication tag and the encrypted digest. Both directions report failure as an empty
 * string, and a bare 32-digit digest is accepted on reading as it stands.
 */
#include "settings/protected_password.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "platform/data_protection_key.h"

namespace halyard {

namespace {

constexpr std::string_view kFormPrefix = "v1:";
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// Stored texts longer than this are not ours; it keeps decoding bounded.
constexpr std::size_t kMaxSealedSize = 1024;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Holds the key only as long as one call needs it.
class ScopedKey {
 public:
  ScopedKey() : key_(LoadDataProtectionKey()) {}
  ~ScopedKey() {
    // A plain fill before destruction could be optimized away; sodium_memzero is not.
    if (key_) sodium_memzero(key_->data(), key_->size());
  }
  // A copy would be a second place holding the key.
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  explicit operator bool() const { return key_.has_value(); }
  // Valid only after the bool test has succeeded.
  const unsigned char* data() const { return key_->data(); }

 private:
  std::optional<DataProtectionKeyBytes> key_;
};

}  // namespace

bool IsClearDigest(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), IsHexDigit);
}

std::string ProtectPassword(std::string_view digest) {
  if (digest.empty() || digest.size() > kMaxSealedSize) return {};
  const ScopedKey key;
  if (!key) return {};

  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    digest.size());
  unsigned char* nonce = sealed.data();
  // A new random nonce for every call, so sealing the same digest twice gives different texts; it
  // is stored in front because opening needs it.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(digest.data()), digest.size(), nonce,
                        key.data());

  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), kBase64Variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kBase64Variant);
  // The encoded length includes a terminator, which is cut off here.
  text.resize(text.find('\0'));
  return std::string(kFormPrefix) + text;
}

std::string UnprotectPassword(std::string_view stored) {
  // The prefix contains characters that are not hexadecimal digits, so a sealed text cannot be
  // taken for a clear digest.
  if (IsClearDigest(stored)) return std::string(stored);
  if (!stored.starts_with(kFormPrefix)) return {};
  const std::string_view encoded = stored.substr(kFormPrefix.size());
  // The largest sealed digest, 1024 bytes plus 40 of nonce and tag, encodes to 1419 characters,
  // well under this bound.
  if (encoded.empty() || encoded.size() > kMaxSealedSize * 2) return {};

  std::vector<unsigned char> sealed(encoded.size());
  std::size_t sealed_size = 0;
  const char* end = nullptr;
  // The whole text must decode, and to more than nonce and tag together, so the size subtractions
  // below cannot wrap.
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &sealed_size, &end, kBase64Variant) != 0 ||
      end != encoded.data() + encoded.size() ||
      sealed_size <= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  const ScopedKey key;
  if (!key) return {};

  const unsigned char* nonce = sealed.data();
  const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t box_size = sealed_size - crypto_secretbox_NONCEBYTES;
  std::string digest(box_size - crypto_secretbox_MACBYTES, '\0');
  // Fails when the key differs or the stored bytes have changed.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(digest.data()), box, box_size,
                                 nonce, key.data()) != 0) {
    return {};
  }
  return digest;
}

}  // namespace halyard
