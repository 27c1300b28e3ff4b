/*
 * Converts the password to GBK before hashing it, and passes a failed conversion on as nothing.
 */
#include "settings/password_digest.h"

#include "platform/code_page.h"
#include "settings/md5_digest.h"

namespace halyard {

std::optional<std::string> PasswordDigest(std::string_view password) {
  const std::optional<std::string> gbk = Utf8ToGbk(password);
  if (!gbk) return std::nullopt;
  return Md5Digest::Hex(*gbk);
}

}  // namespace halyard
