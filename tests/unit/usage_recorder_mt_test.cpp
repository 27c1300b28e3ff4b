// The relays' bytes on their way to the store: batched per account and day, kept while the
// store is away, bounded, and written at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace halyard
