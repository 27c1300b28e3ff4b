/*
 * Checks how a list of servers is parsed, kept on disk, looked up and downloaded. The parse cases
 * hand literal texts straight to the list reader and the lookup, while the file cases encipher a
 * text, write it as server.dat in a temporary folder and read it back. The download cases run the
 * worker thread against a scripted peer on loopback, then compare the recorded events and what
 * lies at the server.dat path. The download fixture also shortens the process-wide timings before
 * a worker starts and puts the defaults back when it ends, so the tests share neither files nor
 * timings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/local_time.h"
#include "platform/service_event.h"
#include "settings/config_key.h"
#include "settings/config_store.h"
#include "settings/des_cipher.h"
#include "settings/server_entry.h"
#include "settings/server_file.h"
#include "support/event_recorder.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"
#include "support/stalled_listener.h"
#include "support/temp_folder.h"
#include "tunnel/server_list_thread.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::EventRecorder;
using test::ScriptedPeer;

// Expected in an entry whose address text is missing or does not parse. All bits are set, so the
// value is the same in either byte order.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

// Lays the four bytes out in memory as written, whatever the host's byte order. On a little-endian
// host Address(1, 2, 3, 4) is the integer 0x04030201, so compare addresses only with values built
// the same way.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, 4);  // network order: the first byte first
  return address;
}

// Fills the ports from the front and leaves the other slots as ServerEntry sets them. std::copy
// checks no bounds, so pass no more ports than entry.ports can hold.
ServerEntry Entry(std::uint16_t id, std::string name, std::string description, std::uint32_t ip,
                  std::vector<std::uint16_t> ports) {
  ServerEntry entry;
  entry.id = id;
  entry.name = std::move(name);
  entry.description = std::move(description);
  entry.ip = ip;
  std::copy(ports.begin(), ports.end(), entry.ports.begin());
  return entry;
}

// Lets two entries be compared in one expression. The tuple holds references into e, so it must
// not outlive the entry.
auto Fields(const ServerEntry& e) { return std::tie(e.id, e.name, e.description, e.ip, e.ports); }

void ExpectSameEntries(const std::vector<ServerEntry>& actual,
                       const std::vector<ServerEntry>& expected) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test goes
  // on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(Fields(actual[i]) == Fields(expected[i])) << "entry " << i;
  }
}

// server.dat's form of a list text: its DES cipher text under the configuration key.
Bytes Encipher(const std::string& text) {
  auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns Bytes.
  EXPECT_TRUE(
      cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0));
  // The output is copied into the result before the cipher is destroyed on return.
  return Bytes(cipher->CipherOutput(), cipher->CipherOutput() + cipher->CipherLength());
}

// Reads in binary, so that "\r\n" and zero bytes come back unchanged. A file that cannot be opened
// gives an empty result, just as an empty file does.
Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ---- parsing ----

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<ServerEntry> list;  // what the list reader gives
  // The id asked for. It need not be in the text: 42 in the last case makes the lookup fall back
  // to the first record.
  std::uint16_t lookup_id;
  ServerLookup lookup_result;
  ServerEntry lookup_entry;  // what the lookup copies (unless it finds no record)
};

const ParseCase kParseCases[] = {
    {"TwoRecords",  // the deciphered text is GBK; the entries hold UTF-8
     "1 \xB6\xAB\xBE\xA9 \xC8\xD5\xB1\xBE\xBD\xDA\xB5\xE3 1.2.3.4 443|;"
     "2 \xB4\xF3\xDA\xE6 \xB1\xB8\xD3\xC3 5.6.7.8 8000|8001",
     {Entry(1, "东京", "日本节点", Address(1, 2, 3, 4), {443}),
      Entry(2, "大阪", "备用", Address(5, 6, 7, 8), {8000, 8001})},
     2,
     ServerLookup::kFound,
     Entry(2, "大阪", "备用", Address(5, 6, 7, 8), {8000, 8001})},
    {"SinglePortWithoutBar",
     "1 a b 1.2.3.4 443;2 c d 5.6.7.8 80|;",
     {Entry(2, "c", "d", Address(5, 6, 7, 8), {80})},
     1,
     ServerLookup::kFound,
     Entry(1, "a", "b", Address(1, 2, 3, 4), {})},
    {"TrailingSeparator",
     "3 a b 1.2.3.4 80|;",
     {Entry(3, "a", "b", Address(1, 2, 3, 4), {80})},
     3,
     ServerLookup::kFound,
     Entry(3, "a", "b", Address(1, 2, 3, 4), {80})},
    {"NoSeparator", "3 a b 1.2.3.4 80|", {}, 3, ServerLookup::kNoRecord, ServerEntry{}},
    {"BadAddress",
     "4 a b 1.2.3.x 80|;",
     {Entry(4, "a", "b", kNoAddress, {80})},
     4,
     ServerLookup::kFound,
     Entry(4, "a", "b", kNoAddress, {80})},
    {"RecordWithoutAllFields",
     "5 a b;6 c d 5.6.7.8 80|;",
     {Entry(6, "c", "d", Address(5, 6, 7, 8), {80})},
     5,
     ServerLookup::kFound,
     Entry(5, "a", "b", kNoAddress, {})},
    {"MoreThanEightPorts",
     "7 a b 1.2.3.4 1|2|3|4|5|6|7|8|9|10;",
     {Entry(7, "a", "b", Address(1, 2, 3, 4), {1, 2, 3, 4, 5, 6, 7, 8})},
     7,
     ServerLookup::kFound,
     Entry(7, "a", "b", Address(1, 2, 3, 4), {1, 2, 3, 4, 5, 6, 7, 8})},
    {"NumbersCutTo16Bits",
     "65545 a b 1.2.3.4 65616|;",
     {Entry(9, "a", "b", Address(1, 2, 3, 4), {80})},
     9,
     ServerLookup::kFound,
     Entry(9, "a", "b", Address(1, 2, 3, 4), {80})},
    {"MissingIdTakesTheFirstRecord",
     "8 a b 1.2.3.4 80|;9 c d 5.6.7.8 81|;",
     {Entry(8, "a", "b", Address(1, 2, 3, 4), {80}), Entry(9, "c", "d", Address(5, 6, 7, 8), {81})},
     42,
     ServerLookup::kFirstTaken,
     Entry(8, "a", "b", Address(1, 2, 3, 4), {80})},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ListAndLookup) {
  const ParseCase& c = GetParam();
  // Starts with a stale entry, so a reader that appended to the list, or left it alone when it
  // found nothing, would fail the comparison.
  std::vector<ServerEntry> list{Entry(99, "old", "", 0, {})};
  // The reader's result must be true exactly when the case expects at least one entry.
  EXPECT_EQ(ServerFile::ParseList(c.text, list), !c.list.empty());
  ExpectSameEntries(list, c.list);

  // With kNoRecord the lookup must leave the caller's entry alone. These values appear in no case,
  // so a partial write would show.
  const ServerEntry untouched = Entry(77, "untouched", "x", 1, {1});
  ServerEntry entry = untouched;
  EXPECT_EQ(ServerFile::Lookup(c.text, c.lookup_id, entry), c.lookup_result);
  const ServerEntry& expected =
      c.lookup_result == ServerLookup::kNoRecord ? untouched : c.lookup_entry;
  EXPECT_TRUE(Fields(entry) == Fields(expected));
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- the file ----

class ServerFileTest : public ::testing::Test {
 protected:
  void WriteList(const std::string& text) {
    const Bytes bytes = Encipher(text);
    // A failure here leaves only WriteList. The test that called it goes on with whatever file is
    // there.
    ASSERT_TRUE(ServerFile().Write(server_path_, bytes.data(), bytes.size()));
  }

  // Declared before the two paths, because they are built from it and members are initialized in
  // order of declaration.
  test::TempFolder folder_;
  const std::string server_path_ = folder_.File("server.dat");
  const std::string config_path_ = folder_.File("config.ini");
};

TEST_F(ServerFileTest, ListReaderSeesMoreThanTheLookup) {
  std::string text;
  int records = 0;
  // Stops at the first length of 3000 or more. The nine records with one-digit numbers take 37
  // bytes each and the later ones 40, so the loop ends with 76 records and 9 * 37 + 67 * 40 = 3013
  // bytes.
  while (text.size() < 3000) {
    ++records;
    text += std::to_string(records) + " server" + std::to_string(records) + " description " +
            "10.0.0." + std::to_string(records) + " 1000|;";
  }
  ASSERT_LT(text.size(), 3100u);
  WriteList(text);

  std::vector<ServerEntry> list;
  ASSERT_TRUE(ServerFile().ReadList(server_path_, list));
  ASSERT_EQ(list.size(), static_cast<std::size_t>(records));
  // Together with the count, this shows that the reader reached the end of the text.
  EXPECT_EQ(list.back().id, records);

  ServerEntry entry;
  EXPECT_EQ(ServerFile().Find(server_path_, 3, entry), ServerLookup::kFound);
  EXPECT_EQ(entry.name, "server3");
  // The last record lies beyond the lookup's 2048 bytes.
  EXPECT_EQ(ServerFile().Find(server_path_, records, entry), ServerLookup::kFirstTaken);
  // The entry still held server3 from the call before, so id 1 proves that the fallback copied the
  // first record into it.
  EXPECT_EQ(entry.id, 1);
}

TEST_F(ServerFileTest, MissingServerFallsBackToTheFirstAndStoresOne) {
  WriteList("7 first a 1.2.3.4 80|;8 second b 5.6.7.8 81|;");
  AppConfig running;
  // Neither record has this id, which forces the fallback.
  running.cur_server_id = 42;
  ServerEntry entry;
  EXPECT_EQ(FindChosenServer(server_path_, config_path_, running, entry),
            ServerLookup::kFirstTaken);
  EXPECT_EQ(entry.id, 7);
  EXPECT_EQ(entry.name, "first");
  // The choice becomes 1, not 7, the id of the record that was taken.
  EXPECT_EQ(running.cur_server_id, 1);
  AppConfig stored;
  // The test wrote no config.ini itself, so a successful read shows that the fallback stored its
  // choice.
  ASSERT_TRUE(ConfigStore().ReadConfig(config_path_, stored));
  EXPECT_EQ(stored.cur_server_id, 1);
}

TEST_F(ServerFileTest, MissingOrEmptyFiles) {
  AppConfig running;
  ServerEntry entry = Entry(5, "kept", "", 0, {});
  // Filled beforehand, because a failed read has to empty the list. The failed lookup below, in
  // contrast, must keep the entry as it was.
  std::vector<ServerEntry> list{entry};
  EXPECT_FALSE(ServerFile().ReadList(server_path_, list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ServerFile().Find(server_path_, 5, entry), ServerLookup::kNoFile);
  EXPECT_EQ(entry.name, "kept");

  // This file can be read and deciphered, but its text has no ';' and so no record. The result is
  // kNoRecord, where a missing file gave kNoFile.
  WriteList("no record here");
  EXPECT_FALSE(ServerFile().ReadList(server_path_, list));
  running.cur_server_id = 5;
  EXPECT_EQ(FindChosenServer(server_path_, config_path_, running, entry), ServerLookup::kNoRecord);
  // With no record to fall back to, no new choice may be stored.
  EXPECT_FALSE(std::filesystem::exists(config_path_));
}

TEST_F(ServerFileTest, WriteReplacesTheFileWhole) {
  const Bytes first{1, 2, 3};
  // A zero byte, a line end and 0xFF would come back changed if the write treated the data as text
  // or as a C string.
  const Bytes second{0, '\r', '\n', 0xFF};
  ASSERT_TRUE(ServerFile().Write(server_path_, first.data(), first.size()));
  ASSERT_TRUE(ServerFile().Write(server_path_, second.data(), second.size()));
  EXPECT_EQ(ReadFile(server_path_), second);
  int files = 0;
  // The folder may hold nothing but server.dat after two writes, so each entry counts, whatever
  // its name.
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder_.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1) << "a temporary file was left behind";
  // The parent folder does not exist, and the write has to report that by returning false.
  EXPECT_FALSE(ServerFile().Write(folder_.File("missing/server.dat"), first.data(), first.size()));
}

TEST(RecordServerListDateTest, StoresTheDateInBothAndWritesTheFile) {
  test::TempFolder folder;
  AppConfig setup;
  AppConfig running;
  RecordServerListDate("2024-05-06", setup, running, folder.File("config.ini"));
  EXPECT_EQ(setup.get_srv_date, "2024-05-06");
  EXPECT_EQ(running.get_srv_date, "2024-05-06");
  AppConfig stored;
  ASSERT_TRUE(ConfigStore().ReadConfig(folder.File("config.ini"), stored));
  EXPECT_EQ(stored.get_srv_date, "2024-05-06");
}

// ---- the download ----

const std::string kListText = "1 东京 日本节点 1.2.3.4 443|;2 大阪 备用 5.6.7.8 8000|8001;";

// Brings the enciphered list to an exact length, so that the size limits can be tested. The same
// length gives the same bytes each time, which lets a test build the payload again and compare it
// with the stored file. A length below that of the cipher text cuts the list.
Bytes ListPayload(std::size_t length) {
  Bytes payload = Encipher(kListText);
  payload.resize(length, 0x55);  // bytes past the text's terminator are not read
  return payload;
}

struct DownloadCase {
  const char* name;
  std::function<Bytes(const ScriptedPeer&)> answer;  // what the list server sends; then closes
  // Decides the rest of the expectation too: three events and two entries when true, one event and
  // an unchanged path when false.
  bool stored;
  // The text of the last event. Failures to read, to open the old file and to write the new one
  // have different texts.
  const char* message;
  // What server.dat is before the download: a file, nothing, a name that cannot be opened, or
  // a folder (it opens, but no file replaces it: a write that fails, even for root).
  enum class Before { kFile, kMissing, kUnreadable, kFolder } before = Before::kFile;
};

// The first two rows mark the size limit: 4095 payload bytes are stored and 4096 are refused. Rows
// that name no Before start from an existing file, which a refused download must not touch.
const DownloadCase kDownloadCases[] = {
    {"Stores4095Bytes", [](const ScriptedPeer& s) { return s.Packet(ListPayload(4095)); }, true,
     "读取服务器列表成功!"},
    {"Refuses4096Bytes", [](const ScriptedPeer& s) { return s.Packet(ListPayload(4096)); }, false,
     "读取服务器列表文件失败!"},
    {"RefusesEmptyList", [](const ScriptedPeer& s) { return s.Packet({}); }, false,
     "读取服务器列表文件失败!"},
    {"RefusesTruncatedList",
     [](const ScriptedPeer& s) {
       // The packet is built for 200 payload bytes and then loses its last 50. The peer closes
       // after sending, so the reader meets the end of the stream before the list is whole.
       Bytes packet = s.Packet(ListPayload(200));
       packet.resize(packet.size() - 50);
       return packet;
     },
     false, "读取服务器列表文件失败!"},
    {"RefusesSilentServer", [](const ScriptedPeer&) { return Bytes{}; }, false,
     "读取服务器列表文件失败!"},
    {"CreatesAMissingFile", [](const ScriptedPeer& s) { return s.Packet(ListPayload(4095)); }, true,
     "读取服务器列表成功!", DownloadCase::Before::kMissing},
    {"KeepsAnUnreadableFile", [](const ScriptedPeer& s) { return s.Packet(ListPayload(64)); },
     false, "打开原服务器列表文件失败!", DownloadCase::Before::kUnreadable},
    {"SaysAWriteFailedAsSuch", [](const ScriptedPeer& s) { return s.Packet(ListPayload(64)); },
     false, "写入服务器列表文件失败!", DownloadCase::Before::kFolder},
};

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {
 protected:
  // Runs before the test body, so the timings are in place before a download starts.
  DownloadTest() {
    Timings timings;
    timings.list_delay = 0ms;
    timings.list_wait = 500ms;
    SetTimings(timings);
  }
  ~DownloadTest() override { SetTimings(Timings{}); }

  test::TempFolder folder_;
  const std::string server_path_ = folder_.File("server.dat");
  // The recorder and the peer belong to the fixture, so they outlive a download declared in a test
  // body, whose worker still posts to the recorder.
  EventRecorder recorder_;
  ScriptedPeer list_server_{/*complemented=*/false};
};

