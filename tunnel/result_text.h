#pragma once

#include <string>

namespace halyard {

enum ResultTextKind : int {
  kLoginResultText = 0,      // a login result code
  kDisconnectReasonText = 1  // a disconnect reason
};

// The user's message for a login result code (kind 0) or a disconnect reason (kind 1). The
// code is taken as an unsigned byte; any other kind gives an empty text.
std::string ResultText(int kind, int code);

}  // namespace halyard
