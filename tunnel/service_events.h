#pragma once

namespace halyard {

// Codes of the events worker threads post to the front end (ServiceEvent::code).
enum ServiceEventCode : int {
  EVT_LOG_TEXT = 100,              // text: one run-log line, normally ending "\r\n"
  EVT_ACCOUNT_INFO = 400,          // text: the account information
  EVT_RESET_CONNECTIONS = 500,     // text "reset" (not read)
  EVT_SESSION_LOST = 700,          // byte: disconnect reason
  EVT_SERVER_NOTICE = 800,         // text: title, "/t", body
  EVT_ERROR_MESSAGE = 900,         // text: shown in a message box
  EVT_LOGIN_RESULT = 1000,         // byte: login result code
  EVT_SERVER_LIST_MESSAGE = 1100,  // text: shown in a message box
  EVT_LOGGED_OUT = 1200,           // byte: logout outcome
  EVT_SERVER_LIST_DATE = 1300,     // text: the date label
  EVT_SERVER_LIST_STORED = 1310,   // text: the download date; the owner thread records it
  EVT_NETWORK_CHANGED = 1400,      // none: the machine's addresses or routes changed
};

// Timer ids of the front end's event target.
enum TimerId : int {
  IDT_HEARTBEAT = 1,
  IDT_BLINK = 2,
  IDT_RECONNECT = 3,
  IDT_EXIT_DELAY = 4,     // the pause between the logout at exit and the end
  IDT_SESSION_CHECK = 5,  // the answer deadline of a session check
  IDT_RESUME_WATCH = 6,   // the clocks compared for a suspend
};

}  // namespace halyard
