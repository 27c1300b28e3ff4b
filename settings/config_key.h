#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// Built-in settings. Each is set, if at all, once at start-up before the configuration is
// first read, and only read afterwards.

// Key string of the encrypted config.ini values and of server.dat; its first 8 bytes are the
// DES key. Default "lanternmix".
const std::string& ConfigKey();
void SetConfigKey(std::string key);

// Address (network byte order) of the list server written into a fresh config.ini. The
// default, 127.0.0.1, is one whose encrypted text survives the file's line format under the
// default key.
std::uint32_t DefaultServerAddress();
void SetDefaultServerAddress(std::uint32_t address);

// The service's web site, opened by the about page, the login dialog and the settings dialog;
// empty (no link shown) until the provider's halyard.ini gives it (kSiteUrlKey).
const std::string& ServiceSiteUrl();
void SetServiceSiteUrl(std::string url);

}  // namespace halyard
