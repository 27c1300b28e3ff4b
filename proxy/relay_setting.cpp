/*
 * Builds a relay's setting from its connection's context and one snapshot of the timings, and sets
 * its socket options.
 */
#include "proxy/relay_setting.h"

#include "platform/net.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {
constexpr int kLingerSeconds = 3;
}

RelaySetting RelaySettingFor(const ConnectionContext& context) {
  const Timings timings = CurrentTimings();
  // Filled by position, so this order must follow RelaySetting's fields.
  return RelaySetting{
      context.target,          context.stop,          context.owner,           timings.relay_wait,
      timings.relay_send_wait, timings.between_reads, timings.half_close_wait, context.session,
      timings.session_end_poll};
}

bool SetRelaySocketOptions(int fd) {
  return SetNoDelay(fd, true) && SetReuseAddress(fd, true) && SetLinger(fd, true, kLingerSeconds);
}

}  // namespace halyard
