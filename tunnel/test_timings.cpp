#include "tunnel/test_timings.h"

#include <cstdlib>
#include <string_view>

#include "tunnel/timings.h"

namespace halyard {

void ApplyTestTimingsFromEnvironment() {
  const char* value = std::getenv("HALYARD_TEST_TIMINGS");
  if (value == nullptr || std::string_view(value) != "fast") return;
  Timings timings = CurrentTimings();
  timings.login_delay = milliseconds{100};
  timings.list_delay = milliseconds{100};
  timings.reconnect_period = milliseconds{1000};
  // The logout pauses longer than the exit waits, so a client that ended after the exit delay
  // alone would lose it: the tests see the logout only when the end waits for it.
  timings.logout_delay = milliseconds{400};
  timings.exit_delay = milliseconds{200};
  // Counted from one side's end, while up to the socket buffers' worth of data (megabytes on
  // loopback) may still be on its way through the service to the other side: a sanitizer
  // build on a loaded machine takes seconds for that.
  timings.half_close_wait = milliseconds{4000};
  timings.dead_path_limit = milliseconds{6000};
  timings.check_wait = milliseconds{1500};
  timings.network_settle = milliseconds{300};
  timings.resume_poll = milliseconds{500};
  SetTimings(timings);
}

}  // namespace halyard
