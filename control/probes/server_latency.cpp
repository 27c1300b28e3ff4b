/*
 * Builds one probe target per server, in list order, so a report's index also finds its server.
 */
#include "control/probes/server_latency.h"

namespace halyard {

std::vector<ProbeTarget> LatencyTargets(const std::vector<ServerEntry>& servers) {
  std::vector<ProbeTarget> targets;
  targets.reserve(servers.size());
  for (const ServerEntry& server : servers) targets.push_back({server.ip, server.ports[0]});
  return targets;
}

}  // namespace halyard
