// The decision's lookup cache from many connection threads: one query per name at a time,
// answers kept for their TTL, failures for a short while, and a bounded number of names.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "route/lookup_cache.h"

namespace halyard::route {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Answers every name with 192.0.2.1 and a 30 s TTL ("fails.test" with a failure), after the
// test opens the gate.
class GatedResolver final : public NameResolver {
 public:
  std::atomic<int> queries{0};

  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  Result<LookupAnswer, LookupError> Lookup(const std::string& name,
                                           std::chrono::milliseconds) override {
    ++queries;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
    if (name == "fails.test") return Failure<LookupError>{LookupError::kNotFound, "no"};
    return LookupAnswer{{IpAddress::FromIpv4(0xC0000201)}, seconds(30)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(LookupCache, ConcurrentCallersShareOneQuery) {
  GatedResolver resolver;
  LookupCache cache(resolver);
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      const auto addresses = cache.Lookup("shared.test");
      if (addresses && addresses->size() == 1) ++answered;
    });
  }
  // Let every caller reach the cache before the one query is answered: the first is inside
  // the resolver, the others wait for it (or come after the answer, and find it kept).
  while (resolver.queries.load() == 0) std::this_thread::yield();
  resolver.Open();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_EQ(resolver.queries.load(), 1);
}

TEST(LookupCache, KeepsAnswersForTheirTtlAndFailuresBriefly) {
  GatedResolver resolver;
  resolver.Open();
  TimePoint now{};
  LookupCache cache(resolver, LookupCache::kDefaultCapacity, [&now] { return now; });
  ASSERT_TRUE(cache.Lookup("a.test"));
  EXPECT_FALSE(cache.Lookup("fails.test"));
  EXPECT_EQ(resolver.queries.load(), 2);

  now += LookupCache::kFailureKept - seconds(1);
  EXPECT_TRUE(cache.Lookup("a.test"));
  EXPECT_FALSE(cache.Lookup("fails.test"));
  EXPECT_EQ(resolver.queries.load(), 2);

  now += seconds(1);
  EXPECT_FALSE(cache.Lookup("fails.test"));  // asked again
  EXPECT_EQ(resolver.queries.load(), 3);

  now = TimePoint{} + seconds(30);
  EXPECT_TRUE(cache.Lookup("a.test"));  // the TTL ran out
  EXPECT_EQ(resolver.queries.load(), 4);
}

TEST(LookupCache, HoldsAtMostItsCapacity) {
  GatedResolver resolver;
  resolver.Open();
  TimePoint now{};
  LookupCache cache(resolver, 4, [&now] { return now; });
  for (int i = 0; i < 10; ++i) {
    now += seconds(1);
    ASSERT_TRUE(cache.Lookup("n" + std::to_string(i) + ".test"));
    EXPECT_LE(cache.size(), 4u);
  }
  const int before = resolver.queries.load();
  EXPECT_TRUE(cache.Lookup("n9.test"));  // the newest stays
  EXPECT_EQ(resolver.queries.load(), before);
  EXPECT_TRUE(cache.Lookup("n0.test"));  // the oldest went
  EXPECT_EQ(resolver.queries.load(), before + 1);
}

}  // namespace
}  // namespace halyard::route
