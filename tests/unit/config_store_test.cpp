/*
 * Checks how the settings record is written to a text file of "key value" lines and read back, and
 * how numbers and dotted addresses are parsed from text. The usual path is that raw bytes or a
 * filled record go to disk through ConfigStore, then the record, the file bytes, the file mode and
 * the folder listing are compared. Enciphered and Deciphered rebuild the stored form of the server
 * address and port with the same key, so expected lines can be composed by hand. Each fixture test
 * has its own config folder and key folder, so files of one test do not reach another.
 */
#include "settings/config_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "settings/app_config.h"
#include "settings/c_text_number.h"
#include "settings/config_key.h"
#include "settings/des_cipher.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;

using test::ReadWholeFile;

// Truncates first, so a test can call it again on the same path and the file holds just the newest
// bytes. Binary mode keeps "\r\n", "\n" and zero bytes as given. The stream is closed when `out`
// leaves scope, so the bytes are in the file before the caller reads it.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The stored form of an encrypted value: the cipher bytes up to the first zero byte.
std::string Enciphered(const std::string& text) {
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  // Building the string from a bare pointer stops at the first zero byte, so a zero inside a
  // cipher block gives a result shorter than a multiple of 8. The bytes are copied here, before
  // the cipher object goes away.
  return std::string(reinterpret_cast<const char*>(cipher->CipherOutput()));
}

std::string Deciphered(const std::string& bytes) {
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  cipher->DecryptBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
  return std::string(reinterpret_cast<const char*>(cipher->PlainOutput()));
}

// A network-order address from its four bytes, first byte first.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // htonl makes the result independent of the host's byte order. Each byte is widened before its
  // shift, since a byte promoted to int and shifted by 24 could reach the sign bit.
  return htonl(static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
               static_cast<std::uint32_t>(c) << 8 | d);
}

// The order of directory_iterator is unspecified, so callers compare the result with a single name
// or look at its size. A leftover temporary file shows up as an extra entry.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

unsigned FileMode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits and keeps the permission bits. If stat fails, the zeroed
  // struct gives mode 0, which does not match the expected 0600.
  return info.st_mode & 07777;
}

// Ties the stored fields for comparison in one step. The tuple holds references, so the record
// must outlive it. passwd_edited is left out because it does not survive a write and a read; a new
// stored field has to be added here or the round trip will not check it.
auto AllFields(const AppConfig& r) {
  return std::tie(r.cur_server_id, r.srv_addr, r.srv_port, r.usr_name, r.usr_passwd,
                  r.local_http_port, r.local_socks_port, r.save_usr_info, r.start_mini,
                  r.auto_login, r.save_usr_passwd, r.auto_conn, r.local_ip, r.get_srv_date);
}

// The order of the members matters: key_home_ must exist before config_home_ takes its path, and
// work_ before path_. They are destroyed in reverse, so the environment guard ends before the
// folder it names.
class ConfigStoreTest : public ::testing::Test {
 protected:
  test::TempFolder work_;
  test::TempFolder key_home_;  // the password key lives outside the config folder
  test::ScopedEnv config_home_{"XDG_CONFIG_HOME", key_home_.path().string()};
  std::string path_ = work_.File("config.ini");
  ConfigStore store_;
};

// The reader splits a line at spaces and line ends and trims its fields, so a raw cipher value
// survives only if it holds no such byte and no blank at either end. This pins that down for the
// two default values, which the fresh file stores raw.
TEST_F(ConfigStoreTest, DefaultServerValuesSurviveTheLineFormat) {
  const std::vector<std::string> plain_values = {"443", "127.0.0.1"};
  ASSERT_EQ(DefaultServerAddress(), Address(127, 0, 0, 1));
  for (const std::string& plain : plain_values) {
    SCOPED_TRACE(plain);
    const std::string stored = Enciphered(plain);
    EXPECT_EQ(stored.size(), plain.size() <= 8 ? 8u : 16u) << "a zero byte cuts the value";
    EXPECT_EQ(stored.find_first_of(" \r\n"), std::string::npos);
    EXPECT_EQ(std::isspace(static_cast<unsigned char>(stored.front())), 0);
    EXPECT_EQ(std::isspace(static_cast<unsigned char>(stored.back())), 0);
    EXPECT_EQ(Deciphered(stored), plain);
  }
}

