// The relays' bytes on their way to the store: batched per account and day, kept while the
// store is away, bounded, and written at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/store_location.h"
#include "server/store/usage_recorder.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

class UsageRecorderTest : public ::testing::Test {
 protected:
  UsageRecorder::Opener Opener() {
    return [this] {
      if (away_.load()) throw StoreError("away");
      return OpenStore(location_);
    };
  }
  std::uint64_t StoredIn(const std::string& account) {
    std::vector<UsageTotal> totals = OpenStore(location_)->Usage(account, "");
    return totals.empty() ? 0 : totals[0].bytes_in;
  }

  test::TempFolder folder_;
  StoreLocation location_{StoreLocation::Kind::kSqlite, folder_.File("store.db"), {}};
  std::atomic<bool> away_{false};
};

TEST_F(UsageRecorderTest, WritesBatchesAndWhatIsLeftAtTheEnd) {
  UsageSettings settings;
  settings.sweep = 10ms;
  settings.batch = 1h;  // only the byte threshold or the end writes
  settings.batch_bytes = 1000;
  UsageRecorder recorder(Opener(), "east", settings);
  auto ann = std::make_shared<RelayTraffic>();
  auto bob = std::make_shared<RelayTraffic>();
  ann->AddFromClient(5);  // before tracking: not counted
  recorder.Track("ann", ann);
  recorder.Track("bob", bob);

  ann->AddFromClient(600);
  ann->AddToClient(600);  // past the threshold: written without waiting for the batch time
  EXPECT_TRUE(test::Eventually([&] { return StoredIn("ann") == 600; }, 5s));

  bob->AddFromClient(7);
  bob.reset();  // the session and its relays are gone: its last bytes still count
  ann->AddFromClient(1);
  recorder.Stop();
  EXPECT_EQ(StoredIn("bob"), 7u);
  EXPECT_EQ(StoredIn("ann"), 601u);
}

TEST_F(UsageRecorderTest, KeepsRowsWhileTheStoreIsAwayAndDropsWhatDoesNotFit) {
  UsageSettings settings;
  settings.sweep = 10ms;
  settings.batch = 20ms;
  settings.max_waiting_rows = 2;
  UsageRecorder recorder(Opener(), "east", settings);
  away_ = true;
  std::vector<std::shared_ptr<RelayTraffic>> traffic;
  for (const char* account : {"a1", "a2", "a3"}) {
    traffic.push_back(std::make_shared<RelayTraffic>());
    recorder.Track(account, traffic.back());
    traffic.back()->AddFromClient(10);
  }
  EXPECT_TRUE(test::Eventually([&] { return recorder.dropped_rows() == 1; }, 5s));
  away_ = false;
  recorder.Stop();
  EXPECT_EQ(recorder.dropped_rows(), 1u);
  // The two rows that fit were kept through the outage and written once it ended.
  std::vector<UsageTotal> totals = OpenStore(location_)->Usage("", "");
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].bytes_in + totals[1].bytes_in, 20u);
}

// Timed sessions: each batch charges the seconds spent since the last one, kept while the store
// is away; the session's end takes only what is left; an account the store has no time left
// for is reported.
TEST_F(UsageRecorderTest, ChargesTimedSessionsWithTheBatchesEachSecondOnce) {
  {
    std::unique_ptr<Store> store = OpenStore(location_);
    for (const auto& [name, seconds] : {std::pair{"tim", 100u}, std::pair{"dan", 40u}}) {
      StoreAccount timed;
      timed.account = {name, std::string(32, 'a'), 0, 4, seconds, "", 0};
      ASSERT_TRUE(store->AddAccount(timed));
    }
  }
  auto TimeLeft = [&](const char* name) {
    return OpenStore(location_)->FindAccount(name)->account.remaining_seconds;
  };
  UsageSettings settings;
  settings.sweep = 10ms;
  settings.batch = 20ms;
  std::mutex mutex;
  std::vector<std::string> out_of_time;
  UsageRecorder recorder(Opener(), "east", settings, [&](const std::string& account) {
    std::lock_guard lock(mutex);
    out_of_time.push_back(account);
  });

  away_ = true;                                        // nothing is lost meanwhile
  const auto start = SessionTime::Clock::now() - 30s;  // logged in half a minute ago
  auto tim_time = std::make_shared<SessionTime>(start);
  auto tim = std::make_shared<RelayTraffic>();
  recorder.Track("tim", tim, tim_time);
  auto dan = std::make_shared<RelayTraffic>();
  recorder.Track("dan", dan, std::make_shared<SessionTime>(start - 30s));  // past its 40 s
  std::this_thread::sleep_for(100ms);  // a few batches that fail
  EXPECT_EQ(TimeLeft("tim"), 100u);
  away_ = false;

  EXPECT_TRUE(test::Eventually([&] { return TimeLeft("tim") <= 70; }, 5s));
  EXPECT_TRUE(test::Eventually(
      [&] {
        std::lock_guard lock(mutex);
        return out_of_time == std::vector<std::string>{"dan"};
      },
      5s));
  const auto end = SessionTime::Clock::now();
  const std::uint32_t rest = tim_time->End(end);
  recorder.Flush();  // a batch under way has been written
  const auto spent = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  EXPECT_EQ(100 - TimeLeft("tim") + rest, static_cast<std::uint32_t>(spent));
  std::this_thread::sleep_for(50ms);  // later batches charge nothing for an ended session
  EXPECT_EQ(100 - TimeLeft("tim") + rest, static_cast<std::uint32_t>(spent));
}

}  // namespace
}  // namespace halyard
