#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// The password as the service knows it: the MD5 of the password's GBK bytes, as 32 lowercase
// hexadecimal characters (the service's other clients digest GBK bytes too, so a non-ASCII
// password gives the same digest everywhere). Nothing when GBK cannot hold a character of the
// UTF-8 `password`.
std::optional<std::string> PasswordDigest(std::string_view password);

}  // namespace halyard
