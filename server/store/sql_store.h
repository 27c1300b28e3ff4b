#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace halyard {

// The store's operations written once in the SQL both backends speak; a backend gives the
// statements' execution and its transactions. Parameters are bound as $1, $2 ... and every
// value travels as text: no statement is ever built from input.
class SqlStore : public Store {
 public:
  std::optional<StoreAccount> FindAccount(std::string_view name) override;
  std::vector<StoreAccount> ListAccounts() override;
  bool AddAccount(const StoreAccount& account) override;
  bool UpdateAccount(const StoreAccount& account) override;
  bool RemoveAccount(std::string_view name) override;
  std::int64_t ChangeCount() override;
  std::optional<std::uint32_t> ChargeSeconds(std::string_view name, std::uint32_t seconds) override;
  void RenewLease(std::string_view server, std::int64_t generation, std::int64_t until_ms) override;
  bool ClaimSession(std::string_view account, std::string_view server, std::int64_t generation,
                    std::int64_t now_ms) override;
  void ReleaseSession(std::string_view account, std::string_view server,
                      std::int64_t generation) override;
  void PostFleetMessage(const FleetMessage& message, std::int64_t now_ms,
                        std::int64_t keep_after_ms) override;
  std::vector<FleetMessage> FleetMessagesAfter(std::int64_t after) override;
  std::int64_t LastFleetMessage() override;
  void AddUsage(std::string_view server, const std::vector<UsageRow>& rows) override;
  std::vector<UsageTotal> Usage(std::string_view account, std::string_view first_day) override;

 protected:
  using Row = std::vector<std::string>;
  struct Outcome {
    std::vector<Row> rows;     // every column as text (NULL: empty)
    std::int64_t changed = 0;  // rows an INSERT, UPDATE or DELETE touched
  };

  // Runs one statement with its parameters.
  virtual Outcome Run(const char* sql, const std::vector<std::string>& parameters) = 0;
  // A write transaction: it excludes other writers from its start (SQLite's BEGIN IMMEDIATE).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // Within the migration's transaction, before the version is read: keeps a second process
  // from migrating at the same time (where Begin() does not already).
  virtual void LockForMigration() {}
  // After an account changed, within its transaction: tells the other servers at once where
  // the backend can.
  virtual void Announce() {}

  // Brings the schema to this program's version in one transaction; throws StoreTooNew.
  void Migrate();

 private:
  template <typename Work>
  auto InTransaction(Work work) -> decltype(work());
  void CountChange();
};

}  // namespace halyard
