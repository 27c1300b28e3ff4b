#pragma once

#include <string>

#include "server/store/store.h"

namespace halyard {

// The store's schema version this program writes and reads. A store at an older version is
// brought up to it at start; one at a newer version is refused.
inline constexpr int kStoreSchemaVersion = 1;

// A store whose schema is newer than this program's.
class StoreTooNew : public StoreError {
 public:
  explicit StoreTooNew(int version)
      : StoreError("the store's schema is version " + std::to_string(version) +
                   ", newer than this program's (" + std::to_string(kStoreSchemaVersion) +
                   "): run a newer halyard-server") {}
};

}  // namespace halyard
