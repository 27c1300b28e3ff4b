#pragma once

#include "control/client_startup.h"

namespace halyard {

// `halyard-cli env`: prints the shell lines that point programs at the folder's proxy ports,
// for `eval "$(halyard-cli env)"`. Problems go to standard error, so nothing but the exports
// is evaluated. Returns the exit status.
int PrintProxyExports(const ClientFiles& files);

}  // namespace halyard
