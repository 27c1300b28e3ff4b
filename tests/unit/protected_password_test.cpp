/*
 * Checks how a password digest is stored: encrypted under a key file made on first use, written as
 * one word that begins with v1:, and turned back when read. The fixture points XDG_CONFIG_HOME at
 * a folder of its own, so the key is created there and no test touches the user's real one.
 * Failures in either direction show as an empty string. The last test follows a digest through the
 * configuration file, where a clear one is replaced at the next write.
 */
#include "settings/protected_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/data_protection_key.h"
#include "settings/app_config.h"
#include "settings/config_store.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;

// 32 hexadecimal characters, the one shape that is also accepted unprotected.
constexpr const char* kDigest = "5f4dcc3b5aa765d61d8327deb882cf99";

using test::ReadWholeFile;

// The mask drops the file type bits and keeps the permissions with the set-id and sticky bits. If
// stat fails the result is 0, which matches no expected mode.
unsigned FileMode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The order of the members matters: the variable and the key path are both made from the folder,
// so the folder has to come first.
class ProtectedPasswordTest : public ::testing::Test {
 protected:
  test::TempFolder config_home_;
  test::ScopedEnv env_{"XDG_CONFIG_HOME", config_home_.path().string()};
  fs::path key_file_ = config_home_.path() / "halyard" / "protect.key";
};

TEST_F(ProtectedPasswordTest, RoundTripsInOnePrintableWord) {
  const std::string stored = ProtectPassword(kDigest);
  EXPECT_GT(stored.size(), 32u);
  // No spaces or control characters, because the value stands as one word on its line of the
  // configuration file.
  EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](char c) { return c > ' ' && c < 0x7F; }))
      << stored;
  EXPECT_EQ(stored.find(kDigest), std::string::npos);
  EXPECT_EQ(UnprotectPassword(stored), kDigest);
  EXPECT_NE(ProtectPassword(kDigest), stored) << "every protection takes a fresh nonce";
  // No password stays no password and does not become a protected empty text.
  EXPECT_EQ(ProtectPassword(""), "");
}

TEST_F(ProtectedPasswordTest, MakesAPrivateKeyFileOnFirstUse) {
  ASSERT_FALSE(fs::exists(key_file_));
  ASSERT_FALSE(ProtectPassword(kDigest).empty());
  EXPECT_EQ(fs::file_size(key_file_), 32u);
  EXPECT_EQ(FileMode(key_file_), 0600u);
  EXPECT_EQ(FileMode(key_file_.parent_path()), 0700u);
  const std::string key = ReadWholeFile(key_file_);
  ASSERT_FALSE(ProtectPassword(kDigest).empty());
  EXPECT_EQ(ReadWholeFile(key_file_), key) << "the key is made once";
  // The key is the one entry in its folder, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file_.parent_path()), {}), 1);
}

TEST_F(ProtectedPasswordTest, FallsBackToHomeWithoutXdgConfigHome) {
  const test::TempFolder home;
  const test::ScopedEnv home_env("HOME", home.path().string());
  // Removes the variable that the fixture set, so that HOME decides where the key goes.
  const test::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  const std::string stored = ProtectPassword(kDigest);
  EXPECT_EQ(UnprotectPassword(stored), kDigest);
  EXPECT_EQ(fs::file_size(home.path() / ".config" / "halyard" / "protect.key"), 32u);
}

// Replacing the file would make values protected under its former content unreadable for good, so
// protection fails and the file is left as it was.
TEST_F(ProtectedPasswordTest, AKeyFileOfTheWrongSizeIsNeitherUsedNorReplaced) {
  fs::create_directories(key_file_.parent_path());
  std::ofstream(key_file_, std::ios::binary) << "short key";
  EXPECT_EQ(ProtectPassword(kDigest), "");
  EXPECT_FALSE(LoadDataProtectionKey().has_value());
  EXPECT_EQ(ReadWholeFile(key_file_), "short key");
}

TEST_F(ProtectedPasswordTest, UnreadableValuesReadAsEmpty) {
  const std::string stored = ProtectPassword(kDigest);
  ASSERT_FALSE(stored.empty());
  std::string flipped = stored;
  // Choosing between two letters guarantees a change even when the value already ends in A.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';

  // The bare hexadecimal texts have 31 and 33 characters, and then 32 with a g, which is no
  // hexadecimal digit. Length and alphabet are therefore both checked before a value is taken as a
  // clear digest.
  const std::string unreadable[] = {
      "v1:",
      "v1:!!!!not-base64!!!!",
      "v1:AAAA",                          // shorter than nonce and tag
      flipped,                            // damaged cipher text
      stored.substr(3),                   // without the form's prefix
      "0123456789abcdef0123456789abcde",  // 31 hex characters
      "0123456789abcdef0123456789abcdefa",
      "0123456789abcdef0123456789abcdeg",
      "v1:" + std::string(5000, 'A'),
  };
  for (const std::string& value : unreadable) {
    EXPECT_EQ(UnprotectPassword(value), "") << value;
  }
  EXPECT_EQ(UnprotectPassword("0123456789ABCDEF0123456789abcdef"),
            "0123456789ABCDEF0123456789abcdef")
      << "a clear digest is taken as it is";
}

TEST_F(ProtectedPasswordTest, AValueProtectedUnderAnotherKeyReadsAsEmpty) {
  const std::string stored = ProtectPassword(kDigest);
  ASSERT_EQ(UnprotectPassword(stored), kDigest);
  const test::TempFolder other_home;
  // From here the key is looked for in a new, empty folder, so the key that protected the value is
  // out of reach.
  const test::ScopedEnv other_user("XDG_CONFIG_HOME", other_home.path().string());
  EXPECT_EQ(UnprotectPassword(stored), "");
}

TEST_F(ProtectedPasswordTest, ClearDigestInTheFileIsProtectedAtTheNextWrite) {
  const test::TempFolder work;
  const std::string path = work.File("config.ini");
  std::ofstream(path, std::ios::binary) << "usr_passwd " << kDigest << "\r\nsave_usr_passwd 1\r\n";
  ConfigStore store;
  AppConfig record;
  ASSERT_TRUE(store.ReadConfig(path, record));
  // The clear digest is read as it stands; the record holds the same text whichever form the file
  // had.
  EXPECT_EQ(record.usr_passwd, kDigest);

  ASSERT_TRUE(store.WriteConfig(path, record));
  const std::string file = ReadWholeFile(path);
  EXPECT_EQ(file.find(kDigest), std::string::npos);
  // The line break in front shows that the entry starts a line of its own, and the prefix that it
  // is in the protected form.
  EXPECT_NE(file.find("\r\nusr_passwd v1:"), std::string::npos) << file;

  // A fresh record, so the digest can only have come from the file.
  AppConfig again;
  ASSERT_TRUE(store.ReadConfig(path, again));
  EXPECT_EQ(again.usr_passwd, kDigest);
}

}  // namespace
}  // namespace halyard
