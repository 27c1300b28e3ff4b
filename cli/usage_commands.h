#pragma once

#include "control/client_startup.h"

namespace halyard {

enum class UsageSpan { kDays, kMonths };

// Prints the folder's usage history: the last 30 days or the months of this year, each with
// bytes up and down through the tunnel and direct, and a total line; with `sites`, the largest
// sites of that span instead. It reads the file whether a client runs or not. The result is
// the exit status.
int PrintUsage(const ClientFiles& files, UsageSpan span, bool sites);

}  // namespace halyard
