#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/sessions/accounts_file.h"

namespace halyard {

// A store call that could not be carried out: the store is unreachable, or refused the
// statement. The caller treats the store as away until a later call works.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An account as the store keeps it: the accounts file's fields and whether it may log in.
struct StoreAccount {
  Account account;
  bool enabled = true;

  bool operator==(const StoreAccount&) const = default;
};

// Bytes one account moved through one server on one day ("YYYY-MM-DD").
struct UsageRow {
  std::string account;
  std::string day;
  std::uint64_t bytes_in = 0;  // from the client
  std::uint64_t bytes_out = 0;
};

// What the operator sends through one server to the whole fleet: a notice to every logged-in
// client (`account` empty), or the close notice for one account wherever it is logged in.
struct FleetMessage {
  std::int64_t id = 0;  // given by the store, rising
  std::string account;
  int reason = -1;  // the close notice's reason; -1: a notice with `text`
  std::string text;
};

struct UsageTotal {
  std::string account;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

// What a store holds for the service: the accounts, who is logged in where, the bytes moved
// and the time the timed accounts spent. One object is one connection to the store and is used
// by one thread at a time. Every call throws StoreError when the store cannot answer.
class Store {
 public:
  virtual ~Store() = default;

  virtual std::optional<StoreAccount> FindAccount(std::string_view name) = 0;
  virtual std::vector<StoreAccount> ListAccounts() = 0;
  // False when an account of that name exists already.
  virtual bool AddAccount(const StoreAccount& account) = 0;
  // False when no account has that name.
  virtual bool UpdateAccount(const StoreAccount& account) = 0;
  virtual bool RemoveAccount(std::string_view name) = 0;
  // Grows with every change to the accounts: a server that sees it move reads them again.
  virtual std::int64_t ChangeCount() = 0;
  // Where the backend announces account changes as they commit: starts listening and returns a
  // descriptor that turns readable when one arrives; -1 where the backend cannot (changes are
  // then found by polling ChangeCount()).
  virtual int ListenForChanges() { return -1; }
  // Takes what arrived on that descriptor.
  virtual void TakeChangeNotices() {}
  // Takes `seconds` from a timed account's remaining time, never below zero; returns the time
  // left, or nothing when no timed account has that name.
  virtual std::optional<std::uint32_t> ChargeSeconds(std::string_view name,
                                                     std::uint32_t seconds) = 0;

  // One login per account across the servers sharing the store. A server is known by its name
  // and the generation of its current run; its session rows count while its lease runs.
  // `now_ms` and the lease's end are milliseconds of the wall clock since 1970.

  // Renews the lease of `server`'s run `generation` until `until_ms`. A new generation drops
  // what the server's earlier runs held.
  virtual void RenewLease(std::string_view server, std::int64_t generation,
                          std::int64_t until_ms) = 0;
  // Claims `account` for the server's run: true when it is now held there (already held by
  // this run counts too); false when another live run holds it. Rows of runs whose lease ran out
  // are taken over.
  virtual bool ClaimSession(std::string_view account, std::string_view server,
                            std::int64_t generation, std::int64_t now_ms) = 0;
  virtual void ReleaseSession(std::string_view account, std::string_view server,
                              std::int64_t generation) = 0;

  // Stores a message for every server; the ones older than `keep_after_ms` go.
  virtual void PostFleetMessage(const FleetMessage& message, std::int64_t now_ms,
                                std::int64_t keep_after_ms) = 0;
  // The messages with an id above `after`, oldest first.
  virtual std::vector<FleetMessage> FleetMessagesAfter(std::int64_t after) = 0;
  virtual std::int64_t LastFleetMessage() = 0;

  // Adds the rows to the totals of `server`.
  virtual void AddUsage(std::string_view server, const std::vector<UsageRow>& rows) = 0;
  // Totals per account over the days from `first_day` on ("" for all), of one account when
  // `account` is not empty.
  virtual std::vector<UsageTotal> Usage(std::string_view account, std::string_view first_day) = 0;
};

}  // namespace halyard
