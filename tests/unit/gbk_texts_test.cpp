// config.ini, server.dat and the password digest speak GBK whatever the locale, while the
// program's texts are UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "settings/app_config.h"
#include "settings/config_key.h"
#include "settings/config_store.h"
#include "settings/des_cipher.h"
#include "settings/password_digest.h"
#include "settings/server_file.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // 😀, which GBK lacks

using test::ReadWholeFile;

std::string Deciphered(const std::string& bytes) {
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  cipher->DecryptBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
  return std::string(reinterpret_cast<const char*>(cipher->PlainOutput()));
}

// Writes server.dat as the service sends it: `gbk_text` enciphered, bytes as given.
void WriteGbkServerFile(const std::string& path, const std::string& gbk_text) {
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  ASSERT_TRUE(cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(gbk_text.data()),
                                   gbk_text.size(), 0));
  ASSERT_TRUE(ServerFile().Write(path, cipher->CipherOutput(), cipher->CipherLength()));
}

TEST(GbkConversion, ConvertsBothWaysAndRefusesWhatGbkLacks) {
  struct Case {
    std::string utf8;
    std::string gbk;
  };
  for (const Case& c : {Case{"", ""}, Case{"abc 1|2;", "abc 1|2;"},
                        Case{"华东-上海", "\xBB\xAA\xB6\xAB-\xC9\xCF\xBA\xA3"},
                        // A trail byte that is '|' in ASCII.
                        Case{"\xE7\x9A\x98", "\xB0\x7C"}, Case{"\xE2\x82\xAC", "\x80"}}) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
  EXPECT_FALSE(Utf8ToGbk("a" + kEmoji).has_value());
  EXPECT_FALSE(Utf8ToGbk("a\xFF").has_value()) << "not UTF-8";
  // A lead byte without a trail, a byte GBK never uses: each becomes '?', the rest stays.
  EXPECT_EQ(GbkToUtf8("\xC9\xCF\xC9 x\xFF"
                      "\xBA\xA3"),
            "上? x?海");
  EXPECT_EQ(GbkToUtf8("\xC9"), "?");
}

// Hex computed once with Python: hashlib.md5('密码'.encode('gbk')).hexdigest(); the UTF-8
// bytes give a8105204604a0b11e916f3879aae3b0b, which the service would refuse.
TEST(PasswordDigestTest, DigestsTheGbkBytes) {
  EXPECT_EQ(PasswordDigest("密码"), "d2293e30f0c964c5f6242486aa8a483c");
  EXPECT_EQ(PasswordDigest("demo"), "fe01ce2a7fbac8fafaed7c982a04e229");  // ASCII: unchanged
  EXPECT_FALSE(PasswordDigest("pw" + kEmoji).has_value());
}

// Each row runs the round trips under one locale; the files' bytes must not depend on it.
class GbkFilesUnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    old_locale_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << GetParam();
    ASSERT_FALSE(folder_.path().empty());
  }
  void TearDown() override { std::setlocale(LC_ALL, old_locale_.c_str()); }

  test::ScopedEnv lang_{"LANG", std::string(GetParam())};
  test::ScopedEnv lc_all_{"LC_ALL", std::string(GetParam())};
  test::TempFolder folder_;
  std::string old_locale_;
};

TEST_P(GbkFilesUnderLocale, ConfigFileHoldsGbkAndReadsBackAsUtf8) {
  const std::string path = folder_.File("config.ini");
  AppConfig record;
  PrepareRunningConfig(record);
  record.usr_name = "张三";
  record.get_srv_date = "二〇二四年";
  ASSERT_TRUE(ConfigStore().WriteConfig(path, record));

  const std::string bytes = ReadWholeFile(path);
  EXPECT_NE(bytes.find("\r\nusr_name \xD5\xC5\xC8\xFD\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\nget_srv_date \xB6\xFE\xA9\x96\xB6\xFE\xCB\xC4\xC4\xEA\r\n"),
            std::string::npos);

  AppConfig read_back;
  PrepareRunningConfig(read_back);
  ASSERT_TRUE(ConfigStore().ReadConfig(path, read_back));
  EXPECT_EQ(read_back.usr_name, "张三");
  EXPECT_EQ(read_back.get_srv_date, "二〇二四年");

  // A text GBK cannot hold is not written: the file keeps what it had.
  record.usr_name = "a" + kEmoji;
  EXPECT_FALSE(ConfigStore().WriteConfig(path, record));
  EXPECT_EQ(ReadWholeFile(path), bytes);
}

TEST_P(GbkFilesUnderLocale, ServerFileOfGbkNamesReadsAsUtf8) {
  const std::string path = folder_.File("server.dat");
  WriteGbkServerFile(path,
                     "1 \xBB\xAA\xB6\xAB-\xC9\xCF\xBA\xA3 \xB5\xE7\xD0\xC5\xCB\xAB\xCF\xDF "
                     "10.0.0.1 443|;2 \xB0\x7C \xC9\xCF\xC9 10.0.0.2 80|81|;");

  std::vector<ServerEntry> list;
  ASSERT_TRUE(ServerFile().ReadList(path, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "华东-上海");
  EXPECT_EQ(list[0].description, "电信双线");
  EXPECT_EQ(list[1].name, "\xE7\x9A\x98");  // its trail byte is '|'
  EXPECT_EQ(list[1].description, "上?");    // a lead byte cut off
  EXPECT_EQ(list[1].ports[1], 81);

  ServerEntry entry;
  EXPECT_EQ(ServerFile().Find(path, 1, entry), ServerLookup::kFound);
  EXPECT_EQ(entry.name, "华东-上海");
}

TEST_P(GbkFilesUnderLocale, ServerListTextIsStoredAsGbk) {
  const std::string path = folder_.File("server.dat");
  ASSERT_TRUE(ServerFile().WriteListText(path, "3 香港 国际出口 10.0.0.3 8000|;"));
  EXPECT_EQ(Deciphered(ReadWholeFile(path)),
            "3 \xCF\xE3\xB8\xDB \xB9\xFA\xBC\xCA\xB3\xF6\xBF\xDA 10.0.0.3 8000|;");
  std::vector<ServerEntry> list;
  ASSERT_TRUE(ServerFile().ReadList(path, list));
  EXPECT_EQ(list.at(0).name, "香港");

  const std::string before = ReadWholeFile(path);
  EXPECT_FALSE(ServerFile().WriteListText(path, "4 " + kEmoji + " x 10.0.0.4 1|;"));
  EXPECT_EQ(ReadWholeFile(path), before);
}

INSTANTIATE_TEST_SUITE_P(Locales, GbkFilesUnderLocale, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& locale) {
                           return std::string(locale.param[1] == '\0' ? "C" : "C_UTF8");
                         });

}  // namespace
}  // namespace halyard
