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

// The file operations on config.ini, and the field splitter and cipher it shares with the
// server list (ServerFile). Holds no data: make one per call. The record holds UTF-8; the file
// holds GBK, and its texts are converted here, as they are read or written.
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

  // DES under ConfigKey, slot 0, shared with the server list (settings/server_file.h): all
  // cipher bytes of `text`, and the plain text of `cipher_bytes` up to the first zero byte.
  static std::string EncipherText(std::string_view text);
  static std::string DecipherText(std::string_view cipher_bytes);

 private:
  // The whole file; a missing one is written fresh first. Nothing when it cannot be read.
  std::optional<std::string> ReadOrCreate(const std::string& path);

  // Replaces the value of each key in `entries` where ReadConfig would find it, keeping every
  // other byte; a key the file lacks gets a line at the end.
  bool ReplaceEntries(const std::string& path,
                      const std::vector<std::pair<std::string_view, std::string>>& entries);
};

}  // namespace halyard
