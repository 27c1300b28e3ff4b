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
  timings.half_close_wait = milliseconds{1500};
  timings.dead_path_limit = milliseconds{6000};
  timings.check_wait = milliseconds{1500};
  timings.network_settle = milliseconds{300};
  timings.resume_poll = milliseconds{500};
  SetTimings(timings);
}

}  // namespace halyard
