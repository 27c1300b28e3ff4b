// Must not compile: a visit of a ServiceEvent without a handler for LoggedOut. The ctest
// `unhandled_event_fails_to_compile` builds it and expects the visit's own complaint.
#include "platform/service_event.h"

namespace halyard {

void HandleAllButLoggedOut(const ServiceEvent& happened) {
  VisitEvent(
      happened, [](const event::LoginResult&) {},
      Ignore<event::RunLogLine, event::AccountInfo, event::SessionLost, event::ServerNotice,
             event::ErrorMessage, event::ServerListMessage, event::ServerListDate,
             event::ServerListStored, event::NetworkChanged>{});
}

}  // namespace halyard
