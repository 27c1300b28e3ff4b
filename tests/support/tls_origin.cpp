/*
 * Builds a throwaway HTTPS server in its constructor: certificate, body file, free port, server
 * process, then a wait until connects succeed. Each step needs the one before, and started_ is set
 * at the end.
 */
#include "support/tls_origin.h"

#include <chrono>
#include <thread>
#include <vector>

#include "support/body_pattern.h"
#include "support/loopback.h"

namespace halyard::test {

using namespace std::chrono_literals;

TlsOrigin::TlsOrigin(const std::string& name, int variant, std::uint64_t size) {
  // -nodes leaves the key without a passphrase, so the server can start unattended.
  const CommandResult made =
      RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                  folder_.File("key.pem"), "-out", folder_.File("cert.pem")},
                 60s);
  if (made.exit_code != 0) {
    error_ = "openssl req: " + made.err;
    return;
  }
  if (!BodyPattern::Get().WriteFile(folder_.File(name), variant, size)) return;
  port_ = FreeLoopbackPort();
  // -WWW serves files relative to the working directory, hence the folder as the last argument.
  server_.emplace(
      std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept",
                               "127.0.0.1:" + std::to_string(port_), "-cert",
                               folder_.File("cert.pem"), "-key", folder_.File("key.pem"), "-WWW"},
      folder_.path().string());
  // Answers once a connection to the port is taken.
  for (int attempt = 0; attempt < 100 && server_->Running(); ++attempt) {
    if (ConnectLoopback(port_)) {
      started_ = true;
      return;
    }
    // 100 attempts at 50 ms give about 5 s; a server that exits ends the wait sooner.
    std::this_thread::sleep_for(50ms);
  }
  error_ = "openssl s_server did not start on port " + std::to_string(port_);
}

}  // namespace halyard::test
