/*
 * Carries out decoded admin requests on the server and words the answers. ExecuteAdminCommand
 * picks the command by its first word together with the number of words, so a known command with a
 * wrong count gets the usage text. Ok and Error build the first line that the admin client reads
 * to choose its exit status. Notices and closes for one account go through PushAnswer, while the
 * commands that use the store word their own outcomes.
 */
#include "server/admin/admin_commands.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "server/admin/admin_protocol.h"
#include "server/reference_server.h"
#include "server/sessions/control_records.h"

namespace halyard {

namespace {

// The body brings its own newlines; Error adds the one it needs.
std::string Ok(const std::string& body) { return std::string(kAdminOk) + "\n" + body; }
std::string Error(const std::string& reason) {
  return std::string(kAdminErrorPrefix) + reason + "\n";
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  // Two hex digits and the ending zero: byte 10 becomes "0a".
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Shared by notice and close; `what` names which of the two was queued.
std::string PushAnswer(PushResult result, const std::string& what, const std::string& account) {
  switch (result) {
    case PushResult::kQueued:
      return Ok(what + " queued for " + account + "\n");
    case PushResult::kNotLoggedIn:
      return Error(account + " is not logged in");
    case PushResult::kInvalidText:
      return Error("the notice text must have at most 512 bytes and no zero byte");
    case PushResult::kQueueFull:
      return Error("too many notices are waiting for " + account);
  }
  return Error("unknown outcome");
}

std::string ListSessions(const ReferenceServer& server) {
  std::string lines;
  for (const SessionSummary& session : server.Sessions()) {
    lines += session.account + " session " +
             HexBytes(session.key.id.data(), session.key.id.size()) + " relays " +
             std::to_string(session.relays) + "/" + std::to_string(session.max_connections) +
             " bytes in " + std::to_string(session.bytes_from_client) + " out " +
             std::to_string(session.bytes_to_client) + "\n";
  }
  // With no sessions the body is empty and the answer is just the "ok" line.
  return Ok(lines);
}

}  // namespace

std::string ExecuteAdminCommand(ReferenceServer& server, const std::vector<std::string>& words) {
  if (words.size() == 1 && words[0] == "sessions") return ListSessions(server);
  if (words.size() == 3 && words[0] == "notice") {
    return PushAnswer(server.PushNotice(words[1], words[2]), "notice", words[1]);
  }
  if (words.size() == 2 && words[0] == "notice-all") {
    if (!server.HasStore()) return Error("a notice to all servers needs a server with a store");
    // Checked up front because PushFleetNotice reports only true or false, and false is answered
    // as an unreachable store.
    if (!IsValidNoticeText(words[1])) {
      return Error("the notice text must have at most 512 bytes and no zero byte");
    }
    if (!server.PushFleetNotice(words[1])) return Error("the store cannot be reached");
    return Ok("notice sent to every server\n");
  }
  if (words.size() == 3 && words[0] == "close") {
    const std::string& text = words[2];
    std::uint8_t reason = 0;
    // Parsing into a uint8_t makes the range check: "256" is out of range, and "-1" and "+5" are
    // no numbers here. "12x" parses as 12 but stops before the end, which the next line refuses.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reason);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return Error("the close reason must be a number from 0 to 255");
    }
    // This server is tried first, and only "not logged in" goes on to the store; a full queue, for
    // one, is answered from here.
    const PushResult here = server.PushClose(words[1], reason);
    // Not here: the server that holds the account closes it.
    if (here == PushResult::kNotLoggedIn && server.HasStore()) {
      if (!server.PushFleetClose(words[1], reason)) return Error("the store cannot be reached");
      return Ok("close notice sent to the server holding " + words[1] + "\n");
    }
    return PushAnswer(here, "close notice", words[1]);
  }
  return Error(
      "unknown request; use: notice ACCOUNT TEXT | notice-all TEXT | close ACCOUNT REASON | "
      "sessions");
}

}  // namespace halyard
