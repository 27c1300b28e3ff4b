#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/app_config.h"
#include "settings/server_entry.h"

namespace halyard {

// The file operations on config.ini and server.dat and the field splitter both file readers
// share. Holds no data: make one per call. The records hold UTF-8; both files hold GBK, and
// their texts are converted here, as they are read or written. The server-list operations live in
// their own source file.
class ConfigStore {
 public:
  // Reads config.ini into `record`; keys the file lacks leave their fields unchanged. When no
  // file exists at `path`, a fresh one is written first. False when nothing could be read.
  bool ReadConfig(const std::string& path, AppConfig& record);

  // A file at `path` that reads whole but holds no entry of a known key (empty, garbage, another
  // kind of file, one cut short in its first line) does not read as config.ini: it is kept as
  // `<path>.damaged` (`.damaged.1`, `.damaged.2`, ... when that exists) and a fresh file is
  // written in its place. The kept file's path; nothing when the file reads, is missing or
  // cannot be opened, or could not be kept aside (then it stays as it was). A file with a
  // single known entry reads: files of other clients and hand-edited ones are never taken.
  std::optional<std::string> SetAsideDamagedConfig(const std::string& path);
  // True when `text` holds at least one entry of a known key, read as ReadConfig reads.
  static bool ReadsAsConfig(std::string_view text);

  // Writes the 14 lines of `record`. Trims local_ip and get_srv_date in the record itself
  // (empty ones become "127.0.0.1" and "2010-01-01"). The file is replaced whole or, on
  // failure (false, also for a text GBK cannot hold), left as it was.
  bool WriteConfig(const std::string& path, AppConfig& record);

  // The two halves of the above without the file: the file's bytes for `record` (nothing for a
  // text GBK cannot hold or a password that cannot be protected), and the reading of such
  // bytes into `record`, line by line as ReadConfig reads a file.
  std::optional<std::string> ConfigText(AppConfig& record);
  static void ReadConfigText(std::string_view text, AppConfig& record);

  // The stored form of an enciphered value (srv_addr, srv_port) on the line of `key`: the raw
  // cipher bytes when they read back exactly through the line format, otherwise "hex:"
  // followed by the cipher bytes in lowercase hexadecimal. CipherValueText reads both forms
  // back to the plain text.
  static std::string StoredCipherValue(std::string_view key, std::string_view plain);
  static std::string CipherValueText(std::string_view stored);

  // Writes the fresh file: server 1, ports 8080/1080, the default list server on port 443.
  bool WriteDefaultConfig(const std::string& path);

  // Records the date of a server list download: only the get_srv_date line changes (it is
  // added when the file has none), every other byte stays as it is. A missing file is written
  // fresh first. False, with the file as it was, when it cannot be read or written.
  bool WriteServerListDate(const std::string& path, std::string_view date);
  // The same for a download from a list server named by the user: the srv_addr, srv_port and
  // get_srv_date lines change (each added when missing), nothing else.
  bool WriteListServer(const std::string& path, std::uint32_t srv_addr, std::uint16_t srv_port,
                       std::string_view date);

  // Empties `list`, then appends every field that ends at a `separator`, and the rest behind
  // the last separator when that one is neither the first nor the last byte. A text without
  // the separator gives no field at all.
  static void SplitFields(std::string_view text, char separator, std::vector<std::string>& list);

  // ---- server list (server.dat) operations: declarations go here. They write the file
  // with ReplacementFile (platform/) and decipher it with DecipherText below. ----
  // Replaces the file with `length` bytes, unchanged; false when it cannot be written (the old
  // file then stays whole).
  bool WriteServerFile(const std::string& path, const std::uint8_t* bytes, std::size_t length);
  // Enciphers the GBK form of a UTF-8 list text ("id name description ip port|port|;...")
  // under the configuration key and stores it as above: the file as a list download leaves
  // it. False also for a text GBK cannot hold.
  bool WriteServerListText(const std::string& path, std::string_view text);

  // Empties `list` and fills it with the entries of the file's first 4096 bytes, in file order;
  // true when at least one entry was read.
  bool ReadServerList(const std::string& path, std::vector<ServerEntry>& list);

  // Looks up server `id` in the file's first 2048 bytes. 0: found and copied into `entry`, or
  // the file could not be opened (`entry` unchanged); 1: missing, the first record was copied
  // and `running.cur_server_id` became 1, written to the config file at `config_path`;
  // -1: the file holds no record.
  int FindServer(const std::string& path, std::uint16_t id, ServerEntry& entry, AppConfig& running,
                 const std::string& config_path);

  // The parsers of the two operations above, on a deciphered (GBK) text up to its first zero
  // byte; names and descriptions come out as UTF-8.
  // ParseServerList skips records without all five fields or without a "|" in the ports;
  // LookupServer returns 0 (found), 1 (first record taken instead) or -1 (no record) and takes
  // what fields a record has.
  static bool ParseServerList(std::string_view text, std::vector<ServerEntry>& list);
  static int LookupServer(std::string_view text, std::uint16_t id, ServerEntry& entry);
  // ---- end of server list operations ----

 private:
  // The whole file; a missing one is written fresh first. Nothing when it cannot be read.
  std::optional<std::string> ReadOrCreate(const std::string& path);

  // Replaces the value of each key in `entries` where ReadConfig would find it, keeping every
  // other byte; a key the file lacks gets a line at the end.
  bool ReplaceEntries(const std::string& path,
                      const std::vector<std::pair<std::string_view, std::string>>& entries);

  // DES under ConfigKey, slot 0: all cipher bytes of `text`, and the plain text of
  // `cipher_bytes` up to the first zero byte.
  static std::string EncipherText(std::string_view text);
  static std::string DecipherText(std::string_view cipher_bytes);
};

}  // namespace halyard
