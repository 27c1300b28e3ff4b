// Logins per second and login time percentiles of halyard-server with many accounts: one server
// on SQLite, several servers on one PostgreSQL, or one server on an accounts file. Servers run
// in this process on loopback; clients log in and out from several threads, each login on a
// fresh connection (connect, hello, login answer), spread over the servers.
//
//   login_rate --backend sqlite|postgresql|file [--servers N] [--accounts N] [--logins N]
//              [--threads N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/reference_server.h"
#include "server/store/store_location.h"
#include "settings/password_digest.h"
#include "support/control_client.h"
#include "support/postgresql_server.h"
#include "support/temp_folder.h"
#include "tunnel/control_messages.h"

namespace {

using namespace halyard;
using Clock = std::chrono::steady_clock;

// `logins` is the total over all threads and servers, not a number for each.
struct Settings {
  std::string backend = "sqlite";
  int servers = 1;
  int accounts = 100'000;
  int logins = 20'000;
  int threads = 8;
};

std::string Name(int index) { return "user" + std::to_string(index); }

// Fills the store (or the file) with `count` accounts, each with the password "pw".
bool Populate(const Settings& settings, const std::string& store, const std::string& file) {
  // Computed once and written for every account, which keeps the digest's cost out of the filling
  // time.
  const std::string digest = PasswordDigest("pw").value();
  if (settings.backend == "file") {
    std::ofstream out(file);
    for (int i = 0; i < settings.accounts; ++i) {
      out << Name(i) << ' ' << digest << " 2 8 2099-12-31 1024\n";
    }
    return static_cast<bool>(out);
  }
  std::string error;
  std::optional<StoreLocation> location = ParseStoreLocation(store, error);
  if (!location) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Released on return, so this handle on the store is gone before Run starts the servers.
  std::unique_ptr<Store> opened = OpenStore(*location);
  for (int i = 0; i < settings.accounts; ++i) {
    StoreAccount account;
    account.account = {Name(i), digest, 2, 8, 0, "2099-12-31", 1024};
    opened->AddAccount(account);
  }
  return true;
}

int Run(const Settings& settings) {
  // Declared before the servers and so destroyed after them: their files stay in place until they
  // have stopped.
  test::TempFolder folder;
  // Stays empty for the file backend, and that is what later decides between `accounts_file` and
  // `store` in the server options.
  std::string store;
  if (settings.backend == "sqlite") store = "sqlite:" + folder.File("store.db");
  if (settings.backend == "postgresql") {
    test::PostgresqlServer* postgresql = test::PostgresqlServer::Shared();
    if (postgresql == nullptr) {
      std::fprintf(stderr, "no PostgreSQL: %s\n", test::PostgresqlServer::StartError().c_str());
      return 1;
    }
    store = "postgresql:" + postgresql->NewDatabase();
  }
  const std::string file = folder.File("accounts.txt");
  const auto fill_start = Clock::now();
  if (!Populate(settings, store, file)) return 1;
  std::printf("%d accounts in %.1f s\n", settings.accounts,
              std::chrono::duration<double>(Clock::now() - fill_start).count());

  std::vector<std::unique_ptr<ReferenceServer>> servers;
  for (int i = 0; i < settings.servers; ++i) {
    ServerOptions options;
    // Several servers in one process cannot share a fixed port, so none is given here, and the
    // clients ask ControlPort() for the real one.
    options.control_port = 0;
    options.list_port = 0;
    options.admin_socket.clear();
    options.io_threads = 1;
    // Servers on one store need to be told apart, so they are named bench0, bench1 and so on.
    options.server_name = "bench" + std::to_string(i);
    if (store.empty()) {
      options.accounts_file = file;
    } else {
      options.store = store;
    }
    servers.push_back(std::make_unique<ReferenceServer>());
    if (!servers.back()->Start(options)) {
      std::fprintf(stderr, "server: %s\n", servers.back()->error().c_str());
      return 1;
    }
  }

  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  // One list per client thread, created up front and never resized while they run, so a thread can
  // add its times without a lock.
  std::vector<std::vector<double>> times(static_cast<std::size_t>(settings.threads));
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < settings.threads; ++t) {
    clients.emplace_back([&, t] {
      // The shared counter gives each login number to one thread only. Faster threads take more of
      // them, and a thread stops at its first number past the end.
      for (int i = next++; i < settings.logins; i = next++) {
        // Accounts in turn, so one is not logged in twice at once.
        const std::string name = Name(i % settings.accounts);
        // Login numbers go round the servers: with 2 servers, number 5 goes to server 1 and number
        // 6 to server 0.
        ReferenceServer& server = *servers[static_cast<std::size_t>(i % settings.servers)];
        // Started before the client object is made, so that opening the connection is part of the
        // login time.
        const auto begun = Clock::now();
        test::ControlClient client(server.ControlPort());
        std::optional<StatusRecord> answer = client.LogIn(name, "pw");
        const auto ended = Clock::now();
        if (!answer || answer->result != StatusRecord::kAccepted) {
          // Failed logins are counted but leave no time behind, so the percentiles and the rate
          // describe accepted logins.
          ++failed;
          continue;
        }
        times[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(ended - begun).count());
        // Sent after `ended` was taken: logging out does not add to the login time, though it does
        // take up part of the total run.
        client.Send({ShortCommand::kClose, ShortCommand::kLogoutValue});
      }
    });
  }
  // The lists in `times` may be read only after this, as nothing else orders the threads' writes
  // before the reads below.
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& some : times) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) {
    // The index is cut to a whole number: of 50 sorted times, p50 takes index 25 and p99 takes 49
    // (from 49.5), the largest. The min keeps p = 1 within the list, and an empty list gives 0.
    return all.empty() ? 0.0
                       : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf("backend %s, %d server(s), %d accounts, %d client threads\n",
              settings.backend.c_str(), settings.servers, settings.accounts, settings.threads);
  std::printf("%zu logins in %.2f s: %.0f logins/s (%.0f per server), %d failed\n", all.size(),
              seconds, all.size() / seconds, all.size() / seconds / settings.servers,
              failed.load());
  std::printf("login time ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(0.50), percentile(0.99),
              all.empty() ? 0.0 : all.back());
  // A single failed login makes the exit status 1, so a script does not take the figures for a
  // full run.
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  // Options come in pairs of name and value, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--backend") {
      settings.backend = value;
    } else if (option == "--servers") {
      settings.servers = std::atoi(value.c_str());
    } else if (option == "--accounts") {
      settings.accounts = std::atoi(value.c_str());
    } else if (option == "--logins") {
      settings.logins = std::atoi(value.c_str());
    } else if (option == "--threads") {
      settings.threads = std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // Servers and accounts are used as divisors when logins are spread, so neither may be 0. atoi
  // turns text that is not a number into 0, which is refused here as well.
  if (settings.servers < 1 || settings.accounts < 1 || settings.threads < 1) return 2;
  return Run(settings);
}