TEST_F(ConfigStoreTest, FirstStartWritesAndReadsTheFreshFile) {
  AppConfig record;
  PrepareRunningConfig(record);
  // The file does not exist yet, so this one call both creates it with the defaults and reads it
  // into the record.
  ASSERT_TRUE(store_.ReadConfig(path_, record));

  // The line order is part of the comparison, as are the space after an empty value and the "\r\n"
  // endings. The address and port are composed with Enciphered because they are stored as cipher
  // bytes.
  const std::string expected =
      "cur_server_id 1\r\nusr_name \r\nusr_passwd \r\nsave_usr_passwd 0\r\n"
      "local_http_port 8080\r\nlocal_socks_port 1080\r\nsave_usr_info 0\r\n"
      "start_mini 0\r\nauto_login 0\r\nsrv_addr " +
      Enciphered("127.0.0.1") + "\r\nsrv_port " + Enciphered("443") +
      "\r\nlocal_ip 127.0.0.1\r\nget_srv_date 2010-01-01\r\nauto_conn 1\r\n";
  EXPECT_EQ(ReadWholeFile(path_), expected);
  EXPECT_EQ(FileMode(path_), 0600u);
  // No temporary file may stay behind after the fresh file is written.
  EXPECT_EQ(FolderEntries(work_.path()), std::vector<std::string>{"config.ini"});

  EXPECT_EQ(record.cur_server_id, 1);
  EXPECT_EQ(record.srv_addr, Address(127, 0, 0, 1));
  EXPECT_EQ(record.srv_port, 443);
  EXPECT_EQ(record.local_http_port, 8080);
  EXPECT_EQ(record.local_socks_port, 1080);
  EXPECT_EQ(record.auto_conn, 1);
  EXPECT_EQ(record.save_usr_passwd + record.save_usr_info + record.start_mini + record.auto_login,
            0);
  EXPECT_EQ(record.usr_name, "");
  EXPECT_EQ(record.usr_passwd, "");
  EXPECT_EQ(record.local_ip, "127.0.0.1");
  EXPECT_EQ(record.get_srv_date, "2010-01-01");
}

// One input file and the check of the record it leads to. Fields that the file does not set keep
// the starting values given in the loop, so a check can also prove that a line was ignored.
struct ReadCase {
  const char* name;
  std::string file;
  std::function<void(const AppConfig&)> check;
};

