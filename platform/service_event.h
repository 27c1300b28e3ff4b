#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace halyard {

// What a worker thread hands to the front end. Each event is a small struct of its own; the
// front end visits a ServiceEvent with a handler for every kind (see VisitEvent).
namespace event {

struct RunLogLine {
  std::string text;  // one run-log line, without a line end: the front end ends it
};
// What the login answer says of the account's end, for the count-down and its notices.
struct AccountTerms {
  std::uint8_t account_type = 0;
  std::uint32_t remaining_seconds = 0;  // timed and daily-limited accounts
  std::string expiry_date;              // the others: the answer's text
};
struct AccountInfo {
  std::vector<std::string> lines;  // the account page's lines, without line ends
  std::optional<AccountTerms> terms{};
};
struct SessionLost {
  unsigned char reason = 0;  // the disconnect reason
};
struct ServerNotice {
  std::string text;  // title, "/t", body
};
struct ErrorMessage {
  std::string text;  // shown in a message box
};
struct LoginResult {
  unsigned char code = 0;
};
struct LoggedOut {
  unsigned char outcome = 0;
};
struct ServerListMessage {
  std::string text;  // shown in a message box; the download is over
};
struct ServerListDate {
  std::string label;  // the date label's text
};
struct ServerListStored {
  std::string date;  // the download date; the owner thread records it
};
struct NetworkChanged {};  // the machine resumed, or its addresses or routes changed

}  // namespace event

using ServiceEvent = std::variant<event::RunLogLine, event::AccountInfo, event::SessionLost,
                                  event::ServerNotice, event::ErrorMessage, event::LoginResult,
                                  event::LoggedOut, event::ServerListMessage, event::ServerListDate,
                                  event::ServerListStored, event::NetworkChanged>;

// The handlers of one visit, as one overload set.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// A handler that does nothing for the listed kinds: a front end names what it leaves alone
// instead of a catch-all, so that a kind added later must be decided on everywhere.
template <typename... Kinds>
struct Ignore {
  template <typename Kind, typename = std::enable_if_t<(std::is_same_v<Kind, Kinds> || ...)>>
  void operator()(const Kind&) const {}
};

// True when `Visitor` has a handler for every kind of ServiceEvent.
template <typename Visitor, typename Variant = ServiceEvent>
struct HandlesEveryEvent;
template <typename Visitor, typename... Kinds>
struct HandlesEveryEvent<Visitor, std::variant<Kinds...>>
    : std::bool_constant<(std::is_invocable_v<Visitor&, const Kinds&> && ...)> {};

// Calls the one handler of `handlers` that takes the event's kind. Fails to compile when a
// kind has no handler.
template <typename... Handlers>
void VisitEvent(const ServiceEvent& happened, Handlers&&... handlers) {
  Overloaded visitor{std::forward<Handlers>(handlers)...};
  static_assert(HandlesEveryEvent<decltype(visitor)>::value,
                "every kind of ServiceEvent needs a handler (or an Ignore<...> entry)");
  std::visit(visitor, happened);
}

}  // namespace halyard