TEST_P(DownloadTest, StoresOnlyAWholeListInRange) {
  const DownloadCase& c = GetParam();
  const Bytes old_file{'o', 'l', 'd'};
  if (c.before == DownloadCase::Before::kFile) {
    ASSERT_TRUE(ServerFile().Write(server_path_, old_file.data(), old_file.size()));
  } else if (c.before == DownloadCase::Before::kUnreadable) {
    // A link to itself: there, but no one opens it, not even root.
    std::filesystem::create_symlink("server.dat", server_path_);
  } else if (c.before == DownloadCase::Before::kFolder) {
    std::filesystem::create_directory(server_path_);
  }
  {
    // Lives in an inner scope so that its destructor has joined the worker before the events are
    // counted.
    ServerListThread download;
    ASSERT_TRUE(download.Start(recorder_.target(), test::LoopbackAddress(), list_server_.port(),
                               server_path_));
    ASSERT_TRUE(list_server_.Accept());
    const Bytes answer = c.answer(list_server_);
    // An empty answer stands for a silent server: nothing is sent and the connection stays open,
    // so only a time limit in the download itself can end that case.
    if (!answer.empty()) {
      ASSERT_TRUE(list_server_.SendBytes(answer));
      list_server_.CloseConnection();
    }
    ASSERT_TRUE(recorder_.WaitFor<event::ServerListMessage>().has_value());
    // The list text has two records. A refused download must expose none, even when the payload
    // arrived.
    EXPECT_EQ(download.StoredList().size(), c.stored ? 2u : 0u);
  }
  // Lets events already posted reach the recorder, so that the counts below are final.
  recorder_.Flush();
  const std::vector<ServiceEvent> events = recorder_.Events();
  if (c.stored) {
    const std::string date = FormatLocalTime("%Y-%m-%d");
    // A stored list is reported in a fixed order: first the date to keep, then the label to show,
    // then the message.
    ASSERT_EQ(events.size(), 3u);
    const auto* stored = std::get_if<event::ServerListStored>(&events[0]);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->date, date);
    const auto* label = std::get_if<event::ServerListDate>(&events[1]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->label, "当前服务器获取日期:" + date);
    // The file holds the payload as received, still enciphered and with its filler bytes.
    EXPECT_EQ(ReadFile(server_path_), ListPayload(4095));
  } else {
    ASSERT_EQ(events.size(), 1u);
    if (c.before == DownloadCase::Before::kFile) {
      EXPECT_EQ(ReadFile(server_path_), old_file);
    } else if (c.before == DownloadCase::Before::kFolder) {
      EXPECT_TRUE(std::filesystem::is_directory(server_path_)) << "left as it was";
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(server_path_)) << "left as it was";
    }
  }
  // There is at least one event here, because both branches above assert the count and leave the
  // test if it differs.
  const auto* message = std::get_if<event::ServerListMessage>(&events.back());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadTest, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(DownloadTest, UnreachableServer) {
  ServerListThread download;
  // Nothing listens on this port, so the connect fails. The user gets the same text as for an
  // unusable answer.
  ASSERT_TRUE(download.Start(recorder_.target(), test::LoopbackAddress(), test::FreeLoopbackPort(),
                             server_path_));
  const auto message = recorder_.WaitFor<event::ServerListMessage>();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->text, "读取服务器列表文件失败!");
}

