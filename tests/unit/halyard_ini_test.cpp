/*
 * Checks how settings travel between an AppConfig and the key=value lines of halyard.ini. Reading
 * changes only the fields whose key is present with a known value, so the tests fill the record
 * first and then look at what was overwritten. Writing merges the record into the lines already
 * there, and the result is compared as exact text. The tests that touch files work in a temporary
 * folder of their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings/app_config.h"
#include "settings/halyard_ini.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

// Binary mode keeps line endings as stored, so comparisons see the exact bytes. A file that cannot
// be opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(HalyardIni, LivesBesideConfigIni) {
  EXPECT_EQ(HalyardIniPath("/home/u/.config/halyard/config.ini"),
            "/home/u/.config/halyard/halyard.ini");
}

TEST(HalyardIni, AMissingFileOrKeyLeavesTheRecordAsItWas) {
  test::TempFolder folder;
  AppConfig record;
  record.system_proxy = 1;
  // A missing file counts as a successful read that changes nothing.
  EXPECT_TRUE(ReadHalyardIni(folder.File("halyard.ini"), record));
  EXPECT_EQ(record.system_proxy, 1);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read.
  std::ofstream(folder.File("halyard.ini")) << "other=3\n";
  EXPECT_TRUE(ReadHalyardIni(folder.File("halyard.ini"), record));
  EXPECT_EQ(record.system_proxy, 1);
}

TEST(HalyardIni, WritingKeepsTheLinesItDoesNotKnowAndReadsBack) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  // The doubled key comes back as one line in the place of the first. The comment and the unknown
  // key keep their exact spacing, and settings the file lacked are appended at the end.
  std::ofstream(path) << "# kept\nfuture_key = a=b\nsystem_proxy=0\nsystem_proxy=0\n";
  AppConfig record;
  record.system_proxy = 1;
  ASSERT_TRUE(WriteHalyardIni(path, record));
  EXPECT_EQ(Contents(path),
            "# kept\nfuture_key = a=b\nsystem_proxy=1\nroute_mode=global\nlan_direct=0\n"
            "local_lookup=0\nnotifications=0\n");

  AppConfig read;
  ASSERT_TRUE(ReadHalyardIni(path, read));
  EXPECT_EQ(read.system_proxy, 1);
  std::ofstream(path) << " system_proxy = 1 \r\n";
  // Cleared first, so that the 1 expected below can only come from the file. Its line also shows
  // that spaces around key and value and a trailing CR are ignored.
  read.system_proxy = 0;
  ASSERT_TRUE(ReadHalyardIni(path, read));
  EXPECT_EQ(read.system_proxy, 1);
}

TEST(HalyardIni, RoutingSettingsHaveTheirDefaultsAndReadBack) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  AppConfig record;
  // The preset turns lan_direct and local_lookup on; a record without it writes both as 0, as the
  // previous test shows.
  PresetHalyardIni(record);
  EXPECT_EQ(record.route_mode, kRouteGlobal);
  EXPECT_EQ(record.lan_direct, 1);
  EXPECT_EQ(record.local_lookup, 1);

  std::ofstream(path) << "local_lookup=0\nroute_mode = rules\n";
  ASSERT_TRUE(ReadHalyardIni(path, record));
  EXPECT_EQ(record.route_mode, kRouteRules);
  EXPECT_EQ(record.lan_direct, 1);
  EXPECT_EQ(record.local_lookup, 0);

  // A value it does not know leaves the setting as it was, and the next write corrects it.
  std::ofstream(path) << "route_mode=split\nlan_direct=yes\n";
  // This file has no local_lookup, so the 0 from the earlier read stays and is appended by the
  // write below, after the two lines that are corrected in place.
  ASSERT_TRUE(ReadHalyardIni(path, record));
  EXPECT_EQ(record.route_mode, kRouteRules);
  EXPECT_EQ(record.lan_direct, 1);
  ASSERT_TRUE(WriteHalyardIni(path, record));
  EXPECT_EQ(Contents(path),
            "route_mode=rules\nlan_direct=1\nsystem_proxy=0\nlocal_lookup=0\nnotifications=1\n");
}

// The provider's site and the client's own records are single keys beside the settings: a
// settings save keeps them, and setting one keeps everything else.
TEST(HalyardIni, SingleKeysLiveBesideTheSettings) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  EXPECT_EQ(ReadHalyardIniValue(path, kSiteUrlKey), std::nullopt);  // no file
  std::ofstream(path) << "site_url = https://provider.test/a?b=c \nsystem_proxy=1\n";
  // Only the first '=' separates key from value, so the one inside the address survives, while the
  // trailing space is cut.
  EXPECT_EQ(ReadHalyardIniValue(path, kSiteUrlKey), "https://provider.test/a?b=c");
  AppConfig record;
  PresetHalyardIni(record);
  // The record wins over the file: its preset 0 replaces system_proxy=1, while the site_url line
  // stays as it was, trailing space included.
  ASSERT_TRUE(WriteHalyardIni(path, record));
  ASSERT_TRUE(WriteHalyardIniValue(path, "shown", "x 1"));
  // Setting the same key again replaces its line, so the file ends with a single "shown".
  ASSERT_TRUE(WriteHalyardIniValue(path, "shown", "x 2"));
  EXPECT_EQ(Contents(path),
            "site_url = https://provider.test/a?b=c \nsystem_proxy=0\nroute_mode=global\n"
            "lan_direct=1\nlocal_lookup=1\nnotifications=1\nshown=x 2\n");
  EXPECT_EQ(ReadHalyardIniValue(path, "shown"), "x 2");
  EXPECT_EQ(ReadHalyardIniValue(path, "missing"), std::nullopt);
}

TEST(HalyardIni, TheSystemProxyHasThreeStatesAndTheTwoStateValuesStillRead) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  struct Case {
    const char* text;
    std::uint8_t read;
  };
  for (const Case& c :
       {Case{"0", kSystemProxyOff}, Case{"1", kSystemProxyManual}, Case{"2", kSystemProxyAuto},
        Case{"3", kSystemProxyManual}, Case{"on", kSystemProxyManual}}) {
    std::ofstream(path) << "system_proxy=" << c.text << "\n";
    AppConfig record;
    record.system_proxy = kSystemProxyManual;  // what an unknown value leaves
    ASSERT_TRUE(ReadHalyardIni(path, record));
    EXPECT_EQ(record.system_proxy, c.read) << c.text;
  }
  AppConfig record;
  PresetHalyardIni(record);
  record.system_proxy = kSystemProxyAuto;
  ASSERT_TRUE(WriteHalyardIni(path, record));
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(Contents(path).rfind("system_proxy=2\n", 0), 0U);
}

TEST(HalyardIni, AFileThatCannotBeReadIsNeitherReadNorReplaced) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  // A directory in the file's place cannot be read as a file whatever the user's permissions, so
  // the failure does not depend on who runs the test.
  std::filesystem::create_directory(path);  // exists, and no file to read
  AppConfig record;
  EXPECT_FALSE(ReadHalyardIni(path, record));
  EXPECT_FALSE(WriteHalyardIni(path, record));
  EXPECT_FALSE(WriteHalyardIniValue(path, "shown", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace halyard
