/*
 * Keeps three process-wide values in function-local statics, each built on first use, so start-up
 * code may call in any order. No lock guards them and the string getters return references to the
 * live value, so a setter must not run beside a reader.
 */
#include "settings/config_key.h"

#include <arpa/inet.h>

#include <utility>

namespace halyard {

namespace {

std::string& MutableConfigKey() {
  static std::string key = "lanternmix";
  return key;
}

std::uint32_t& MutableDefaultServerAddress() {
  static std::uint32_t address = htonl(INADDR_LOOPBACK);
  return address;
}

std::string& MutableServiceSiteUrl() {
  static std::string url;
  return url;
}

}  // namespace

const std::string& ConfigKey() { return MutableConfigKey(); }
void SetConfigKey(std::string key) { MutableConfigKey() = std::move(key); }

std::uint32_t DefaultServerAddress() { return MutableDefaultServerAddress(); }
void SetDefaultServerAddress(std::uint32_t address) { MutableDefaultServerAddress() = address; }

const std::string& ServiceSiteUrl() { return MutableServiceSiteUrl(); }
void SetServiceSiteUrl(std::string url) { MutableServiceSiteUrl() = std::move(url); }

}  // namespace halyard
