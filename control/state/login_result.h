#pragma once

#include "tunnel/session_client.h"

namespace halyard {

// A login result that leaves the session logged in: accepted, with or without the advice to
// update the client.
inline bool IsLoggedIn(unsigned char login_result) {
  return login_result == kLoginOk || login_result == kLoginNewerVersion;
}

}  // namespace halyard
