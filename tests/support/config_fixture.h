#pragma once

#include <string>

#include "settings/app_config.h"

namespace halyard::test {

inline const std::string kSecretDigest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // MD5("secret")

// A record every check accepts: account alice with a remembered password, server 1, the
// default ports on loopback.
inline AppConfig ValidAccountRecord() {
  AppConfig record;
  record.cur_server_id = 1;
  record.usr_name = "alice";
  record.usr_passwd = kSecretDigest;
  record.save_usr_passwd = 1;
  record.local_http_port = 8080;
  record.local_socks_port = 1080;
  record.local_ip = "127.0.0.1";
  return record;
}

}  // namespace halyard::test
