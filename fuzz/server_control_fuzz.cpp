// Arbitrary client bytes into the server's side of a control connection, over a socket pair:
// no crash, no hang, and a finished connection leaves no session behind.

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "platform/net.h"
#include "platform/socket.h"
#include "server/sessions/account_book.h"
#include "server/sessions/accounts_file.h"
#include "server/sessions/control_port.h"
#include "server/sessions/session_table.h"

namespace {

using namespace std::chrono_literals;

struct Service {
  halyard::AccountBook accounts;
  halyard::SessionTable sessions;
  // No login guard (its delays would only slow the fuzzing down) and no log.
  halyard::ControlContext context{accounts, sessions, {}, nullptr, nullptr};

  Service() {
    if (sodium_init() < 0) __builtin_trap();
    halyard::Account timed = halyard::DemoAccount();
    timed.name = "clock";
    timed.type = 0;
    timed.remaining_seconds = 1'000'000;
    accounts.Reset({halyard::DemoAccount(), timed});
    context.settings.timings.idle = 1s;
    context.settings.timings.between_reads = 100ms;
    context.settings.timings.send_wait = 1s;
    context.settings.timings.close_grace = 100ms;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  halyard::Socket client(pair[1]);
  asio::io_context io;
  asio::ip::tcp::socket server(io);
  asio::error_code error;
  server.assign(asio::ip::tcp::v4(), pair[0], error);
  if (error) {
    ::close(pair[0]);
    return 0;
  }

  // The whole input fits the pair's buffer; its end is the client's close.
  if (halyard::SendAll(client.fd(), data, size) != static_cast<long>(size)) return 0;
  ::shutdown(client.fd(), SHUT_WR);
  halyard::ControlPortServices services{service.context, nullptr};
  asio::co_spawn(io,
                 halyard::ServeControlPort(
                     services, std::move(server),
                     halyard::AcceptedConnection{0, std::chrono::steady_clock::now(), {}, {}}),
                 asio::detached);
  io.run();
  if (!service.sessions.List().empty()) __builtin_trap();
  return 0;
}
