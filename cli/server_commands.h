#pragma once

#include <cstdint>
#include <string>

#include "control/client_startup.h"

namespace halyard {

// The server page of the settings and the list server. Each returns the exit status.

// Prints the list in server.dat, the chosen server marked with "*"; with `ping`, each server's
// latency too.
int ListServers(const ClientFiles& files, bool ping = false);
// One download of the list from the list server config.ini names; kExitDone only when a new
// list was stored. With `ping` the stored list is printed with the latencies.
int RefreshServers(const ClientFiles& files, bool ping = false);
// Chooses the server `id` of the list and saves the settings.
int ChooseServer(const ClientFiles& files, std::uint16_t id);
// Points config.ini at another list server (the address and port a fresh file names are the
// built-in ones).
int SetListServer(const ClientFiles& files, const std::string& address, std::uint16_t port);

}  // namespace halyard