TEST_F(DownloadTest, OwnerWakesAStalledDownload) {
  ServerListThread download;
  const Bytes packet = list_server_.Packet(ListPayload(200));
  ASSERT_TRUE(download.Start(recorder_.target(), test::LoopbackAddress(), list_server_.port(),
                             server_path_));
  ASSERT_TRUE(list_server_.Accept());
  // Half the answer, then the server stalls: the reads have no time limit of their own.
  ASSERT_TRUE(list_server_.SendBytes(Bytes(packet.begin(), packet.begin() + 100)));
  // Gives the worker time to read the first half and block on the rest. If it had given up
  // instead, IsRunning below would be false.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(download.IsRunning());
  // Refused because the worker still runs, so the zero address and port are of no account.
  EXPECT_FALSE(download.Start(recorder_.target(), 0, 0, server_path_));
  // Leaving the scope must not hang: the destructor wakes the worker and joins it.
}

TEST_F(DownloadTest, OwnerCutsShortAHangingConnect) {
  test::StalledListener stalled;  // drops connection attempts: a connect would run for minutes
  ASSERT_NE(stalled.port, 0);
  // Held by pointer so that the destruction can be started and timed on its own.
  auto download = std::make_unique<ServerListThread>();
  ASSERT_TRUE(
      download->Start(recorder_.target(), test::LoopbackAddress(), stalled.port, server_path_));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(download->IsRunning()) << "the connect did not hang: the test shows nothing";
  const auto began = std::chrono::steady_clock::now();
  download.reset();
  // The bound is wide enough for a slow machine, yet far below the time a connect would take to
  // give up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace halyard
