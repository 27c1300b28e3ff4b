#pragma once

namespace halyard {

// Drops a call's result on purpose, where failing changes nothing for the caller (a wake-up
// byte, a message on a closing path). With _FORTIFY_SOURCE, glibc declares read, write, fread,
// chown and more warn_unused_result, which a cast to void does not silence in gcc; passing the
// result here does.
template <typename T>
constexpr void IgnoreResult(const T& /*result*/) {}

}  // namespace halyard
