// The router: the built-in set without a file, a refused file keeping the rules in force,
// global routing until a file reads, and the watch thread reading a changed file.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "route/router.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace halyard::route {
namespace {

using std::chrono::milliseconds;

constexpr char kPackagedDatabase[] = "/usr/share/libloc-location/location.db";

class NoResolver final : public NameResolver {
 public:
  Result<LookupAnswer, LookupError> Lookup(const std::string&, milliseconds) override {
    return Failure<LookupError>{LookupError::kNotFound, "none"};
  }
};

struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink keeps a pointer to this object, so the LogLines must outlive the router that holds
  // it; the tests declare it first and it is destroyed last. The mutex is needed because the watch
  // thread may log while the test reads.
  Router::LogSink Sink() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::string All() {
    const std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

RouterSettings RulesMode(const test::TempFolder& folder) {
  RouterSettings settings;
  settings.rules_mode = true;
  settings.rules_path = folder.File("rules.txt");
  return settings;
}

// With no database listed, the rules files in these tests must do without country data. The watch
// test passes a short recheck so that it need not wait seconds for each change.
RouterSources NoCountryData(milliseconds recheck = milliseconds(2000)) {
  RouterSources sources;
  sources.databases = {};
  sources.recheck = recheck;
  return sources;
}

// Writes beside the target and renames over it, so the watch thread sees the old text or the whole
// new one, never half a file. The temporary stream is closed at the end of its statement, before
// the rename.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path + ".new") << text;
  std::filesystem::rename(path + ".new", path);
}

TEST(Router, WithoutAFileTheBuiltInSetSendsTheCountryDirectAndTheRestThroughTheProxy) {
  test::TempFolder folder;
  RouterSources sources;
  sources.databases = {folder.File("missing.db"), kPackagedDatabase};
  Router router(RulesMode(folder), {}, std::make_unique<NoResolver>(), sources);
  ASSERT_TRUE(router.Load().ok());
  EXPECT_EQ(router.Decide("114.114.114.114", 53).route, Route::kDirect);
  EXPECT_EQ(router.Decide("114.114.114.114", 53).rule, "GEOIP,CN,DIRECT");
  // No GEOIP,CN match here, so the decision falls to the second and last rule of the built-in set.
  // The LAN answer below comes from the router's options and is not counted among the two.
  EXPECT_EQ(router.Decide("8.8.8.8", 53).route, Route::kProxy);
  EXPECT_EQ(router.Decide("192.168.1.1", 80).rule, "LAN");
  const RouterStatus status = router.Status();
  EXPECT_TRUE(status.rules_in_force);
  EXPECT_TRUE(status.built_in);
  EXPECT_EQ(status.rule_count, 2u);
  EXPECT_EQ(status.database_path, kPackagedDatabase);
  EXPECT_GT(status.database_created, 0);
}

TEST(Router, ARefusedFileKeepsTheRulesInForce) {
  test::TempFolder folder;
  LogLines log;
  Router router(RulesMode(folder), log.Sink(), std::make_unique<NoResolver>(), NoCountryData());
  Write(folder.File("rules.txt"), "DOMAIN,a.test,DIRECT\nMATCH,REJECT\n");
  ASSERT_EQ(router.Load().value(), 2u);
  // The first file is good up to its second line and would send a.test to the proxy. That a.test
  // stays DIRECT below shows that a refused file is dropped whole, with none of its rules taken
  // over.
  const char* bad_files[] = {"DOMAIN,a.test,PROXY\nMATCH,WRONG\n", "GEOIP,CHINA,DIRECT\n",
                             "DOMAIN,a.test\n"};
  for (const char* bad : bad_files) {
    Write(folder.File("rules.txt"), bad);
    const auto refused = router.Load();
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.text().find("rules.txt: line "), std::string::npos) << refused.text();
    // The two hosts cover both rules of the good file: a.test matches the first, b.test falls to
    // MATCH,REJECT.
    EXPECT_EQ(router.Decide("a.test", 80).route, Route::kDirect) << bad;
    EXPECT_EQ(router.Decide("b.test", 80).route, Route::kReject) << bad;
    EXPECT_EQ(router.Status().last_error, refused.text());
    EXPECT_TRUE(router.Status().rules_in_force);
  }
  EXPECT_NE(log.All().find("the rules in force stay"), std::string::npos) << log.All();
}

TEST(Router, ActsGloballyUntilARulesFileReadsAndSaysWhy) {
  test::TempFolder folder;
  Write(folder.File("rules.txt"), "MATCH,DIRECT\nnonsense\n");
  Router router(RulesMode(folder), {}, std::make_unique<NoResolver>(), NoCountryData());
  // A router can be asked before its first Load: it routes globally and gives the pending read as
  // the reason.
  EXPECT_EQ(router.Status().why_global, "the rules are being read");
  EXPECT_EQ(router.Decide("a.test", 80).rule, "global");
  ASSERT_FALSE(router.Load().ok());
  const RouterStatus status = router.Status();
  EXPECT_FALSE(status.rules_in_force);
  EXPECT_NE(status.why_global.find("line 2: unknown rule type \"nonsense\""), std::string::npos);
  EXPECT_EQ(router.Decide("a.test", 80).route, Route::kProxy);
  EXPECT_EQ(router.Decide("192.168.1.1", 80).route, Route::kProxy);  // global: LAN too

  RouterSettings global = RulesMode(folder);
  // Out of rules mode, Load still succeeds, but the file has no say: MATCH,DIRECT would send
  // a.test direct, and the decision is "global" all the same.
  global.rules_mode = false;
  Write(folder.File("rules.txt"), "MATCH,DIRECT\n");
  Router global_router(global, {}, std::make_unique<NoResolver>(), NoCountryData());
  ASSERT_TRUE(global_router.Load().ok());
  EXPECT_EQ(global_router.Decide("a.test", 80).rule, "global");
  EXPECT_FALSE(global_router.Status().rules_in_force);
}

TEST(Router, TheWatchReadsAChangedFileWithoutARestart) {
  test::TempFolder folder;
  LogLines log;
  Write(folder.File("rules.txt"), "MATCH,PROXY\n");
  Router router(RulesMode(folder), log.Sink(), std::make_unique<NoResolver>(),
                NoCountryData(milliseconds(10)));
  // Load is not called in this test: the watch thread makes the first read too, so the test has to
  // wait for the rules to come into force.
  router.StartWatching();
  ASSERT_TRUE(
      test::Eventually([&] { return router.Status().rules_in_force; }, milliseconds(10'000)));
  Write(folder.File("rules.txt"), "DOMAIN-SUFFIX,a.test,DIRECT\nMATCH,PROXY\n");
  EXPECT_TRUE(test::Eventually(
      [&] { return router.Decide("x.a.test", 80).route == Route::kDirect; }, milliseconds(10'000)));
  Write(folder.File("rules.txt"), "broken\n");
  // Waits for the error before looking at the decision; otherwise the check below could pass
  // simply because the broken file had not been read yet.
  EXPECT_TRUE(
      test::Eventually([&] { return !router.Status().last_error.empty(); }, milliseconds(10'000)));
  EXPECT_EQ(router.Decide("x.a.test", 80).route, Route::kDirect);
  // A removed file is not treated like a broken one: the router leaves the last good rules and
  // goes back to the built-in set.
  std::filesystem::remove(folder.File("rules.txt"));
  EXPECT_TRUE(test::Eventually([&] { return router.Status().built_in; }, milliseconds(10'000)));
}

}  // namespace
}  // namespace halyard::route
