/*
 * Reads, searches and writes the enciphered server list. Reading takes a fixed-size start of the
 * file, has ConfigStore decipher it and splits the text in three levels: ';' between records, a
 * space between fields, '|' between ports. Both parsers fill entries through FillEntry, but
 * ParseList drops incomplete records while Lookup accepts them. Writing runs the other way, from
 * UTF-8 through GBK to DES, and ends in ReplacementFile. FindChosenServer ties a lookup to the
 * saved configuration.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/code_page.h"
#include "platform/ignore_result.h"
#include "platform/replacement_file.h"
#include "settings/c_text_number.h"
#include "settings/config_key.h"
#include "settings/config_store.h"
#include "settings/des_cipher.h"
#include "settings/server_file.h"

namespace halyard {

namespace {

constexpr std::size_t kListReadSize = 4096;
constexpr std::size_t kLookupReadSize = 2048;
constexpr mode_t kServerFileMode = 0644;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The cast keeps the low 16 bits: a parsed 65537 becomes 1.
std::uint16_t NumberField(std::string_view text) {
  return static_cast<std::uint16_t>(CTextToInt(text));
}

// Ports in file order; pieces beyond the eighth have no place and are dropped.
void SetPorts(const std::vector<std::string>& pieces, ServerEntry& entry) {
  // Lookup fills an entry owned by its caller, so ports left from earlier use must be cleared
  // first.
  entry.ports.fill(0);
  const std::size_t count = std::min(pieces.size(), entry.ports.size());
  for (std::size_t i = 0; i < count; ++i) entry.ports[i] = NumberField(pieces[i]);
}

// Fills `entry` from the space-separated fields of one record. A record is expected to carry
// all five fields; one that lacks some leaves the missing texts empty, the address invalid
// and the ports unset.
void FillEntry(const std::vector<std::string>& fields, ServerEntry& entry) {
  // The bounds check matters for Lookup, whose records may be short; ParseList has already
  // required five fields.
  auto field = [&](std::size_t index) -> std::string {
    return index < fields.size() ? fields[index] : std::string();
  };
  entry.id = NumberField(field(0));
  // Splitting before the conversion is safe: no GBK trail byte is a space or a ';'.
  entry.name = GbkToUtf8(field(1));
  entry.description = GbkToUtf8(field(2));
  entry.ip = fields.size() > 3 ? DottedTextToAddress(fields[3]) : kNoAddress;
  std::vector<std::string> pieces;
  if (fields.size() > 4) ConfigStore::SplitFields(fields[4], '|', pieces);
  SetPorts(pieces, entry);
}

}  // namespace

bool ServerFile::Write(const std::string& path, const std::uint8_t* bytes, std::size_t length) {
  ReplacementFile file(path, kServerFileMode);
  return file.Commit(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// The target is touched only after both the conversion and the enciphering have succeeded.
bool ServerFile::WriteListText(const std::string& path, std::string_view text) {
  const std::optional<std::string> gbk = Utf8ToGbk(text);
  if (!gbk) return false;
  const auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  if (!cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(gbk->data()), gbk->size(), 0)) {
    return false;
  }
  return Write(path, cipher->CipherOutput(), cipher->CipherLength());
}

bool ServerFile::ParseList(std::string_view text, std::vector<ServerEntry>& list) {
  list.clear();
  std::vector<std::string> records;
  std::vector<std::string> fields;
  std::vector<std::string> pieces;
  ConfigStore::SplitFields(text, ';', records);
  for (const std::string& record : records) {
    ConfigStore::SplitFields(record, ' ', fields);
    // A bad record is skipped alone; those after it are still read.
    if (fields.size() < 5) continue;
    ConfigStore::SplitFields(fields[4], '|', pieces);
    if (pieces.empty()) continue;
    ServerEntry entry;
    FillEntry(fields, entry);
    list.push_back(std::move(entry));
  }
  return !list.empty();
}

// The first record with the id wins, so a later duplicate is never seen. With records 3, 5 and 7,
// id 5 gives the second and kFound, while id 9 gives record 3 and kFirstTaken. `chosen` points
// into `records`, which must therefore stay unchanged until the entry is filled.
ServerLookup ServerFile::Lookup(std::string_view text, std::uint16_t id, ServerEntry& entry) {
  std::vector<std::string> records;
  ConfigStore::SplitFields(text, ';', records);
  if (records.empty()) return ServerLookup::kNoRecord;

  std::vector<std::string> fields;
  const std::string* chosen = &records.front();
  ServerLookup result = ServerLookup::kFirstTaken;
  for (const std::string& record : records) {
    ConfigStore::SplitFields(record, ' ', fields);
    if (!fields.empty() && NumberField(fields[0]) == id) {
      chosen = &record;
      result = ServerLookup::kFound;
      break;
    }
  }
  if (!chosen->empty()) {
    // Split again, because after an unsuccessful search `fields` holds the last record, not the
    // first.
    ConfigStore::SplitFields(*chosen, ' ', fields);
    if (!fields.empty()) FillEntry(fields, entry);
  }
  return result;
}

bool ServerFile::ReadList(const std::string& path, std::vector<ServerEntry>& list) {
  // Emptied before the open, so a missing file leaves no old entries behind.
  list.clear();
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::array<char, kListReadSize> bytes{};
  const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file.get());
  return ParseList(ConfigStore::DecipherText(std::string_view(bytes.data(), count)), list);
}

ServerLookup ServerFile::Find(const std::string& path, std::uint16_t id, ServerEntry& entry) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return ServerLookup::kNoFile;
  // The whole zeroed area is deciphered, whatever the file's length.
  std::array<char, kLookupReadSize> bytes{};
  IgnoreResult(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  return Lookup(ConfigStore::DecipherText(std::string_view(bytes.data(), bytes.size())), id, entry);
}

// Only kFirstTaken changes and saves `record`; the other results leave it alone. The returned
// value describes the lookup, not whether the save succeeded.
ServerLookup FindChosenServer(const std::string& server_path, const std::string& config_path,
                              AppConfig& record, ServerEntry& entry) {
  const ServerLookup found = ServerFile().Find(server_path, record.cur_server_id, entry);
  if (found == ServerLookup::kFirstTaken) {
    record.cur_server_id = 1;
    static_cast<void>(ConfigStore().WriteConfig(config_path, record));
  }
  return found;
}

}  // namespace halyard
