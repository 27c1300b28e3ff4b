#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace halyard::test {

// An HTTPS origin: openssl s_server serving the files of a temp folder, with a certificate
// for "localhost" made for the run (cert.pem, for the client's trust).
class TlsOrigin {
 public:
  // Makes the certificate and a file `name` holding body `variant` of `size` bytes (see
  // body_pattern.h), then starts the server; started() tells whether it answers.
  TlsOrigin(const std::string& name, int variant, std::uint64_t size);

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string CertFile() const { return folder_.File("cert.pem"); }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  TempFolder folder_;
  std::uint16_t port_ = 0;
  std::optional<BackgroundProcess> server_;
  bool started_ = false;
  std::string error_;
};

}  // namespace halyard::test
