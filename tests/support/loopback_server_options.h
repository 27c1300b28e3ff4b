#pragma once

// Options for the reference service run inside a test: control and list port picked by the
// system, accounts read from `accounts_file`. Header-only: only the programs that link
// halyard_server_lib include it (see server/CMakeLists.txt).

#include <string>

#include "server/server_options.h"

namespace halyard::test {

inline ServerOptions LoopbackServerOptions(const std::string& accounts_file) {
  ServerOptions options;
  options.control_port = 0;
  options.list_port = 0;
  options.accounts_file = accounts_file;
  return options;
}

}  // namespace halyard::test
