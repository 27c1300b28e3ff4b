#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// The admin socket: a Unix stream socket that only the server's own user may use. One request
// per connection: the client sends the words of its command, each followed by a zero byte,
// and ends its sending side; the server answers with a text whose first line is "ok" or
// "error: " and a reason, and closes.

inline constexpr std::size_t kMaxAdminRequest = 16 * 1024;
inline constexpr char kAdminOk[] = "ok";
inline constexpr char kAdminErrorPrefix[] = "error: ";

std::string EncodeAdminRequest(const std::vector<std::string>& words);
// Nothing when the bytes do not end with a zero byte (an empty request is no words).
std::optional<std::vector<std::string>> DecodeAdminRequest(std::string_view bytes);

// $XDG_RUNTIME_DIR/halyard-server.sock when that folder is set, else
// /tmp/halyard-server-<uid>/admin.sock.
std::string DefaultAdminSocketPath();

// Where the admin subcommands look when no --admin-socket is given: the default path, or
// else, when nothing is there, the socket of the service as its systemd unit runs it.
inline constexpr char kSystemServiceAdminSocket[] = "/run/halyard-server/admin.sock";
std::string AdminSocketToReach();

}  // namespace halyard
