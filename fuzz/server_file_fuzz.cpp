// The server list parsers on arbitrary deciphered text: the list reader and the single-entry
// lookup must never read out of range, and must agree on whether the text holds a record.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "settings/server_entry.h"
#include "settings/server_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halyard;
  if (size < 2) return 0;
  const auto id = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  text = text.substr(0, text.find('\0'));  // a deciphered text ends at its first zero byte

  std::vector<ServerEntry> list;
  const bool listed = ServerFile::ParseList(text, list);
  if (listed == list.empty()) std::abort();

  ServerEntry entry;
  const ServerLookup found = ServerFile::Lookup(text, id, entry);
  if (found == ServerLookup::kNoFile) std::abort();
  // Every listed entry comes from a record, so the lookup finds at least one record.
  if (listed && found == ServerLookup::kNoRecord) std::abort();
  return 0;
}
