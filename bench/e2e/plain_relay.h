#pragma once

#include <cstdint>

namespace halyard {

// The benchmark's reference relay: accepts on loopback `port`, connects each connection to
// loopback `target_port` and copies bytes both ways through 64 KiB of user memory, one
// blocking thread per direction, nothing else. Two of them in a chain carry every byte over
// three TCP connections with two user-space copies each, as a tunnel of two processes must;
// their throughput is what such a chain can reach on the machine at best. Runs until the
// process is ended.
//
// With `splice`, each direction moves the bytes with splice(2) through a pipe of its own
// instead, never into user memory: what a relay without a byte complement could save.
int RunPlainRelay(std::uint16_t port, std::uint16_t target_port, bool splice = false);

}  // namespace halyard
