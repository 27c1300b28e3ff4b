#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "server/store/store_worker.h"

namespace halyard {

// Several store workers, each with a connection of its own, so that logins do not queue behind
// one another's round trips. One account's jobs always go to the same worker, in the order
// given: the claim of its next login never overtakes the release of its last session.
class StoreWorkerPool {
 public:
  // `first`: an open connection for the first worker (the others connect at their first job).
  StoreWorkerPool(std::size_t size, std::unique_ptr<Store> first, StoreWorker::Opener open);

  StoreWorker& For(std::string_view account);
  // For what belongs to no account.
  StoreWorker& First() { return *workers_.front(); }

  // As the workers' own, for all of them.
  void StoreIsBack();
  void StopAnswering();

 private:
  std::vector<std::unique_ptr<StoreWorker>> workers_;
};

}  // namespace halyard
