/*
 * Parses request and response heads out of a buffer that may still be growing, and holds the
 * header helpers that body framing and forwarding build on. HeadWorthParsing is a cheap test to
 * run as bytes arrive; the two parsers then cut the head into lines with SplitHead, check the
 * start line and turn the rest into headers. They keep no state between calls and start again from
 * the first byte. A result is either complete, with `size` marking where the body begins, or a
 * status alone. JoinedValues and ListElements let repeated fields be read as one list.
 */
#include "http/http_message.h"

#include <algorithm>
#include <cctype>

namespace halyard {

namespace {

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 0x7F can have.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return IsTokenChar(c); });
}

// Field values and reason phrases: no control characters but the tab.
bool IsFieldText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Unsigned, or bytes from 0x80 up could compare as negative and be refused as control
    // characters.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool IsVisibleAscii(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "HTTP/1.0" or "HTTP/1.1": the minor version; -1 otherwise.
int MinorVersion(std::string_view text) {
  if (text == "HTTP/1.1") return 1;
  if (text == "HTTP/1.0") return 0;
  return -1;
}

// Splits a head into lines (without their endings). `skip_leading_empty` drops empty lines
// before the first one. Sets `status` and `size`; the lines are valid while `bytes` is.
HeadStatus SplitHead(std::string_view bytes, bool skip_leading_empty,
                     std::vector<std::string_view>& lines, std::size_t& size) {
  // `lines` must come in empty, as an empty list is how a leading blank line is told from the one
  // that ends the head.
  std::size_t position = 0;
  for (;;) {
    // Checked before each line, so that a long run of blank or short lines stops at the limit too.
    if (position > kMaxHttpHeadSize) return HeadStatus::kTooLarge;
    std::size_t end = bytes.find('\n', position);
    if (end == std::string_view::npos) {
      return bytes.size() > kMaxHttpHeadSize ? HeadStatus::kTooLarge : HeadStatus::kIncomplete;
    }
    std::string_view line = bytes.substr(position, end - position);
    // Lines may end in CR LF or in LF alone; one CR is dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = end + 1;
    if (line.empty()) {
      if (lines.empty() && skip_leading_empty) continue;
      if (lines.empty()) return HeadStatus::kInvalid;
      // Counts any leading empty lines and the closing one, so it is the offset of the first byte
      // after the head.
      size = position;
      // The closing line may itself cross the limit, after the check at the top of the loop has
      // passed.
      return size > kMaxHttpHeadSize ? HeadStatus::kTooLarge : HeadStatus::kComplete;
    }
    lines.push_back(line);
  }
}

bool ParseFields(const std::vector<std::string_view>& lines, HttpHeaders& headers) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    // A name with blanks (or a folded continuation line) is refused.
    if (!IsToken(name) || !IsFieldText(value)) return false;
    headers.push_back({std::string(name), std::string(value)});
  }
  return true;
}

// The first three space-separated parts of a start line; the third keeps any spaces.
bool SplitStartLine(std::string_view line, std::string_view parts[3]) {
  // "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not Found". Two spaces after the first
  // part give an empty second one, which both parsers refuse.
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  std::size_t second = line.find(' ', first + 1);
  parts[0] = line.substr(0, first);
  if (second == std::string_view::npos) {
    parts[1] = line.substr(first + 1);
    parts[2] = {};
  } else {
    parts[1] = line.substr(first + 1, second - first - 1);
    parts[2] = line.substr(second + 1);
  }
  return true;
}

template <typename Head>
HeadParse<Head> Fail(HeadStatus status) {
  // Starts from a fresh result, so fields parsed before the failure do not reach the caller.
  HeadParse<Head> result;
  result.status = status;
  return result;
}

}  // namespace

HeadParse<HttpRequestHead> ParseRequestHead(std::string_view bytes) {
  using Result = HeadParse<HttpRequestHead>;
  std::vector<std::string_view> lines;
  Result result;
  result.status = SplitHead(bytes, /*skip_leading_empty=*/true, lines, result.size);
  if (result.status != HeadStatus::kComplete) return Fail<HttpRequestHead>(result.status);

  std::string_view parts[3];
  if (!SplitStartLine(lines[0], parts)) return Fail<HttpRequestHead>(HeadStatus::kInvalid);
  result.head.minor_version = MinorVersion(parts[2]);
  if (!IsToken(parts[0]) || !IsVisibleAscii(parts[1]) || result.head.minor_version < 0 ||
      !ParseFields(lines, result.head.headers)) {
    return Fail<HttpRequestHead>(HeadStatus::kInvalid);
  }
  result.head.method = parts[0];
  result.head.target = parts[1];
  return result;
}

