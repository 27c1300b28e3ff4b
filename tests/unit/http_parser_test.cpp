// HTTP reading shared by the service's relay and the client's HTTP port: request and response
// heads, request targets and body framing.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_body.h"
#include "http/http_message.h"
#include "http/http_target.h"

namespace halyard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One byte per character, so sizes of the text and of the bytes can be compared directly.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(HttpHead, RequestHeadsAreReadOrRefused) {
  struct Case {
    std::string text;
    HeadStatus status;
  };
  // Without its empty line a head is incomplete, not invalid, because more bytes may follow; once
  // it outgrows kMaxHttpHeadSize it is too large instead. The invalid rows each break one rule:
  // the version, single spaces in the request line, the characters of the method, no space before
  // the colon, no folded lines, no bare CR, a colon in every field, no control characters in the
  // target.
  const Case cases[] = {
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::kComplete},
      {"\r\nGET http://a/ HTTP/1.0\nHost: a\n\n", HeadStatus::kComplete},  // bare LF, CRLF first
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n", HeadStatus::kIncomplete},
      {"GET http://a/ HTTP/2.0\r\n\r\n", HeadStatus::kInvalid},
      {"GET  http://a/ HTTP/1.1\r\n\r\n", HeadStatus::kInvalid},
      {"G(T http://a/ HTTP/1.1\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/ HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/ HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/ HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/ HTTP/1.1\r\nNoColon\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/\x01 HTTP/1.1\r\n\r\n", HeadStatus::kInvalid},
      {"GET http://a/ HTTP/1.1\r\nX: " + std::string(kMaxHttpHeadSize, 'x'), HeadStatus::kTooLarge},
  };
  // The message is cut to 60 characters because the last row is longer than the size limit.
  for (const Case& entry : cases) {
    EXPECT_EQ(ParseRequestHead(entry.text).status, entry.status) << entry.text.substr(0, 60);
  }

  HeadParse<HttpRequestHead> parse =
      ParseRequestHead("POST http://h:81/p?q=1 HTTP/1.0\r\nA:  one \r\nB:\r\n\r\nBODY");
  ASSERT_EQ(parse.status, HeadStatus::kComplete);
  // The size runs through the empty line, so the body starts at that offset and BODY is not
  // counted.
  EXPECT_EQ(parse.size,
            std::string("POST http://h:81/p?q=1 HTTP/1.0\r\nA:  one \r\nB:\r\n\r\n").size());
  EXPECT_EQ(parse.head.method, "POST");
  EXPECT_EQ(parse.head.target, "http://h:81/p?q=1");
  EXPECT_EQ(parse.head.minor_version, 0);
  ASSERT_EQ(parse.head.headers.size(), 2u);
  // Spaces around a value are stripped, and a field with nothing after its colon is kept with an
  // empty value.
  EXPECT_EQ(parse.head.headers[0].value, "one");
  EXPECT_EQ(parse.head.headers[1].value, "");

  // The reason phrase may be missing altogether, but the status must have exactly three digits and
  // the protocol must be HTTP.
  HeadParse<HttpResponseHead> response = ParseResponseHead("HTTP/1.1 204\r\n\r\n");
  ASSERT_EQ(response.status, HeadStatus::kComplete);
  EXPECT_EQ(response.head.status, 204);
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 2000 OK\r\n\r\n").status, HeadStatus::kInvalid);
  EXPECT_EQ(ParseResponseHead("ICY 200 OK\r\n\r\n").status, HeadStatus::kInvalid);
}

// A head arriving a byte at a time is found complete exactly when its empty line is in.
TEST(HttpHead, HeadEndIsSeenWhenItArrivesInPieces) {
  for (const std::string head : {"GET http://a/ HTTP/1.1\r\nA: b\r\n\r\n", "HTTP/1.0 200 OK\n\n"}) {
    // Kept across the growing prefixes of one head and reset for the next. The end must be seen
    // even when its bytes are divided between two calls.
    std::size_t scanned = 0;
    for (std::size_t size = 1; size <= head.size(); ++size) {
      EXPECT_EQ(HeadWorthParsing(std::string_view(head).substr(0, size), scanned),
                size == head.size())
          << head << size;
    }
  }
}

TEST(HttpTarget, AbsoluteAndConnectTargets) {
  struct Case {
    std::string target;
    bool connect;
    bool ok;
    std::string authority;
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"http://Example.COM/a/b?c", false, true, "Example.COM", "/a/b?c", "example.com:80"},
      {"HTTP://h:8080", false, true, "h:8080", "/", "h:8080"},
      {"http://h?x=1#frag", false, true, "h", "/?x=1", "h:80"},
      {"http://[::1]:81/x", false, true, "[::1]:81", "/x", "[::1]:81"},
      {"http://127.0.0.1/", false, true, "127.0.0.1", "/", "127.0.0.1:80"},
      {"https://h/", false, false, "", "", ""},
      {"/relative", false, false, "", "", ""},
      {"http://user@h/", false, false, "", "", ""},
      {"http://h:0/", false, false, "", "", ""},
      {"http://h:65536/", false, false, "", "", ""},
      {"http://::1/", false, false, "", "", ""},
      {"http:///x", false, false, "", "", ""},
      {"host:443", true, true, "host:443", "", "host:443"},
      {"[2001:db8::1]:443", true, true, "[2001:db8::1]:443", "", "[2001:db8::1]:443"},
      {"host", true, false, "", "", ""},
      {"[not-v6]:443", true, false, "", "", ""},
  };
  for (const Case& entry : cases) {
    std::optional<HttpTarget> target =
        entry.connect ? ParseConnectTarget(entry.target) : ParseAbsoluteHttpTarget(entry.target);
    ASSERT_EQ(target.has_value(), entry.ok) << entry.target;
    // A refused target has no parts to compare.
    if (!target) continue;
    EXPECT_EQ(target->authority, entry.authority) << entry.target;
    EXPECT_EQ(target->path, entry.path) << entry.target;
    EXPECT_EQ(target->key, entry.key) << entry.target;
  }
}

