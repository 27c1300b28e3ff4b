#pragma once

#include <cstdint>

namespace halyard {

// The benchmark's origin: a small HTTP/1.1 server on loopback that answers every request for
// "/bytes/N" (origin or absolute form) with N bytes of body served from memory, keeping the
// connection open for further requests unless the client asks to close. One thread per
// connection; it runs until the process is ended.
int RunHttpOrigin(std::uint16_t port);

}  // namespace halyard
