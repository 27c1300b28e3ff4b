#pragma once

#include <vector>

#include "control/probes/latency_probe.h"
#include "settings/server_entry.h"

namespace halyard {

// Where each server of the list is measured: its address and the port a login uses (the first).
std::vector<ProbeTarget> LatencyTargets(const std::vector<ServerEntry>& servers);

}  // namespace halyard
