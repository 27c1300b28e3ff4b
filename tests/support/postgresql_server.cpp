/*
 * Runs a private PostgreSQL cluster through its own command line tools. Shared makes the single
 * instance, and Make finds the tools, hands over the folder, runs initdb and then Start. RunTool
 * carries every later command, so the switch to the postgres user under root sits in one place.
 * running_ records whether a server is up and decides if the destructor has to stop one.
 */
#include "support/postgresql_server.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/child_process.h"

namespace halyard::test {

namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "halyard";
constexpr auto kToolLimit = 120s;

// A function-local static, first used while Shared builds its instance. It outlives a failed
// attempt, whose server object is already gone when StartError is read.
std::string& LastStartError() {
  static std::string error;
  return error;
}

// Gives the folder, and what is in it, to the `postgres` user when running as root.
bool GiveToPostgres(const std::filesystem::path& folder, std::string& error) {
  if (::geteuid() != 0) return true;
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr) {
    error = "running as root and there is no postgres user";
    return false;
  }
  if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
    error = "cannot give " + folder.string() + " to postgres";
    return false;
  }
  return true;
}

}  // namespace

// The initializer runs once, even with several threads calling. A failed start is remembered too:
// later calls return null without trying again.
PostgresqlServer* PostgresqlServer::Shared() {
  static std::unique_ptr<PostgresqlServer> shared = [] {
    std::unique_ptr<PostgresqlServer> server(new PostgresqlServer());
    if (!server->Make(LastStartError())) server.reset();
    return server;
  }();
  return shared.get();
}

const std::string& PostgresqlServer::StartError() { return LastStartError(); }

// Under root the command becomes `runuser -u postgres -- <bin_>/initdb ...`. Output is filled on
// success as well, stdout first and then stderr, and a timeout counts as failure whatever the exit
// code.
bool PostgresqlServer::RunTool(const std::string& tool, std::vector<std::string> arguments,
                               std::string& output) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"runuser", "-u", "postgres", "--"};
  argv.push_back(bin_ + "/" + tool);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandResult result = RunCommand(argv, kToolLimit, folder_.path().string());
  output = result.out + result.err;
  return !result.timed_out && result.exit_code == 0;
}

bool PostgresqlServer::Make(std::string& error) {
  CommandResult config = RunCommand({"pg_config", "--bindir"}, kToolLimit);
  if (config.exit_code != 0 || config.out.empty()) {
    error = "pg_config not found: is PostgreSQL installed?";
    return false;
  }
  // Cuts the line end: "/opt/pg/bin\n" becomes "/opt/pg/bin", to which RunTool adds "/" and the
  // tool's name.
  bin_ = config.out.substr(0, config.out.find_first_of("\r\n"));
  // Must come before initdb, which under root runs as postgres and has to create the data folder
  // in here.
  if (folder_.path().empty() || !GiveToPostgres(folder_.path(), error)) return false;
  data_ = folder_.File("data");
  socket_folder_ = folder_.path().string();
  std::string output;
  if (!RunTool("initdb", {"-D", data_, "-U", kUser, "--auth=trust", "--no-sync", "-E", "UTF8"},
               output)) {
    error = "initdb failed: " + output;
    return false;
  }
  if (!Start()) {
    error = "pg_ctl start failed: " + ReadWholeFile(folder_.File("server.log"));
    return false;
  }
  return true;
}

bool PostgresqlServer::Start() {
  std::string output;
  // No TCP at all; the socket in the private folder; fsync off (a test's data need no crash
  // safety).
  running_ = RunTool("pg_ctl",
                     {"-D", data_, "-l", folder_.File("server.log"), "-w", "-o",
                      "-c listen_addresses='' -c unix_socket_directories='" + socket_folder_ +
                          "' -c fsync=off -c max_connections=200",
                      "start"},
                     output);
  return running_;
}

bool PostgresqlServer::Stop() {
  std::string output;
  const bool stopped = RunTool("pg_ctl", {"-D", data_, "-w", "-m", "fast", "stop"}, output);
  // After a failed stop the flag stays true, so the destructor still tries to shut the server
  // down.
  if (stopped) running_ = false;
  return stopped;
}

PostgresqlServer::~PostgresqlServer() {
  if (running_) {
    std::string output;
    // Immediate mode skips the clean shutdown, which is fine for data about to be thrown away.
    // This body runs before folder_ is destroyed, so the server ends while its files still exist.
    RunTool("pg_ctl", {"-D", data_, "-w", "-m", "immediate", "stop"}, output);
  }
}

// The counter moves on even when createdb fails, so no name is tried twice. The first call gives
// "case1", and the socket folder serves as host because libpq takes a path starting with a slash
// as a socket directory.
std::string PostgresqlServer::NewDatabase() {
  const std::string name = "case" + std::to_string(++next_database_);
  std::string output;
  if (!RunTool("createdb", {"-h", socket_folder_, "-U", kUser, name}, output)) return {};
  return "host=" + socket_folder_ + " dbname=" + name + " user=" + kUser;
}

}  // namespace halyard::test
