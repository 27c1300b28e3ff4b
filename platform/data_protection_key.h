#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

using DataProtectionKeyBytes = std::array<std::uint8_t, 32>;

// The folder of the per-user key: $XDG_CONFIG_HOME/halyard, or $HOME/.config/halyard when
// XDG_CONFIG_HOME is unset or not absolute. Empty when neither variable gives a place.
std::string DataProtectionKeyFolder();

// The current user's 32-byte data-protection key, kept in <folder>/protect.key (mode 0600,
// folder 0700) and made from random bytes on first use. Nothing when the key cannot be made
// or read, or the file there is not a 32-byte regular file; such a file is never overwritten.
std::optional<DataProtectionKeyBytes> LoadDataProtectionKey();

// libsodium's one-time initialisation; safe to call from any thread, any number of times.
bool EnsureSodiumReady();

}  // namespace halyard