TEST_F(ConfigStoreTest, ReadsLinesByTheValueRules) {
  const std::string clear_digest = "0123456789abcdef0123456789abcdef";
  // Some expectations come from arithmetic. 65537 is 65536 + 1, so 16 bits keep 1. Lines are taken
  // in pieces of 254 bytes: "usr_name " uses 9 of them, which leaves 245 of the 300 letters as the
  // name. In the next case the 254 letters fill the first piece, and " usr_name bob" is then read
  // as a line of its own. The zero byte case passes its length, 17, because a plain literal would
  // end at the zero.
  const ReadCase cases[] = {
      {"N/A name reads empty", "usr_name N/A\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, ""); }},
      {"N/A password reads empty", "usr_passwd N/A\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_passwd, ""); }},
      {"key alone is ignored", "usr_name \r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "keep"); }},
      {"flag 2 leaves the flag", "auto_login 2\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.auto_login, 1); }},
      {"flag of letters is 0", "auto_login yes\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.auto_login, 0); }},
      {"flag 1 with letters is 1", "start_mini 1abc\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.start_mini, 1); }},
      {"leading number with sign and tail", "local_http_port -12x\r\nlocal_socks_port +1081\r\n",
       [](const AppConfig& r) {
         EXPECT_EQ(r.local_http_port, -12);
         EXPECT_EQ(r.local_socks_port, 1081);
       }},
      {"no number reads 0", "local_http_port abc\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.local_http_port, 0); }},
      {"ports have no range check", "local_http_port 99999\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.local_http_port, 99999); }},
      {"server id cut to 16 bits", "cur_server_id 65537\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.cur_server_id, 1); }},
      {"keys are case-sensitive", "USR_NAME bob\r\nUsr_name bob\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "keep"); }},
      {"three fields are ignored", "usr_name bob smith\r\nusr_name  bob\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "keep"); }},
      {"LF-only lines in any order", "local_http_port 5\nusr_name bob\ncur_server_id 3",
       [](const AppConfig& r) {
         EXPECT_EQ(r.local_http_port, 5);
         EXPECT_EQ(r.usr_name, "bob");
         EXPECT_EQ(r.cur_server_id, 3);
       }},
      {"later key wins", "usr_name a\r\nusr_name b\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "b"); }},
      {"long line: first piece is a line", "usr_name " + std::string(300, 'x') + "\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, std::string(254 - 9, 'x')); }},
      {"long line: next piece is a line", std::string(254, 'x') + " usr_name bob\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "bob"); }},
      {"a zero byte ends the line", std::string("usr_name bob\0 x\r\n", 17),
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "bob"); }},
      {"fields are trimmed", "usr_name \tbob\t\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.usr_name, "bob"); }},
      {"clear srv_addr reads all bits set", "srv_addr 127.0.0.1\r\n",
       [](const AppConfig& r) { EXPECT_EQ(r.srv_addr, 0xFFFFFFFFu); }},
      {"clear digest is taken as it is", "usr_passwd " + clear_digest + "\r\n",
       [&](const AppConfig& r) { EXPECT_EQ(r.usr_passwd, clear_digest); }},
      {"unknown keys, blank lines and missing keys change nothing", "\r\n\r\nfoo bar\r\n \r\n",
       [](const AppConfig& r) {
         EXPECT_EQ(r.usr_name, "keep");
         EXPECT_EQ(r.local_http_port, 77);
         EXPECT_EQ(r.srv_addr, 0u);
       }},
  };
  // Precondition of the clear srv_addr case: its deciphered bytes spell no address.
  ASSERT_EQ(DottedTextToAddress(Deciphered("127.0.0.1")), 0xFFFFFFFFu);

  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(path_, c.file);
    // A new record for each case keeps one case's result out of the next.
    AppConfig record;
    PrepareRunningConfig(record);
    // The starting values differ from what a wrongly accepted line would leave. With auto_login at
    // 1, for instance, "auto_login 2" must leave 1 while "auto_login yes" must give 0.
    record.usr_name = "keep";
    record.usr_passwd = clear_digest;
    record.auto_login = 1;
    record.srv_addr = 0;
    record.local_http_port = 77;
    ASSERT_TRUE(store_.ReadConfig(path_, record));
    c.check(record);
  }
}

// Uses values away from the defaults and at the edges, such as the largest 16-bit server id, a
// negative port and a name with bytes outside ASCII, so that a skipped or narrowed field shows.
TEST_F(ConfigStoreTest, EveryFieldSurvivesAWriteAndARead) {
  AppConfig written;
  written.cur_server_id = 65535;
  written.srv_addr = Address(10, 20, 30, 40);
  written.srv_port = 8443;
  written.usr_name = "Alice_\xE4\xB8\xAD";
  written.usr_passwd = "0123456789abcdef0123456789abcdef";
  // Set to 1 so that the 0 read back at the end shows the flag was not carried through the file.
  written.passwd_edited = 1;
  written.local_http_port = -1;
  written.local_socks_port = 1081;
  written.save_usr_info = 1;
  written.start_mini = 1;
  written.auto_login = 1;
  written.save_usr_passwd = 1;
  written.auto_conn = 0;
  written.local_ip = "0.0.0.0";
  written.get_srv_date = "2024-05-06";
  // An existing file with wider permissions is put in place first. The mode check after the write
  // then proves that replacing a file also narrows it to 0600.
  WriteWholeFile(path_, "old");
  ::chmod(path_.c_str(), 0644);

  ASSERT_TRUE(store_.WriteConfig(path_, written));
  EXPECT_EQ(FileMode(path_), 0600u);
  EXPECT_EQ(FolderEntries(work_.path()), std::vector<std::string>{"config.ini"});
  EXPECT_EQ(ReadWholeFile(path_).find(written.usr_passwd), std::string::npos)
      << "the digest is never written in the clear";

  AppConfig read;
  PrepareSetupConfig(read);  // auto_conn 1 there, so reading 0 is seen
  ASSERT_TRUE(store_.ReadConfig(path_, read));
  EXPECT_EQ(AllFields(read), AllFields(written));
  EXPECT_EQ(read.passwd_edited, 0) << "passwd_edited is not stored";
}

// WriteConfig takes the record by reference and changes it: local_ip and get_srv_date are trimmed,
// and a blank result becomes the default. The caller's record and the file therefore agree after a
// successful write.
TEST_F(ConfigStoreTest, WriteTrimsLocalIpAndDateInTheRecord) {
  struct TrimCase {
    const char* local_ip;
    const char* date;
    const char* written_ip;
    const char* written_date;
  };
  const TrimCase cases[] = {
      {"", "", "127.0.0.1", "2010-01-01"},
      {" \t ", "\t", "127.0.0.1", "2010-01-01"},
      {" 10.0.0.1\t", " 2011-02-03 ", "10.0.0.1", "2011-02-03"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(std::string("local_ip \"") + c.local_ip + "\"");
    AppConfig record;
    record.local_ip = c.local_ip;
    record.get_srv_date = c.date;
    ASSERT_TRUE(store_.WriteConfig(path_, record));
    EXPECT_EQ(record.local_ip, c.written_ip);
    EXPECT_EQ(record.get_srv_date, c.written_date);
    const std::string file = ReadWholeFile(path_);
    // The leading "\r\n" ties the key to the start of a line and the trailing one shows that
    // nothing follows the value, so an untrimmed blank would make the search fail.
    EXPECT_NE(file.find(std::string("\r\nlocal_ip ") + c.written_ip + "\r\n"), std::string::npos);
    EXPECT_NE(file.find(std::string("\r\nget_srv_date ") + c.written_date + "\r\n"),
              std::string::npos);
  }
}

TEST_F(ConfigStoreTest, WritesFailWhenTheFolderIsAFile) {
  WriteWholeFile(work_.File("blocker"), "x");
  // A regular file stands where a folder is needed, so the path can be neither opened nor created.
  // Unlike permission bits, this also stops a process running as root.
  const std::string path = work_.File("blocker") + "/config.ini";
  AppConfig record;
  record.local_ip = " untrimmed ";
  EXPECT_FALSE(store_.WriteConfig(path, record));
  EXPECT_EQ(record.local_ip, " untrimmed ") << "a failed write changes nothing";
  EXPECT_FALSE(store_.WriteDefaultConfig(path));
  EXPECT_FALSE(store_.ReadConfig(path, record));
  // The failed calls must not leave a temporary file beside the blocker either.
  EXPECT_EQ(FolderEntries(work_.path()), std::vector<std::string>{"blocker"});
}

// Keeps file writes of this process below `bytes` while it lives.
class ScopedFileSizeLimit {
 public:
  // Lowers just the soft limit, which may be raised again up to the hard limit without privileges.
  // The limit and the signal handler belong to the whole process, so the object should live only
  // around the write under test. Without SIG_IGN, the default action of SIGXFSZ would end the test
  // program.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit before the handler, so there is no moment when the low limit is active and
  // the signal can end the process.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would put the saved limit and handler back a second time, possibly while another
  // instance is still in use.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// The write must be all or nothing: if it breaks off partway, the former file stays byte for byte
// and the partial output is removed.
TEST_F(ConfigStoreTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  AppConfig record;
  record.usr_name = "old";
  ASSERT_TRUE(store_.WriteConfig(path_, record));
  const std::string old_file = ReadWholeFile(path_);

  record.usr_name = "new";
  {
    // 64 bytes is less than any full config text: the first five lines of a fresh file already
    // take 82. The write can therefore start but not finish. The inner scope lifts the limit
    // before the checks below.
    const ScopedFileSizeLimit limit(64);
    EXPECT_FALSE(store_.WriteConfig(path_, record));
  }
  EXPECT_EQ(ReadWholeFile(path_), old_file);
  EXPECT_EQ(FolderEntries(work_.path()), std::vector<std::string>{"config.ini"});
}

TEST_F(ConfigStoreTest, PasswordWithoutAUsableKeyKeepsTheOldFile) {
  AppConfig record;
  ASSERT_TRUE(store_.WriteConfig(path_, record));
  const std::string old_file = ReadWholeFile(path_);

  WriteWholeFile(work_.File("not-a-folder"), "x");
  // The key folder would have to lie below a regular file, so it cannot be made. HOME is unset as
  // well, which rules it out as another place for the key. Both guards end before the fixture's
  // own guard for the same variable.
  const test::ScopedEnv no_config_home("XDG_CONFIG_HOME", work_.File("not-a-folder") + "/cfg");
  const test::ScopedEnv no_home("HOME", std::nullopt);
  record.usr_passwd = "0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(store_.WriteConfig(path_, record));
  EXPECT_EQ(ReadWholeFile(path_), old_file);
  EXPECT_EQ(FolderEntries(work_.path()).size(), 2u) << "config.ini and not-a-folder only";

  // The environment is still broken here, so success shows that an empty password is written
  // without asking for the key.
  record.usr_passwd.clear();
  EXPECT_TRUE(store_.WriteConfig(path_, record)) << "no key is needed without a password";
}

TEST_F(ConfigStoreTest, OnlyAMissingFileIsReplacedByAFreshOne) {
  // The relative target is resolved in the link's own folder, so config.ini points to itself.
  // Something exists under that name, so the read must fail instead of writing a fresh file over
  // it.
  ASSERT_EQ(::symlink("config.ini", path_.c_str()), 0);  // opening fails with a loop
  AppConfig record;
  EXPECT_FALSE(store_.ReadConfig(path_, record));
  EXPECT_TRUE(fs::is_symlink(path_));
}

// A file that holds no entry of a known key does not read as config.ini: it is kept aside under
// the next free name and the fresh file takes its place. A file with one known entry reads,
// however odd the rest (other clients, hand edits).
TEST_F(ConfigStoreTest, AFileThatDoesNotReadIsKeptAsideAndTheDefaultsWritten) {
  struct Case {
    const char* name;
    std::string bytes;
    bool damaged;
  };
  // Reading a missing file in another folder yields the reference bytes of a fresh one. The text
  // is returned by value because the folder ends with the lambda. EXPECT_TRUE is needed here,
  // since the ASSERT macros work only in functions that return void.
  const std::string fresh = [&] {
    test::TempFolder other;
    AppConfig ignored;
    EXPECT_TRUE(store_.ReadConfig(other.File("config.ini"), ignored));
    return ReadWholeFile(other.File("config.ini"));
  }();
  // The binary case contains "cur_server_id 2", but behind a zero byte that ends the line, so it
  // does not count as a known entry. Its length, 22, is given for the same zero. The first two
  // cases must stay damaged and in this order, as the checks at the end look for their bytes by
  // name.
  const std::vector<Case> cases = {
      {"garbage", "[General]\nproxy=socks5://127.0.0.1:1080\n", true},
      {"empty", "", true},
      {"binary", std::string("\x00\x01\xff\xfe cur_server_id 2\r\n", 22) + "\x89PNG\r\n", true},
      {"cut in its first line", "cur_serv", true},
      {"a key without its value", "cur_server_id\r\n", true},
      {"one known line among garbage", "## edited by hand\nlocal_socks_port 1090\n#?\n", false},
      {"the first lines of a written file", "cur_server_id 2\r\nusr_name demo\r\nusr_p", false},
      {"line feeds alone, any order", "auto_conn 0\nlocal_http_port 0\n", false},
  };
  // Counts just the damaged cases, because the folder is shared by the whole loop and each kept
  // copy takes a name. The first becomes ".damaged", the second ".damaged.1", and the fifth
  // ".damaged.4".
  int kept_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(path_, c.bytes);
    const std::optional<std::string> kept = store_.SetAsideDamagedConfig(path_);
    // The text-only check must come to the same verdict as the call that moves the file.
    EXPECT_EQ(ConfigStore::ReadsAsConfig(c.bytes), !c.damaged);
    if (!c.damaged) {
      EXPECT_FALSE(kept.has_value());
      EXPECT_EQ(ReadWholeFile(path_), c.bytes) << "a file that reads is left alone";
      continue;
    }
    const std::string want =
        path_ + ".damaged" + (kept_count == 0 ? std::string() : '.' + std::to_string(kept_count));
    ++kept_count;
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, want);
    EXPECT_EQ(ReadWholeFile(*kept), c.bytes);
    EXPECT_EQ(ReadWholeFile(path_), fresh);
    EXPECT_EQ(FileMode(path_), 0600u);
  }
  // Every kept copy is still there, each with its own bytes.
  EXPECT_EQ(ReadWholeFile(path_ + ".damaged"), cases[0].bytes);
  EXPECT_EQ(ReadWholeFile(path_ + ".damaged.1"), cases[1].bytes);
}

TEST_F(ConfigStoreTest, NothingIsKeptAsideOfAMissingOrUnopenableFile) {
  // Unlike ReadConfig, this call does not create a missing file, which the next check confirms.
  EXPECT_FALSE(store_.SetAsideDamagedConfig(path_).has_value());
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(::symlink("config.ini", path_.c_str()), 0);  // opening fails with a loop
  EXPECT_FALSE(store_.SetAsideDamagedConfig(path_).has_value());
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(FolderEntries(work_.path()), std::vector<std::string>{"config.ini"});
}

// Every list server port is stored in a form that reads back; the cipher text goes on the line
// raw whenever the reader of the raw form gets it back, and as "hex:" only otherwise.
TEST_F(ConfigStoreTest, EveryListServerPortReadsBack) {
  int hex_ports = 0;
  // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
  // end.
  for (int port = 1; port <= 65535; ++port) {
    AppConfig written;
    written.srv_addr = Address(127, 0, 0, 1);
    written.srv_port = static_cast<std::uint16_t>(port);
    const std::optional<std::string> text = store_.ConfigText(written);
    ASSERT_TRUE(text);
    AppConfig read;
    ConfigStore::ReadConfigText(*text, read);

    // Three things are compared for each port: the form the store picks, the raw cipher text, and
    // what the reader gets from a line holding that raw text.
    const std::string stored = ConfigStore::StoredCipherValue("srv_port", std::to_string(port));
    const std::string raw = Enciphered(std::to_string(port));
    AppConfig raw_read;
    ConfigStore::ReadConfigText("srv_port " + raw + "\r\n", raw_read);
    const bool raw_reads_back = raw_read.srv_port == port;
    // The middle test works in both directions: it fails if a port is stored as hex although raw
    // would read back, and if it is stored raw although raw would not. One combined condition
    // stops at the first bad port instead of reporting thousands.
    if (read.srv_port != port || (stored == raw) != raw_reads_back ||
        text->find("srv_port " + stored + "\r\n") == std::string::npos) {
      FAIL() << "port " << port << " stored as " << stored << " read back as " << read.srv_port;
    }
    if (!raw_reads_back) {
      ++hex_ports;
      ASSERT_EQ(stored.rfind("hex:", 0), 0u) << port;
    }
  }
  // About one port in seven breaks the line format raw (29444 and 38445 among them).
  std::printf("%d of 65535 ports stored as hex\n", hex_ports);
  // The bounds are 6553 and 16383, with one in seven, about 9362, between them. A count outside
  // them means that the cipher, the key or the line rules have changed.
  EXPECT_GT(hex_ports, 65535 / 10);
  EXPECT_LT(hex_ports, 65535 / 4);
  for (const int port : {29444, 38445}) {
    EXPECT_EQ(ConfigStore::StoredCipherValue("srv_port", std::to_string(port)).rfind("hex:", 0), 0u)
        << port;
  }
}

TEST_F(ConfigStoreTest, AddressesThatBreakTheLineFormatReadBack) {
  int hex_addresses = 0;
  for (int low = 0; low < 1024; ++low) {
    AppConfig written;
    written.srv_addr =
        Address(10, 0, static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low & 0xFF));
    const std::optional<std::string> text = store_.ConfigText(written);
    ASSERT_TRUE(text);
    if (text->find("srv_addr hex:") != std::string::npos) ++hex_addresses;
    AppConfig read;
    ConfigStore::ReadConfigText(*text, read);
    ASSERT_EQ(read.srv_addr, written.srv_addr) << low;
  }
  // Without at least one hex address, the loop would have tested the raw form alone.
  EXPECT_GT(hex_addresses, 0);
}

TEST_F(ConfigStoreTest, HexValuesAndBrokenHexRead) {
  struct HexCase {
    std::string line;
    std::uint16_t port;
  };
  const std::string cipher_443 = Enciphered("443");
  std::string hex_443;
  // The byte is unsigned so that values from 0x80 up give a valid digit index. 0xA7, for example,
  // becomes "a7".
  for (const unsigned char byte : cipher_443) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex_443 += kDigits[byte >> 4];
    hex_443 += kDigits[byte & 0x0F];
  }
  std::string upper_443 = hex_443;
  for (char& c : upper_443) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both letter cases are accepted after the lower-case "hex:" prefix. Dropping the first digit
  // leaves an odd number of digits, which cannot form whole bytes.
  const HexCase cases[] = {
      {"srv_port hex:" + hex_443, 443},
      {"srv_port hex:" + upper_443, 443},
      {"srv_port " + cipher_443, 443},  // the raw form as before
      // Not hexadecimal: taken as raw cipher bytes, which spell no number.
      {"srv_port hex:" + hex_443.substr(1), 0},
      {"srv_port hex:zz", 0},
      {"srv_port hex:", 0},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.line);
    AppConfig read;
    // Starts at 1 so that a value read as 0 can be told from a line that was ignored.
    read.srv_port = 1;
    ConfigStore::ReadConfigText(c.line + "\r\n", read);
    EXPECT_EQ(read.srv_port, c.port);
  }
}

TEST_F(ConfigStoreTest, ListServerWriteChangesOnlyItsThreeLines) {
  // The lines are uneven on purpose: a double space, blanks around srv_port, an unknown key, "\n"
  // endings, no line end at the last line and no get_srv_date. Only the two server values may
  // change in place. The missing date is appended, after a "\r\n" that closes the last line.
  WriteWholeFile(path_, "usr_name  carol\nsrv_addr old\n srv_port old \nmy_note keep\nauto_conn 0");
  ASSERT_TRUE(store_.WriteListServer(path_, Address(127, 0, 0, 1), 29444, "2026-12-15"));
  // 29444 is a port whose raw cipher text does not read back, so this also covers replacing a
  // value with its hex form.
  const std::string port_value = ConfigStore::StoredCipherValue("srv_port", "29444");
  EXPECT_EQ(ReadWholeFile(path_),
            "usr_name  carol\nsrv_addr " + ConfigStore::StoredCipherValue("srv_addr", "127.0.0.1") +
                "\n srv_port " + port_value +
                " \nmy_note keep\nauto_conn 0\r\nget_srv_date 2026-12-15\r\n");
  AppConfig read;
  ASSERT_TRUE(store_.ReadConfig(path_, read));
  EXPECT_EQ(read.srv_addr, Address(127, 0, 0, 1));
  EXPECT_EQ(read.srv_port, 29444);
  EXPECT_EQ(read.get_srv_date, "2026-12-15");
  EXPECT_EQ(read.usr_name, "");  // two spaces: three fields, the line is ignored as before
}

TEST(CTextNumberTest, ReadsLikeTheCRuntime) {
  // The rule is optional white space, at most one sign, then digits up to the first other
  // character. Without a digit at that point the result is 0, as for "- 5" and "+-5". Numbers
  // beyond 32 bits stop at the nearest limit instead of wrapping.
  const std::pair<const char*, std::int32_t> numbers[] = {
      {"42", 42},
      {"  42", 42},
      {"\t\n\v\f\r-7x", -7},
      {"+5", 5},
      {"1abc", 1},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"007", 7},
      {"99999", 99999},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"99999999999", std::numeric_limits<std::int32_t>::max()},
      {"-99999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& [text, value] : numbers) {
    EXPECT_EQ(CTextToInt(text), value) << '"' << text << '"';
  }
}

TEST(CTextNumberTest, ConvertsDottedAddressesLikeInetAddr) {
  const std::uint32_t none = 0xFFFFFFFFu;
  const std::pair<std::string, std::uint32_t> addresses[] = {
      {"1.2.3.4", Address(1, 2, 3, 4)},
      {"127.1", Address(127, 0, 0, 1)},
      {"0x7f.0.0.010", Address(127, 0, 0, 8)},
      {"1.2.3", Address(1, 2, 0, 3)},
      {"1.2.3.256", none},
      {"1.2.3.4.5", none},
      {"abc", none},
      {"", none},
      {std::string("1.2.3.4\0junk", 12), Address(1, 2, 3, 4)},
  };
  for (const auto& [text, address] : addresses) {
    EXPECT_EQ(DottedTextToAddress(text), address) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace halyard
