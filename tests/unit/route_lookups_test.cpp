// The real lookups and country data the routing decision uses: c-ares reading a hosts file,
// and the packaged country database flattened into plain ranges.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "route/ares_resolver.h"
#include "route/country_data.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

extern "C" {
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

namespace halyard::route {
namespace {

// No test here skips when this file is absent: the ones that use it expect the database to be
// found and loaded, so they fail on a machine without it.
constexpr char kPackagedDatabase[] = "/usr/share/libloc-location/location.db";

TEST(AresResolver, ReadsTheHostsFileWithBothFamilies) {
  test::TempFolder folder;
  std::ofstream(folder.File("hosts")) << "192.0.2.10 printer.example.test\n"
                                         "2001:db8::10 printer.example.test\n";
  // Set before the resolver is built and held until the test ends, so c-ares finds this file, not
  // the machine's own hosts file, whenever it reads the variable.
  const test::ScopedEnv hosts("CARES_HOSTS", folder.File("hosts"));
  AresResolver resolver;
  const auto answer = resolver.Lookup("printer.example.test", std::chrono::seconds(2));
  ASSERT_TRUE(answer.ok()) << answer.text();
  std::vector<std::string> texts;
  for (const IpAddress& address : answer.value().addresses) texts.push_back(IpAddressText(address));
  // The order in which the two families come back is not part of the check, so the texts are
  // sorted; "192..." comes before "2001..." as '1' is below '2'.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.10", "2001:db8::10"}));
}

TEST(AresResolver, ANameServerThatNeverAnswersEndsAtTheBound) {
  test::TempFolder folder;
  // An empty hosts file keeps the name from being answered locally, so the lookup has to ask the
  // name server.
  std::ofstream(folder.File("hosts")) << "";
  const test::ScopedEnv hosts("CARES_HOSTS", folder.File("hosts"));
  // A loopback UDP socket that takes the queries and answers none.
  const Socket silent = test::BindLoopback(SOCK_DGRAM);
  // The port must stay bound while the lookup runs: a closed one could refuse the datagrams and
  // end the lookup by an error other than the timeout.
  AresResolver resolver("127.0.0.1:" + std::to_string(test::LocalPort(silent.fd())));
  const auto answer = resolver.Lookup("nowhere.example.test", std::chrono::milliseconds(300));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), LookupError::kTimedOut);
  EXPECT_TRUE(test::WaitReady(silent.fd(), POLLIN, std::chrono::milliseconds(0)));  // was asked
}

TEST(CountryData, NewestDatabaseSkipsWhatIsNoDatabase) {
  test::TempFolder folder;
  std::ofstream(folder.File("broken.db")) << "not a database";
  const auto newest = NewestCountryDatabase(
      {folder.File("missing.db"), folder.File("broken.db"), kPackagedDatabase});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->path, kPackagedDatabase);
  EXPECT_GT(newest->created, 0);
  EXPECT_FALSE(NewestCountryDatabase({folder.File("broken.db")}));
}

// Both ends of a range belong to it, so a range of one address has first equal to last.
bool Holds(const std::vector<AddressRange>& ranges, IpAddress address) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const AddressRange& range) {
    return range.first <= address && address <= range.last;
  });
}

// The flattened ranges agree with the database's own lookup, most specific network first, on
// random addresses and inside the country's own networks (where other countries' subnets
// sit).
TEST(CountryData, RangesAgreeWithTheDatabasesOwnLookup) {
  const auto loaded = LoadCountryNetworks(kPackagedDatabase, {"CN", "HK"});
  ASSERT_TRUE(loaded.ok()) << loaded.text();
  const std::vector<AddressRange>& china = loaded.value().at("CN");
  // An ASSERT, as the sampling loop below steps by china.size() / 500: with fewer than 500 ranges
  // the step would be 0 and the loop would never end, while 1001 ranges give a step of 2.
  ASSERT_GT(china.size(), 1000u);
  ASSERT_TRUE(std::is_sorted(china.begin(), china.end(),
                             [](const auto& a, const auto& b) { return a.last < b.first; }));
  EXPECT_TRUE(Holds(china, *ParseIpAddress("114.114.114.114")));
  EXPECT_FALSE(Holds(china, *ParseIpAddress("8.8.8.8")));

  loc_ctx* context = nullptr;
  ASSERT_EQ(loc_new(&context), 0);
  FILE* file = std::fopen(kPackagedDatabase, "r");
  loc_database* database = nullptr;
  ASSERT_EQ(loc_database_new(context, &database, file), 0);
  std::fclose(file);

  // The fixed seed gives the same samples on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(23);
  std::vector<IpAddress> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back(IpAddress::FromIpv4(random() & 0xFFFFFFFFu));
  // Samples about 500 ranges spread over the list at their edges, where an error of one address
  // would show: 5000 ranges give a step of 10. The address just after a range may have either
  // answer, as long as both sides agree.
  for (std::size_t i = 0; i < china.size(); i += china.size() / 500) {
    samples.push_back(china[i].first);
    samples.push_back(china[i].last);
    samples.push_back(NextAddress(china[i].last));
  }
  int mismatches = 0;
  for (const IpAddress& address : samples) {
    in6_addr raw{};
    // Writes the 64-bit halves out in network byte order: b = 0 shifts by 56 and takes the top
    // byte, b = 7 shifts by 0 and takes the lowest. A high half starting 0x2001 gives the bytes
    // 0x20, 0x01.
    for (int b = 0; b < 8; ++b)
      raw.s6_addr[b] = static_cast<std::uint8_t>(address.high >> (56 - 8 * b));
    for (int b = 0; b < 8; ++b)
      raw.s6_addr[8 + b] = static_cast<std::uint8_t>(address.low >> (56 - 8 * b));
    loc_network* network = nullptr;
    const bool found = loc_database_lookup(database, &raw, &network) == 0 && network != nullptr;
    // The code is copied into a string before the network is released below, since the pointer
    // belongs to the network. An address without a network or a country gets an empty code and so
    // must lie outside the ranges.
    const std::string code =
        found && loc_network_get_country_code(network) ? loc_network_get_country_code(network) : "";
    if (network != nullptr) loc_network_unref(network);
    // Counts errors both ways: an address the database gives to CN that the ranges lack, and one
    // they hold that it gives to another country or to none.
    if ((code == "CN") != Holds(china, address)) ++mismatches;
  }
  loc_database_unref(database);
  loc_unref(context);
  EXPECT_EQ(mismatches, 0);
}

TEST(CountryData, AnUnreadableDatabaseIsAFailure) {
  test::TempFolder folder;
  std::ofstream(folder.File("broken.db")) << "not a database";
  const auto loaded = LoadCountryNetworks(folder.File("broken.db"), {"CN"});
  ASSERT_FALSE(loaded.ok());
  // The failure text has to name the file, so that a reader of the message knows which database
  // was refused.
  EXPECT_NE(loaded.text().find("broken.db"), std::string::npos);
}

}  // namespace
}  // namespace halyard::route
