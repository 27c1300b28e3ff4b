/*
 * Polls a stop flag and a routing socket on one thread and turns bursts of kernel messages into
 * single calls of the callback. DrainMessages empties the socket and tells whether something
 * changed, and the settle timer then decides how long the next poll may sleep. The thread is
 * started only when both descriptors exist.
 */
#include "platform/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/settle_timer.h"

namespace halyard {

namespace {

constexpr unsigned kGroups =
    RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
// A link that keeps changing is still acted on after this many quiet periods.
constexpr int kLongestBurst = 5;

Socket OpenRouteSocket() {
  // Non-blocking is essential: DrainMessages reads until EAGAIN, and a blocking socket would hang
  // there, deaf to the stop flag.
  Socket socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!socket) return socket;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kGroups;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.Close();
  }
  return socket;
}

}  // namespace

NetworkWatch::NetworkWatch(std::chrono::milliseconds settle, std::function<void()> changed)
    : settle_(settle), changed_(std::move(changed)), socket_(OpenRouteSocket()) {
  if (socket_ && stop_.fd() >= 0) thread_ = std::thread([this] { Run(); });
}

NetworkWatch::~NetworkWatch() {
  // Must come before the join, as the thread may be in a poll without a timeout.
  stop_.Raise();
  if (thread_.joinable()) thread_.join();
}

bool NetworkWatch::DrainMessages() {
  bool changed = false;
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    // The contents are never parsed, so a message cut off by the buffer does no harm.
    const ssize_t got = ::recvfrom(socket_.fd(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (got < 0) {
      // So many changes that the kernel dropped some: a change all the same.
      if (errno == ENOBUFS) changed = true;
      if (errno == EINTR || errno == ENOBUFS) continue;
      return changed;  // EAGAIN: all read
    }
    // Only the kernel speaks for the routing tables; another process's datagram is no change.
    if (sender.nl_pid == 0 && got >= static_cast<ssize_t>(sizeof(nlmsghdr))) changed = true;
  }
}

void NetworkWatch::Run() {
  using Clock = SettleTimer::Clock;
  // With a settle time of 2 s, messages arriving every second would postpone the call forever; the
  // cap brings it 10 s after the first.
  SettleTimer burst(settle_, settle_ * kLongestBurst);
  for (;;) {
    const std::optional<std::chrono::milliseconds> remaining = burst.Remaining(Clock::now());
    pollfd entries[2] = {{stop_.fd(), POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
    const int timeout = remaining ? static_cast<int>(remaining->count()) : -1;
    const int ready = ::poll(entries, 2, timeout);
    // After EINTR the revents are still zero, so the pass falls through to the timer check.
    if (ready < 0 && errno != EINTR) return;
    if (entries[0].revents != 0) return;
    if ((entries[1].revents & POLLIN) != 0 && DrainMessages()) burst.Touch(Clock::now());
    if ((entries[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && !DrainMessages()) return;
    // Runs on the watch's thread, so the destructor waits for it, and the callback must not
    // destroy the watch, which would join itself.
    if (burst.TakeDue(Clock::now())) changed_();
  }
}

}  // namespace halyard
