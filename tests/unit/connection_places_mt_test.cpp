// The account's connection count on the client: the place wait (first come first served, the
// time-out, a stop, a relay refused for the limit) and the cap on unfinished HTTP heads.
#include "proxy/connection_places.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "proxy/http_local_end.h"
#include "proxy/relay_place.h"
#include "proxy/unfinished_heads.h"
#include "support/eventually.h"
#include "support/socket_pair.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionPlaces::Clock;

class Places : public ::testing::Test {
 protected:
  ConnectionPlaces::Request RequestUntil(Clock::time_point deadline, std::uint16_t limit = 2) {
    ConnectionPlaces::Request request;
    request.counter = &counter;
    request.limit = limit;
    request.deadline = deadline;
    request.stop = &stop;
    return request;
  }
  bool WaitersInLine(std::size_t count) {
    return test::Eventually([&] { return places.Waiting() == count; }, 10s, 1ms);
  }

  ConnectionPlaces places;
  std::atomic<std::uint32_t> counter{0};
  StopSignal stop;
};

TEST_F(Places, ThePlacesOfTheLimitAreCountedAndGivenBack) {
  std::optional<ConnectionPlaces::Place> a = places.Take(RequestUntil(Clock::now() + 10s));
  std::optional<ConnectionPlaces::Place> b = places.Take(RequestUntil(Clock::now() + 10s));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(counter.load(), 2u);
  EXPECT_TRUE(places.Full(2));
  // None is free: the wait ends at its deadline, with nothing taken.
  EXPECT_FALSE(places.Take(RequestUntil(Clock::now() + 50ms)));
  EXPECT_EQ(counter.load(), 2u);
  a.reset();
  EXPECT_EQ(counter.load(), 1u);
  EXPECT_FALSE(places.Full(2));
  b->GiveBack();
  b->GiveBack();  // once only
  EXPECT_EQ(places.Taken(), 0u);
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(Places, WaitersGetPlacesInTheOrderTheyCame) {
  std::optional<ConnectionPlaces::Place> held = places.Take(RequestUntil(Clock::now() + 10s, 1));
  ASSERT_TRUE(held);
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      std::optional<ConnectionPlaces::Place> place =
          places.Take(RequestUntil(Clock::now() + 30s, 1));
      std::lock_guard lock(order_mutex);
      order.push_back(place ? i : -1);
    });
    // The next one comes only once this one waits in line.
    ASSERT_TRUE(WaitersInLine(static_cast<std::size_t>(i) + 1));
  }
  held.reset();  // each one gives its place back at once, to the next in line
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(Places, AStopEndsEveryWait) {
  std::optional<ConnectionPlaces::Place> held = places.Take(RequestUntil(Clock::now() + 10s, 1));
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!places.Take(RequestUntil(Clock::now() + 600s, 1))) ++ended;
    });
  }
  ASSERT_TRUE(WaitersInLine(3));
  stop.Set();
  places.WakeAll();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(places.Taken(), 1u);
}

TEST_F(Places, ARefusedRelayWaitsFirstInLineForAPlaceGivenBackOrItsPause) {
  std::optional<ConnectionPlaces::Place> held = places.Take(RequestUntil(Clock::now() + 10s, 2));
  ASSERT_TRUE(held);
  // A place is free, but the server has not seen it free yet: the refused relay waits for
  // another place to come back...
  ConnectionPlaces::Request refused = RequestUntil(Clock::now() + 30s, 2);
  refused.after_refusal = true;
  refused.pause_until = Clock::now() + 600s;
  std::optional<ConnectionPlaces::Place> retried;
  std::thread waiter([&] { retried = places.Take(refused); });
  ASSERT_TRUE(WaitersInLine(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counter.load(), 1u);
  // ... and a newcomer waits behind it.
  std::optional<ConnectionPlaces::Place> newcomer;
  std::thread second([&] { newcomer = places.Take(RequestUntil(Clock::now() + 30s, 2)); });
  ASSERT_TRUE(WaitersInLine(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counter.load(), 1u);
  held.reset();
  waiter.join();
  second.join();
  EXPECT_TRUE(retried && newcomer);
  EXPECT_EQ(counter.load(), 2u);

  // Without a place given back, the pause ends its wait.
  retried.reset();
  refused.pause_until = Clock::now() + 50ms;
  refused.deadline = Clock::now() + 30s;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(places.Take(refused));
  EXPECT_GE(Clock::now() - start, 50ms);
}

TEST_F(Places, ARelayPlaceWaitsAtMostTheRelayPlaceWaitInAll) {
  const Timings saved = CurrentTimings();
  Timings timings = saved;
  timings.relay_place_wait = 300ms;
  SetTimings(timings);
  std::optional<ConnectionPlaces::Place> held = places.Take(RequestUntil(Clock::now() + 10s, 1));
  RelayPlace place(counter, 1, stop, places);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(place.Take());
  EXPECT_FALSE(place.TakeAfterRefusal());  // the same deadline: no new wait
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  held.reset();
  EXPECT_FALSE(place.AtLimit());
  SetTimings(saved);
}

TEST(UnfinishedHeadsCap, AFullCapEndsTheOldestUnfinishedHead) {
  UnfinishedHeads heads(2);
  std::vector<test::SocketPair> pairs(4);
  std::optional<UnfinishedHeads::Stay> first(heads.Enter(pairs[0].first));
  std::optional<UnfinishedHeads::Stay> second(heads.Enter(pairs[1].first));
  second->Leave();  // complete: it no longer counts, and is not ended
  std::optional<UnfinishedHeads::Stay> third(heads.Enter(pairs[2].first));
  EXPECT_EQ(heads.size(), 2u);
  std::optional<UnfinishedHeads::Stay> fourth(heads.Enter(pairs[3].first));
  EXPECT_EQ(heads.size(), 2u);
  // The oldest (the first) was shut down: its peer sees the end, the others do not.
  char byte = 0;
  EXPECT_EQ(::recv(pairs[0].second.fd(), &byte, 1, MSG_DONTWAIT), 0);
  for (int i : {1, 2, 3}) EXPECT_LT(::recv(pairs[i].second.fd(), &byte, 1, MSG_DONTWAIT), 0) << i;
  first.reset();  // its stay ends quietly
  EXPECT_EQ(heads.size(), 2u);
}

TEST(RelayLimitAnswer, OnlyThe503WithTheMarkerFieldIsOurs) {
  struct Case {
    const char* answer;
    bool ours;
  };
  const Case cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nX-Relay-Limit: max_connections\r\n\r\nbody", true},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nx-relay-limit: 1\r\n\r\n", true},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", false},  // the origin's
      {"HTTP/1.1 200 OK\r\nX-Relay-Limit: max_connections\r\n\r\n", false},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\nX-Relay-Limit: in the body\r\n", false},
      {"HTTP/1.1 503 Service Unavailable\r\nX-Relay-Limit: cut", false},  // no whole head
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRelayLimitAnswer(c.answer), c.ours) << c.answer;
}

}  // namespace
}  // namespace halyard
