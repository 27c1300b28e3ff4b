/*
 * Gives each kind of ServiceEvent a printable name by handing VisitEvent one lambda per kind.
 * EventRecorder::Kinds() is built from these names, so tests compare against their exact spelling,
 * and a new kind needs its own lambda here to get a name.
 */
#pragma once

#include <string_view>

#include "platform/service_event.h"

namespace halyard::test {

// The kind of `happened` by name, for readable expectations and failure messages.
inline std::string_view EventName(const ServiceEvent& happened) {
  // Refers only to string literals, so the returned view stays valid after the event is gone.
  std::string_view name;
  VisitEvent(
      happened, [&](const event::RunLogLine&) { name = "RunLogLine"; },
      [&](const event::AccountInfo&) { name = "AccountInfo"; },
      [&](const event::SessionLost&) { name = "SessionLost"; },
      [&](const event::ServerNotice&) { name = "ServerNotice"; },
      [&](const event::ErrorMessage&) { name = "ErrorMessage"; },
      [&](const event::LoginResult&) { name = "LoginResult"; },
      [&](const event::LoggedOut&) { name = "LoggedOut"; },
      [&](const event::ServerListMessage&) { name = "ServerListMessage"; },
      [&](const event::ServerListDate&) { name = "ServerListDate"; },
      [&](const event::ServerListStored&) { name = "ServerListStored"; },
      [&](const event::NetworkChanged&) { name = "NetworkChanged"; });
  return name;
}

}  // namespace halyard::test
