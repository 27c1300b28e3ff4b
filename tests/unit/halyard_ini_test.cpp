#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings/app_config.h"
#include "settings/halyard_ini.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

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
  EXPECT_TRUE(ReadHalyardIni(folder.File("halyard.ini"), record));
  EXPECT_EQ(record.system_proxy, 1);
  std::ofstream(folder.File("halyard.ini")) << "other=3\n";
  EXPECT_TRUE(ReadHalyardIni(folder.File("halyard.ini"), record));
  EXPECT_EQ(record.system_proxy, 1);
}

TEST(HalyardIni, WritingKeepsTheLinesItDoesNotKnowAndReadsBack) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  std::ofstream(path) << "# kept\nfuture_key = a=b\nsystem_proxy=0\nsystem_proxy=0\n";
  AppConfig record;
  record.system_proxy = 1;
  ASSERT_TRUE(WriteHalyardIni(path, record));
  EXPECT_EQ(Contents(path), "# kept\nfuture_key = a=b\nsystem_proxy=1\n");

  AppConfig read;
  ASSERT_TRUE(ReadHalyardIni(path, read));
  EXPECT_EQ(read.system_proxy, 1);
  std::ofstream(path) << " system_proxy = 1 \r\n";
  read.system_proxy = 0;
  ASSERT_TRUE(ReadHalyardIni(path, read));
  EXPECT_EQ(read.system_proxy, 1);
}

TEST(HalyardIni, AFileThatCannotBeReadIsNeitherReadNorReplaced) {
  test::TempFolder folder;
  const std::string path = folder.File("halyard.ini");
  std::filesystem::create_directory(path);  // exists, and no file to read
  AppConfig record;
  EXPECT_FALSE(ReadHalyardIni(path, record));
  EXPECT_FALSE(WriteHalyardIni(path, record));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace halyard