HeadParse<HttpResponseHead> ParseResponseHead(std::string_view bytes) {
  using Result = HeadParse<HttpResponseHead>;
  std::vector<std::string_view> lines;
  Result result;
  // Unlike a request, a response may not start with an empty line: that is kInvalid.
  result.status = SplitHead(bytes, /*skip_leading_empty=*/false, lines, result.size);
  if (result.status != HeadStatus::kComplete) return Fail<HttpResponseHead>(result.status);

  std::string_view parts[3];
  if (!SplitStartLine(lines[0], parts)) return Fail<HttpResponseHead>(HeadStatus::kInvalid);
  std::string_view status = parts[1];
  result.head.minor_version = MinorVersion(parts[0]);
  // Exactly three digits, tested before status[0] is read below; the first digit then limits the
  // range to 100 to 599.
  bool status_ok = status.size() == 3 && std::all_of(status.begin(), status.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
  if (result.head.minor_version < 0 || !status_ok || status[0] < '1' || status[0] > '5' ||
      !IsFieldText(parts[2]) || !ParseFields(lines, result.head.headers)) {
    return Fail<HttpResponseHead>(HeadStatus::kInvalid);
  }
  result.head.status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
  result.head.reason = parts[2];
  return result;
}

bool HeadWorthParsing(std::string_view bytes, std::size_t& scanned) {
  // The longest ending, LF CR LF, has three bytes, so at most two of them were seen before. With
  // 100 bytes scanned the search resumes at 98 instead of going over the whole text again.
  const std::size_t from = scanned > 2 ? scanned - 2 : 0;  // an ending cut by the last call
  scanned = bytes.size();
  // Enough bytes count as worth parsing even without an ending, so that an oversized head reaches
  // the parser, which reports kTooLarge.
  return bytes.size() >= kMaxHttpHeadSize || bytes.find("\n\n", from) != std::string_view::npos ||
         bytes.find("\n\r\n", from) != std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> JoinedValues(const HttpHeaders& headers, std::string_view name) {
  // Stays empty when no field matches, so an absent field differs from one with an empty value.
  // Two fields of "5" give "5, 5".
  std::optional<std::string> joined;
  for (const HttpHeader& header : headers) {
    if (!EqualsIgnoringCase(header.name, name)) continue;
    if (joined) {
      *joined += ", ";
      *joined += header.value;
    } else {
      joined = header.value;
    }
  }
  return joined;
}

// The elements point into the text behind `list`, which must outlive them. Empty ones are skipped:
// "a,, b" gives "a" and "b".
std::vector<std::string_view> ListElements(std::string_view list) {
  std::vector<std::string_view> elements;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view element = Trim(list.substr(0, comma));
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return elements;
}

namespace {

// The connection options of a message: the elements of Connection and Proxy-Connection.
std::vector<std::string> ConnectionOptions(const HttpHeaders& headers) {
  std::vector<std::string> options;
  for (std::string_view name : {"Connection", "Proxy-Connection"}) {
    std::optional<std::string> values = JoinedValues(headers, name);
    if (!values) continue;
    // Copied into strings because the elements point into `values`, which ends with this pass of
    // the loop.
    for (std::string_view element : ListElements(*values)) options.emplace_back(element);
  }
  return options;
}

bool Contains(const std::vector<std::string>& options, std::string_view wanted) {
  return std::any_of(options.begin(), options.end(),
                     [&](const std::string& option) { return EqualsIgnoringCase(option, wanted); });
}

}  // namespace

bool WantsKeepAlive(int minor_version, const HttpHeaders& headers) {
  std::vector<std::string> options = ConnectionOptions(headers);
  // "close" wins over "keep-alive" when both are named; without either, 1.1 stays open and 1.0
  // does not.
  if (Contains(options, "close")) return false;
  return minor_version >= 1 || Contains(options, "keep-alive");
}

// Appends the kept fields in order, without the blank line that ends a head. Names in `drop` are
// left out even if they frame the body, unlike names listed in Connection.
void AppendEndToEndFields(const HttpHeaders& headers, std::initializer_list<std::string_view> drop,
                          std::string& out) {
  static constexpr std::string_view kHopByHop[] = {
      "Connection",         "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
      "Proxy-Authenticate", "TE",         "Upgrade"};
  // Fields that Connection names apply to this hop alone: "Connection: X-Trace" also removes
  // X-Trace.
  std::vector<std::string> named = ConnectionOptions(headers);
  auto framing = [](std::string_view name) {
    return EqualsIgnoringCase(name, "Content-Length") ||
           EqualsIgnoringCase(name, "Transfer-Encoding");
  };
  for (const HttpHeader& header : headers) {
    auto matches = [&](std::string_view name) { return EqualsIgnoringCase(header.name, name); };
    if (std::any_of(drop.begin(), drop.end(), matches)) continue;
    if (std::any_of(std::begin(kHopByHop), std::end(kHopByHop), matches)) continue;
    // Connection may not take away the fields that frame the body.
    if (!framing(header.name) && Contains(named, header.name)) continue;
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
}

std::string HttpErrorResponse(int status) {
  std::string_view reason;
  std::string_view text;
  switch (status) {
    case 400:
      reason = "Bad Request";
      text = "The proxy could not read the request.";
      break;
    case 403:
      reason = "Forbidden";
      text = "The proxy does not connect to this destination.";
      break;
    case 408:
      reason = "Request Timeout";
      text = "The request did not arrive in time.";
      break;
    case 503:
      reason = "Service Unavailable";
      text = "The account has no connection left.";
      break;
    case 504:
      reason = "Gateway Timeout";
      text = "The destination did not answer in time.";
      break;
    default:
      // Replaced too, so that the number sent matches the reason: 500 goes out as 502.
      status = 502;
      reason = "Bad Gateway";
      text = "The proxy could not reach the destination.";
      break;
  }
  // Built before the head, which needs its size: for 403 the text has 63 bytes, so Content-Length
  // is 63.
  std::string body =
      std::to_string(status) + " " + std::string(reason) + ": " + std::string(text) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace halyard
