#pragma once

#include <cstdint>
#include <vector>

#include "tunnel/control_messages.h"

namespace halyard::test {

// A service's accepted answer of `kind` (the hello's or the login's) with `verdict`, as the
// bytes a scripted service sends.
inline std::vector<std::uint8_t> AcceptedAnswer(std::uint8_t kind, std::uint8_t verdict) {
  StatusRecord record;
  record.kind = kind;
  record.version_verdict = verdict;
  record.result = StatusRecord::kAccepted;
  record.max_connections = 4;
  record.session_id = {9, 9, 9, 9};
  const auto bytes = record.Encode();
  return {bytes.begin(), bytes.end()};
}

}  // namespace halyard::test
