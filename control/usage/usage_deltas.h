#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/usage/usage_file.h"
#include "proxy/connection_registry.h"

namespace halyard {

// What the connections passed since the last look, per route and site: each open connection's
// counts are remembered by its id, and an ended one gives what it passed after the last look
// and is forgotten. Refused connections pass nothing.
class UsageDeltas {
 public:
  // `ended`: the connections that ended since the last call (ConnectionRegistry::TakeEnded),
  // taken before the snapshot `open`, whose open connections are counted (one that ends in
  // between is counted from the next call's `ended`). The rows are for `day`.
  std::vector<UsageRow> Take(const std::vector<ConnectionRecord>& open,
                             const std::vector<ConnectionRecord>& ended, const std::string& day);

 private:
  struct Seen {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    std::string site;
  };
  // Adds what `record` passed since it was last seen to `rows`; returns its entry.
  Seen& Count(const ConnectionRecord& record, const std::string& day, std::vector<UsageRow>& rows);

  std::unordered_map<std::uint64_t, Seen> seen_;
};

}  // namespace halyard
