/*
 * Turns a name into addresses with c-ares: Lookup opens a channel, starts the query and drives it
 * through RunUntil. RunUntil polls the channel's sockets and hands their events back to the
 * library until TakeAnswer, its callback, has filled the Outcome on Lookup's stack or the deadline
 * passes. Lookup then maps the status to an answer, or to a not-found, timed-out or failed error.
 */
#include "route/ares_resolver.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace halyard::route {

namespace {

using Clock = std::chrono::steady_clock;

// Resolvers may be built on several threads at once, and ares_library_init itself is not
// thread-safe.
void InitializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct ChannelDestroy {
  void operator()(ares_channeldata* channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDestroy>;

struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  LookupAnswer answer;
};

// Runs inside a c-ares call on the thread driving the channel, possibly within ares_getaddrinfo
// itself when the hosts file has the name. The Outcome behind `argument` must therefore stay alive
// until this has run.
void TakeAnswer(void* argument, int status, int /*timeouts*/, ares_addrinfo* info) {
  auto& outcome = *static_cast<Outcome*>(argument);
  outcome.done = true;
  outcome.status = status;
  if (info == nullptr) return;
  bool first = true;
  for (const ares_addrinfo_node* node = info->nodes; node != nullptr; node = node->ai_next) {
    IpAddress address;
    if (node->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
      address = IpAddress::FromIpv4(ntohl(v4->sin_addr.s_addr));
    } else if (node->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
      address = IpAddress::FromBytes(v6->sin6_addr.s6_addr);
    } else {
      continue;
    }
    if (std::find(outcome.answer.addresses.begin(), outcome.answer.addresses.end(), address) ==
        outcome.answer.addresses.end()) {
      outcome.answer.addresses.push_back(address);
    }
    // The answer lasts only as long as its shortest record: TTLs of 300 and 60 give 60. A negative
    // TTL counts as 0, and `first` keeps the initial zero out of the minimum.
    const std::chrono::seconds ttl(std::max(node->ai_ttl, 0));
    outcome.answer.ttl = first ? ttl : std::min(outcome.answer.ttl, ttl);
    first = false;
  }
  ares_freeaddrinfo(info);
}

// Runs the channel's sockets until the lookup is answered or `deadline` passes.
void RunUntil(ares_channel channel, const Outcome& outcome, Clock::time_point deadline) {
  while (!outcome.done) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int mask = ares_getsock(channel, sockets.data(), static_cast<int>(sockets.size()));
    std::array<pollfd, ARES_GETSOCK_MAXNUM> polled{};
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events == 0) continue;
      polled[count++] = pollfd{sockets[i], events, 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Splits the time left into seconds and microseconds, so 2500 ms becomes 2 and 500000.
    // ares_timeout then picks the sooner of this and the channel's own next time-out.
    timeval most{static_cast<time_t>(left.count() / 1000),
                 static_cast<suseconds_t>((left.count() % 1000) * 1000)};
    timeval wait{};
    const timeval* next = ares_timeout(channel, &most, &wait);
    // Rounds up so that poll does not wake just before the time-out: 1 s and 1500 us become 1002
    // ms. The minimum of 1 ms below keeps the loop from spinning.
    const int wait_ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    if (::poll(polled.data(), count, std::max(wait_ms, 1)) < 0 && errno != EINTR) return;
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      any = true;
      // An error or hang-up is passed on as readable, so that c-ares reads the socket and meets
      // the failure itself.
      const bool readable = (polled[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (polled[i].revents & POLLOUT) != 0;
      ares_process_fd(channel, readable ? polled[i].fd : ARES_SOCKET_BAD,
                      writable ? polled[i].fd : ARES_SOCKET_BAD);
    }
    if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its own time-outs
  }
}

}  // namespace

AresResolver::AresResolver(std::string servers) : servers_(std::move(servers)) {
  InitializeLibraryOnce();
}

Result<LookupAnswer, LookupError> AresResolver::Lookup(const std::string& name,
                                                       std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  ares_channel raw = nullptr;
  ares_options options{};
  // A limit of 5000 ms gives the first try 2500 ms, which leaves time for another before the
  // deadline; a limit below 2 ms still gives 1.
  options.timeout =
      static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count() / 2, 1));
  options.tries = 2;
  if (ares_init_options(&raw, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
    return Failure<LookupError>{LookupError::kFailed, "no lookup channel"};
  }
  const Channel channel(raw);
  if (!servers_.empty() && ares_set_servers_ports_csv(raw, servers_.c_str()) != ARES_SUCCESS) {
    return Failure<LookupError>{LookupError::kFailed, "bad name servers " + servers_};
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  // ARES_AI_ENVHOSTS: $CARES_HOSTS, when set, names the hosts file to read instead of /etc/hosts.
  hints.ai_flags = ARES_AI_NOSORT | ARES_AI_ENVHOSTS;
  Outcome outcome;
  ares_getaddrinfo(raw, name.c_str(), nullptr, &hints, TakeAnswer, &outcome);
  RunUntil(raw, outcome, deadline);
  // The channel was declared before `outcome` and so is destroyed after it; no query may still be
  // pending by then, or its callback would write to a dead object.
  if (!outcome.done) {
    ares_cancel(raw);  // calls TakeAnswer with ARES_ECANCELLED before `outcome` goes
    return Failure<LookupError>{LookupError::kTimedOut, "the lookup of " + name + " timed out"};
  }
  if (outcome.status == ARES_SUCCESS && !outcome.answer.addresses.empty()) return outcome.answer;
  // A success without any usable address counts as not found, just like ARES_ENODATA.
  const LookupError error = outcome.status == ARES_ENOTFOUND || outcome.status == ARES_ENODATA ||
                                    outcome.status == ARES_SUCCESS
                                ? LookupError::kNotFound
                                : LookupError::kFailed;
  return Failure<LookupError>{error,
                              "the lookup of " + name + ": " + ares_strerror(outcome.status)};
}

}  // namespace halyard::route
