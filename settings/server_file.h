#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_config.h"
#include "settings/server_entry.h"

namespace halyard {

// What a lookup of one server in the list found.
enum class ServerLookup {
  kFound,       // the record of the id, copied into the entry
  kNoFile,      // the file could not be opened; the entry is unchanged
  kFirstTaken,  // the id is not listed; the first record was copied instead
  kNoRecord,    // the list holds no record; the entry is unchanged
};

// The file operations on server.dat: the DES cipher text (under the configuration key) of the
// GBK records "id name description address ports" separated by ";", the ports joined by "|".
// Holds no data: make one per call. The entries hold UTF-8.
class ServerFile {
 public:
  // Replaces the file with `length` bytes, unchanged; false when it cannot be written (the old
  // file then stays whole).
  bool Write(const std::string& path, const std::uint8_t* bytes, std::size_t length);
  // Enciphers the GBK form of a UTF-8 list text ("id name description ip port|port|;...")
  // and stores it as above: the file as a list download leaves it. False also for a text GBK
  // cannot hold.
  bool WriteListText(const std::string& path, std::string_view text);

  // Empties `list` and fills it with the entries of the file's first 4096 bytes, in file order;
  // true when at least one entry was read.
  bool ReadList(const std::string& path, std::vector<ServerEntry>& list);

  // Looks up server `id` in the file's first 2048 bytes. Writes nothing but `entry`.
  ServerLookup Find(const std::string& path, std::uint16_t id, ServerEntry& entry);

  // The parsers of the two operations above, on a deciphered (GBK) text up to its first zero
  // byte; names and descriptions come out as UTF-8.
  // ParseList skips records without all five fields or without a "|" in the ports; Lookup
  // takes what fields a record has.
  static bool ParseList(std::string_view text, std::vector<ServerEntry>& list);
  static ServerLookup Lookup(std::string_view text, std::uint16_t id, ServerEntry& entry);
};

// Looks up the server `record` has chosen. When the list lacks that id, the first server is
// taken: `record.cur_server_id` becomes 1 and `record` is written to config.ini at
// `config_path`, so that the next start finds the same server.
ServerLookup FindChosenServer(const std::string& server_path, const std::string& config_path,
                              AppConfig& record, ServerEntry& entry);

}  // namespace halyard
