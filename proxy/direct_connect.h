#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/destination_address.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "proxy/socket_set.h"
#include "proxy/stop_signal.h"

namespace halyard {

enum class DirectConnectError {
  kBadHost,     // neither an address nor a host name
  kNoAddress,   // the name's lookup found nothing in time
  kNotReached,  // every address refused, was unreachable or did not answer in time
  kStopped,
};

// Connects to a direct destination from this machine: to `looked_up` (addresses the routing
// engine found on its way to the decision) when it holds any, else to the host itself, a
// name being looked up here within `lookup_wait`. The addresses are tried in turn, each within
// `connect_wait`. The socket is announced in `sockets` from before its connect, so that a stop
// wakes the wait; it is returned blocking and served by `served`.
Result<bool, DirectConnectError> ConnectDirect(std::string_view host, std::uint16_t port,
                                               const std::vector<std::string>& looked_up,
                                               ServedSocket& served, SocketSet& sockets,
                                               const StopSignal& stop);

// The addresses of `name` with `port`, looked up here within the direct lookup wait (or until
// `stop`); empty when none came in time.
std::vector<SocketAddress> LookUpDirect(const std::string& name, std::uint16_t port,
                                        const StopSignal& stop);

}  // namespace halyard
