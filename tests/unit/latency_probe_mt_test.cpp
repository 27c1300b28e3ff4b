/*
 * Checks TCP connect probes on loopback, first one at a time and then through the workers of
 * LatencyProber. Ports that listen, refuse or stay silent produce the different outcomes without
 * any outside network. In the prober tests a Reports object files each result under its target's
 * index, and the test reads them once Wait() or Cancel() has returned.
 */
#include "control/probes/latency_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "support/loopback.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;

TEST(LatencyProbe, OutcomeOfListeningRefusingAndSilentPorts) {
  Socket listening = ListenTcp(test::LoopbackAddress(), 0, 16, nullptr);
  test::RefusingLoopbackPort refusing;
  test::SilentLoopbackPort silent;
  ASSERT_TRUE(listening && refusing.ready() && silent.ready());

  const struct {
    const char* label;
    std::uint16_t port;
    ProbeOutcome outcome;
    int error;
    // Null skips the text check, as a connected probe's text holds a measured time that differs
    // from run to run.
    const char* text;
  } cases[] = {
      {"listening", test::LocalPort(listening.fd()), ProbeOutcome::kConnected, 0, nullptr},
      {"refusing", refusing.port(), ProbeOutcome::kFailed, ECONNREFUSED, "无法连接"},
      {"silent", silent.port(), ProbeOutcome::kTimedOut, 0, "超时"},
  };
  // Checked from both sides: the silent port must use up the 400 ms, while the other two must
  // finish sooner.
  constexpr milliseconds kDeadline{400};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProbeResult result = ProbeTcpConnect({test::LoopbackAddress(), c.port}, kDeadline);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error, c.error);
    if (c.text != nullptr) {
      EXPECT_EQ(LatencyText(result), c.text);
    }
    if (c.outcome == ProbeOutcome::kTimedOut) {
      EXPECT_GE(result.elapsed, kDeadline);
    } else {
      EXPECT_LT(result.elapsed, kDeadline);
    }
  }
}

TEST(LatencyProbe, ConnectsAndClosesWithoutSendingAByte) {
  Socket listening = ListenTcp(test::LoopbackAddress(), 0, 16, nullptr);
  ASSERT_TRUE(listening);
  // The probe can succeed before accept() is called, because the kernel completes the handshake
  // for a listening socket. No server thread is needed.
  const ProbeResult result = ProbeTcpConnect(
      {test::LoopbackAddress(), test::LocalPort(listening.fd())}, milliseconds(2000));
  ASSERT_EQ(result.outcome, ProbeOutcome::kConnected);
  ASSERT_TRUE(test::WaitReady(listening.fd(), POLLIN, milliseconds(2000)));
  Socket accepted(::accept(listening.fd(), nullptr, nullptr));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(test::WaitReady(accepted.fd(), POLLIN, milliseconds(2000)));
  char byte = 0;
  // Zero is the end of the stream: the peer closed and no byte came before it. A probe that sent
  // something would give 1 here.
  EXPECT_EQ(::recv(accepted.fd(), &byte, 1, 0), 0) << "the probe sent data";
}

TEST(LatencyText, Milliseconds) {
  using std::chrono::microseconds;
  EXPECT_EQ(LatencyText({ProbeOutcome::kConnected, microseconds(300), 0}), "<1 ms");
  // Part milliseconds are cut off, not rounded: 12,900 microseconds give 12, not 13.
  EXPECT_EQ(LatencyText({ProbeOutcome::kConnected, microseconds(12'900), 0}), "12 ms");
  EXPECT_EQ(LatencyText({ProbeOutcome::kCancelled, microseconds(0), 0}), "");
}

// Collects the reports of a run, from whichever worker they come.
struct Reports {
  // Guards by_target while workers report. The tests read it without the lock, so they must do
  // that only after Wait() or Cancel().
  std::mutex mutex;
  std::vector<std::vector<ProbeResult>> by_target;
  // One list per target, made up front: a repeated report shows as a size of 2, and an index out
  // of range makes at() throw.
  explicit Reports(std::size_t count) : by_target(count) {}
  LatencyProber::Report Sink() {
    // The callback keeps a pointer to this object, which must outlive the run's last report.
    return [this](std::size_t index, const ProbeResult& result) {
      const std::lock_guard lock(mutex);
      by_target.at(index).push_back(result);
    };
  }
};

TEST(LatencyProber, EveryTargetReportedOnceWithFewWorkers) {
  // The connections are never accepted, so the eight that succeed have to fit in the queue.
  Socket listening = ListenTcp(test::LoopbackAddress(), 0, 64, nullptr);
  test::RefusingLoopbackPort refusing;
  ASSERT_TRUE(listening && refusing.ready());
  std::vector<ProbeTarget> targets;
  for (int i = 0; i < 12; ++i) {
    // Targets 0, 3, 6 and 9 are refused and the others connect. Mixing them reveals a result filed
    // under the wrong index.
    targets.push_back(
        {test::LoopbackAddress(), i % 3 == 0 ? refusing.port() : test::LocalPort(listening.fd())});
  }
  Reports reports(targets.size());
  LatencyProber prober(3, milliseconds(2000));
  prober.Start(targets, reports.Sink());
  prober.Wait();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    ASSERT_EQ(reports.by_target[i].size(), 1u) << i;
    EXPECT_EQ(reports.by_target[i][0].outcome,
              i % 3 == 0 ? ProbeOutcome::kFailed : ProbeOutcome::kConnected)
        << i;
  }
}

// A cancel must not sit out the deadline: with a deadline far beyond the test's time, only an
// interrupted wait can give kCancelled for the silent server.
TEST(LatencyProber, CancelEndsASilentWaitAndReportsTheRest) {
  test::SilentLoopbackPort silent;
  ASSERT_TRUE(silent.ready());
  const std::vector<ProbeTarget> targets(5, ProbeTarget{test::LoopbackAddress(), silent.port()});
  Reports reports(targets.size());
  // Two workers for five targets: at the cancel at least three probes have not begun, and those
  // must be reported as cancelled too.
  LatencyProber prober(2, milliseconds(600'000));
  prober.Start(targets, reports.Sink());
  std::this_thread::sleep_for(milliseconds(200));  // the first probes are in their waits
  prober.Cancel();
  // There is no Wait() before this, so the loop relies on Cancel() returning only after the last
  // report.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    ASSERT_EQ(reports.by_target[i].size(), 1u) << i;
    EXPECT_EQ(reports.by_target[i][0].outcome, ProbeOutcome::kCancelled) << i;
  }

  // The prober measures again after a cancel.
  Socket listening = ListenTcp(test::LoopbackAddress(), 0, 16, nullptr);
  ASSERT_TRUE(listening);
  Reports again(1);
  prober.Start({{test::LoopbackAddress(), test::LocalPort(listening.fd())}}, again.Sink());
  prober.Wait();
  ASSERT_EQ(again.by_target[0].size(), 1u);
  EXPECT_EQ(again.by_target[0][0].outcome, ProbeOutcome::kConnected);
}

}  // namespace
}  // namespace halyard
