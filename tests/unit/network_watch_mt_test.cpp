#include "platform/network_watch.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

// Brings the loopback interface of the calling thread's network namespace up: the kernel
// announces its IPv4 and IPv6 addresses and their routes, a burst of several messages.
bool BringLoopbackUp() {
  Socket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(control.fd(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(control.fd(), SIOCSIFFLAGS, &request) == 0;
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The watch runs in a network namespace of its own, made by a thread of the test (the
// namespace belongs to that thread alone), so nothing of the machine's network is touched and
// nothing else on the machine reaches the watch.
TEST(NetworkWatch, ABurstOfAddressAndRouteChangesIsReportedOnce) {
  std::atomic<int> reports{0};
  std::string skip_reason;
  std::thread worker([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip_reason = std::string("no network namespace here: ") + std::strerror(errno);
      return;
    }
    NetworkWatch watch(200ms, [&reports] { ++reports; });
    ASSERT_TRUE(watch.watching());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.load(), 0) << "a report without a change";
    ASSERT_TRUE(BringLoopbackUp());
    EXPECT_TRUE(WaitUntil([&] { return reports.load() > 0; }, 5s)) << "the change was missed";
    std::this_thread::sleep_for(600ms);  // three quiet periods: nothing more may come
    EXPECT_EQ(reports.load(), 1) << "one burst was reported more than once";
  });  // the watch's destructor joined its thread in there
  worker.join();
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
}

TEST(NetworkWatch, TheDestructorEndsAnIdleWatchAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  {
    NetworkWatch watch(10s, [] {});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace halyard