TEST(HttpBody, RequestFramingRefusesAmbiguousBodies) {
  // The by-value parameter gives the braced lists below their type, HttpHeaders.
  auto framing = [](HttpHeaders headers) { return RequestBodyFraming(headers); };
  EXPECT_EQ(framing({})->kind, BodyFraming::Kind::kNone);
  EXPECT_EQ(framing({{"Content-Length", "12"}})->length, 12u);
  // Repeated lengths are accepted only if they all agree: three times 5 is 5, whereas 5 and 6 are
  // refused below.
  EXPECT_EQ(framing({{"Content-Length", "5, 5"}, {"content-length", "5"}})->length, 5u);
  EXPECT_EQ(framing({{"Transfer-Encoding", "gzip, Chunked"}})->kind, BodyFraming::Kind::kChunked);
  EXPECT_FALSE(framing({{"Content-Length", "5"}, {"Content-Length", "6"}}));
  EXPECT_FALSE(framing({{"Content-Length", "-1"}}));
  EXPECT_FALSE(framing({{"Content-Length", "1e3"}}));
  // With both fields present, two readers could disagree on where the body ends, so the request is
  // refused. Chunked must also be the last coding, or its end could not be found.
  EXPECT_FALSE(framing({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}));
  EXPECT_FALSE(framing({{"Transfer-Encoding", "chunked, gzip"}}));

  HttpResponseHead head;
  head.status = 200;
  head.headers = {{"Content-Length", "10"}};
  // The answer to a HEAD request has no body even though it states a length, and the same goes for
  // a 304. That is why the method is passed in along with the head.
  EXPECT_EQ(ResponseBodyFraming(head, "HEAD")->kind, BodyFraming::Kind::kNone);
  EXPECT_EQ(ResponseBodyFraming(head, "GET")->kind, BodyFraming::Kind::kLength);
  head.status = 304;
  EXPECT_EQ(ResponseBodyFraming(head, "GET")->kind, BodyFraming::Kind::kNone);
  head.status = 200;
  head.headers = {};
  // A response without a length runs until the connection closes, whereas a request without one
  // has no body.
  EXPECT_EQ(ResponseBodyFraming(head, "GET")->kind, BodyFraming::Kind::kUntilClose);
}

// The end of a chunked body is found however the bytes are split.
TEST(HttpBody, ChunkedBodyEndsAtItsLastLineInEverySplit) {
  // The chunks hold 4, 5 and 14 (hex E) bytes. The third contains an empty line as data, which
  // must not be taken for the end. The extension after the first size and the space after the
  // second are skipped, and the trailer after the zero chunk still belongs to the body.
  const std::string body =
      "4;name=value\r\nWiki\r\n5 \r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string after = "GET http://next/ HTTP/1.1\r\n\r\n";
  const Bytes bytes = ToBytes(body + after);
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    HttpBodyTracker tracker(BodyFraming{BodyFraming::Kind::kChunked, 0});
    // Consume returns how many bytes it took. The second call goes on from there, and the request
    // that follows must stay untouched, so the total equals the body's size even when the split
    // lies beyond its end.
    std::size_t used = tracker.Consume(bytes.data(), split);
    if (!tracker.done()) used += tracker.Consume(bytes.data() + used, bytes.size() - used);
    ASSERT_TRUE(tracker.done()) << split;
    EXPECT_EQ(used, body.size()) << split;
  }

  // In turn: a size that is not hexadecimal, four bytes of data not followed by CRLF, and a size
  // line that goes on for 5000 bytes without ending.
  const std::vector<std::string> broken_bodies = {"zz\r\n", "4\r\nWikiX\r\n",
                                                  "1;" + std::string(5000, 'e')};
  for (const std::string& broken : broken_bodies) {
    HttpBodyTracker tracker(BodyFraming{BodyFraming::Kind::kChunked, 0});
    Bytes data = ToBytes(broken);
    tracker.Consume(data.data(), data.size());
    EXPECT_TRUE(tracker.failed()) << broken.substr(0, 20);
  }
}

TEST(HttpHead, HopByHopFieldsStayBehindButBodyFramingTravels) {
  // Fields named in Connection are dropped along with it, and Proxy-Authorization goes without
  // being named. Content-Length is named too but is still passed on, because the next reader needs
  // it to find the end of the body.
  HttpHeaders headers = {{"Connection", "keep-alive, X-Secret, Content-Length"},
                         {"X-Secret", "1"},
                         {"Proxy-Authorization", "Basic x"},
                         {"Keep-Alive", "timeout=5"},
                         {"Content-Length", "3"},
                         {"Accept", "*/*"}};
  std::string out;
  AppendEndToEndFields(headers, {}, out);
  EXPECT_EQ(out, "Content-Length: 3\r\nAccept: */*\r\n");
  // The first argument is the minor version: HTTP/1.0 stays open only when asked to, here through
  // Proxy-Connection, and "close" ends an HTTP/1.1 connection.
  EXPECT_TRUE(WantsKeepAlive(0, {{"Proxy-Connection", "Keep-Alive"}}));
  EXPECT_FALSE(WantsKeepAlive(0, {}));
  EXPECT_FALSE(WantsKeepAlive(1, {{"Connection", "close"}}));
}

}  // namespace
}  // namespace halyard
