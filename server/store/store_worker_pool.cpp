/*
 * Spreads accounts over a fixed set of store workers by hashing the account name.
 */
#include "server/store/store_worker_pool.h"

#include <algorithm>
#include <functional>
#include <string>

namespace halyard {

StoreWorkerPool::StoreWorkerPool(std::size_t size, std::unique_ptr<Store> first,
                                 StoreWorker::Opener open) {
  workers_.push_back(std::make_unique<StoreWorker>(std::move(first), open));
  // A size of 0 still gives one worker, which First() and the modulo in For() rely on.
  while (workers_.size() < std::max<std::size_t>(size, 1)) {
    workers_.push_back(std::make_unique<StoreWorker>(nullptr, open));
  }
}

StoreWorker& StoreWorkerPool::For(std::string_view account) {
  // The number of workers does not change after construction, so a name keeps its worker.
  return *workers_[std::hash<std::string_view>{}(account) % workers_.size()];
}

void StoreWorkerPool::StoreIsBack() {
  for (auto& worker : workers_) worker->StoreIsBack();
}

void StoreWorkerPool::StopAnswering() {
  for (auto& worker : workers_) worker->StopAnswering();
}

}  // namespace halyard
