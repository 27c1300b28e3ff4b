#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/relays/relay_settings.h"
#include "server/server_limits.h"
#include "server/server_timings.h"
#include "server/sessions/login_guard.h"
#include "server/store/usage_recorder.h"
#include "settings/config_key.h"
#include "tunnel/control_messages.h"

namespace halyard {

inline constexpr std::uint16_t kDefaultControlPort = 18443;
inline constexpr std::uint16_t kDefaultListPort = 18444;

// What a ReferenceServer serves. The defaults are the built-in demo: the account "demo" and a
// one-server list on loopback.
struct ServerOptions {
  std::uint32_t control_address = htonl(INADDR_LOOPBACK);  // network order
  std::uint16_t control_port = kDefaultControlPort;        // 0: a port the system picks
  std::uint32_t list_address = htonl(INADDR_LOOPBACK);
  std::uint16_t list_port = kDefaultListPort;
  std::string accounts_file;        // empty: the demo account (or the store's accounts)
  std::string store;                // "sqlite:PATH" or "postgresql:CONNECTION"; empty: no store
  std::string store_password_file;  // PostgreSQL's password (empty: PGPASSFILE or none)
  // How often the store is asked whether its accounts changed.
  std::chrono::milliseconds store_poll{1000};
  // This server's name among those sharing the store; empty: the host's name and the
  // configured control port.
  std::string server_name;
  // How long the store counts this server's sessions without hearing from it (renewed every
  // third of it): a server that died frees its accounts this long after.
  std::chrono::milliseconds lease{15'000};
  // Connections (each with its thread) that answer the logins from a PostgreSQL store.
  std::size_t store_threads = 4;
  UsageSettings usage;           // how the relays' bytes are written to the store
  std::string server_list_file;  // empty: one record naming the control port
  std::string config_key = ConfigKey();
  std::uint8_t version_verdict = StatusRecord::kVersionCurrent;  // 1, 2 or 3
  std::string admin_socket;                                      // empty: no admin socket
  // Relays may reach the server's own loopback and private ranges: for tests, demos and
  // benchmarks on one machine. Off, a deployed server is no way into its network.
  bool allow_private = false;
  ServerTimings timings;
  RelayTimings relay_timings;
  LoginGuardSettings login_guard;  // wrong passwords per source address
  ServerLimits limits;
  // Threads that serve the connections (each an event loop); 0: one per processor core.
  std::size_t io_threads = 0;
};

}  // namespace halyard
