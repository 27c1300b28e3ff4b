#pragma once

// A PostgreSQL server of the test program's own: made with initdb in a temporary folder,
// listening on a Unix socket in that folder only (no TCP), stopped and removed when the
// program ends. Never the machine's own cluster. Under root (as CI runs) it runs as the
// package's `postgres` user, since PostgreSQL refuses to run as root.

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace halyard::test {

class PostgresqlServer {
 public:
  // The program's one server, started at the first call; null when PostgreSQL is not
  // installed or would not start (error() of the attempt via StartError()).
  static PostgresqlServer* Shared();
  static const std::string& StartError();

  ~PostgresqlServer();
  PostgresqlServer(const PostgresqlServer&) = delete;
  PostgresqlServer& operator=(const PostgresqlServer&) = delete;

  // A fresh, empty database; its libpq connection string, empty when it could not be made.
  std::string NewDatabase();
  const std::string& socket_folder() const { return socket_folder_; }

  // Stops and starts the server again (the data stay): an outage for the tests.
  bool Stop();
  bool Start();

 private:
  PostgresqlServer() = default;
  bool Make(std::string& error);
  // Runs a program of PostgreSQL's, as its user under root; its output on failure.
  bool RunTool(const std::string& tool, std::vector<std::string> arguments, std::string& output);

  TempFolder folder_;
  std::string bin_;
  std::string data_;
  std::string socket_folder_;
  int next_database_ = 0;
  bool running_ = false;
};

}  // namespace halyard::test
