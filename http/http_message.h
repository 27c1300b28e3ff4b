#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// HTTP/1.x message heads as the proxy relay reads and rewrites them.

inline constexpr std::size_t kMaxHttpHeadSize = 64 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;  // without the surrounding blanks
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequestHead {
  std::string method;
  std::string target;
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  HttpHeaders headers;
};

struct HttpResponseHead {
  int minor_version = 1;
  int status = 0;
  std::string reason;
  HttpHeaders headers;
};

enum class HeadStatus {
  kIncomplete,  // the empty line that ends the head has not arrived yet
  kComplete,
  kInvalid,
  kTooLarge,  // longer than kMaxHttpHeadSize
};

template <typename Head>
struct HeadParse {
  HeadStatus status = HeadStatus::kIncomplete;
  std::size_t size = 0;  // bytes of the head, its ending empty line included
  Head head;
};

// Reads a head from the start of `bytes`. Lines end in CRLF or a bare LF; empty lines before
// a request line are skipped. Refused: a request line other than "METHOD TARGET HTTP/1.x"
// with a token method and a visible-ASCII target, a status line other than
// "HTTP/1.x DDD reason", a header without a token name directly followed by ':', a folded
// header line, and control characters in a line.
HeadParse<HttpRequestHead> ParseRequestHead(std::string_view bytes);
HeadParse<HttpResponseHead> ParseResponseHead(std::string_view bytes);

// Whether a head growing in `bytes` may have ended (an empty line arrived), or has grown past
// kMaxHttpHeadSize: only then is it worth parsing. `scanned` keeps how far earlier calls
// looked, so a head that arrives a byte at a time is not read again and again from its start.
bool HeadWorthParsing(std::string_view bytes, std::size_t& scanned);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// The values of every field called `name`, joined with ", " (empty when there is none).
std::optional<std::string> JoinedValues(const HttpHeaders& headers, std::string_view name);
// The comma-separated elements of `list`, trimmed, empty ones left out.
std::vector<std::string_view> ListElements(std::string_view list);

// Whether the sender keeps the connection open after this message: HTTP/1.1 unless
// Connection (or the browsers' Proxy-Connection) says "close", HTTP/1.0 only when it says
// "keep-alive".
bool WantsKeepAlive(int minor_version, const HttpHeaders& headers);

// Writes "NAME: value" lines of every field that travels end to end: the hop-by-hop fields
// (Connection, Keep-Alive, Proxy-Connection, Proxy-Authorization, Proxy-Authenticate, TE,
// Upgrade) and the fields Connection names are left out, and so are the names in `drop`.
// Content-Length and Transfer-Encoding always travel (unless in `drop`): they frame the body
// that is passed on unchanged.
void AppendEndToEndFields(const HttpHeaders& headers, std::initializer_list<std::string_view> drop,
                          std::string& out);

// A complete response of the proxy itself with a one-line text body; the connection closes
// after it. Statuses: 400, 403, 502, 503, 504.
std::string HttpErrorResponse(int status);

}  // namespace halyard
