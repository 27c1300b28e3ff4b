/*
 * Packs command words into request bytes and back, and picks the path of the admin socket.
 */
#include "server/admin/admin_protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace halyard {

std::string EncodeAdminRequest(const std::vector<std::string>& words) {
  std::string bytes;
  for (const std::string& word : words) {
    // A word must hold no zero byte itself, or it would decode as two.
    bytes += word;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<std::vector<std::string>> DecodeAdminRequest(std::string_view bytes) {
  std::vector<std::string> words;
  // The closing zero checked here means the find below always succeeds: "close\0bob\0" gives two
  // words.
  if (!bytes.empty() && bytes.back() != '\0') return std::nullopt;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    words.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return words;
}

std::string DefaultAdminSocketPath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // A relative folder is passed over like an unset one.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    return std::string(runtime_dir) + "/halyard-server.sock";
  }
  return "/tmp/halyard-server-" + std::to_string(::geteuid()) + "/admin.sock";
}

std::string AdminSocketToReach() {
  std::string path = DefaultAdminSocketPath();
  struct stat status {};
  // When neither socket exists the default path is returned, so that the caller's error names it.
  if (::stat(path.c_str(), &status) != 0 && ::stat(kSystemServiceAdminSocket, &status) == 0) {
    return kSystemServiceAdminSocket;
  }
  return path;
}

}  // namespace halyard
