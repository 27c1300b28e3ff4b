#pragma once

namespace halyard {

// Raises the soft limit of open descriptors to the hard limit: every relayed connection takes
// two or three descriptors, and the common soft limit of 1024 would cap the client at a few
// hundred connections. False when the limits could not be read or set (the old limit stays).
bool RaiseOpenFileLimit();

}  // namespace halyard
