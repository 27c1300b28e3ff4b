#pragma once

namespace halyard {

// For the whole-program tests of both client programs only: HALYARD_TEST_TIMINGS=fast shortens
// the pauses a test would otherwise sit through (the pause before a login, a logout and a list
// download, the reconnection period and the exit delay) and the time a silently dead path takes to
// notice. Without it every timing keeps its normal length.
void ApplyTestTimingsFromEnvironment();

}  // namespace halyard
