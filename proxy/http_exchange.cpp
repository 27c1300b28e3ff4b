/*
 * Carries one HTTP request to an upstream and its response back to the browser, by following the
 * framing of both bodies. Run sends the request whole before it reads the response, and leaves in
 * `buffer` the bytes that belong to the next request. Its result tells the caller whether the
 * connection can go on; after a refusal the caller finds the request's bytes in `kept`.
 * OriginRequestHead builds the head for a request that goes straight to its origin.
 */
#include "proxy/http_exchange.h"

#include <optional>
#include <string_view>

#include "http/http_body.h"
#include "platform/net.h"
#include "proxy/http_local_end.h"
#include "proxy/relay_stream.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {

constexpr std::size_t kClientReadRoom = 64 * 1024;

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void Drop(std::vector<std::uint8_t>& bytes, std::size_t count) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// The browser's next bytes appended to `into`; <= 0 at its end, on failure or silence.
long ReceiveFromClient(const Socket& client, std::chrono::milliseconds wait,
                       std::vector<std::uint8_t>& into) {
  if (SocketHelper::WaitReadable(client.fd(), wait) != 0) return -1;
  const std::size_t before = into.size();
  into.resize(before + kClientReadRoom);
  const long received = ReceiveOnce(client.fd(), into.data() + before, kClientReadRoom);
  // Cut back to what came; a failure's negative count is taken as 0, so `into` is then unchanged.
  into.resize(before + static_cast<std::size_t>(std::max(received, 0L)));
  return received;
}

}  // namespace

HttpExchange::End HttpExchange::Run(const std::string& outgoing_head, UpstreamChannel& upstream,
                                    bool refusal_possible) {
  RelayStream to_client(client.fd(), setting.send_wait, setting.stop.flag());
  // Once a piece did not fit, `kept` has a gap, but it matters only after kRefused, which the
  // cleared flag rules out.
  auto keep = [&](const std::uint8_t* data, std::size_t size) {
    if (kept.size() + size <= keep_limit) {
      kept.insert(kept.end(), data, data + size);
    } else {
      refusal_possible = false;  // too much to send again: a refusal passes on
    }
  };
  auto send_up = [&](const std::uint8_t* data, std::size_t size) {
    if (size == 0) return true;
    keep(data, size);
    sent.Add(size);
    return upstream.Send({data, size});
  };

  // The request: its head, then its body as framed, from what is buffered and then the browser.
  kept.clear();
  // The browser's own head is kept, not the outgoing one, so that a retry starts from the same
  // buffer as the first try.
  keep(buffer.data(), head_size);
  if (!upstream.Send(
          {reinterpret_cast<const std::uint8_t*>(outgoing_head.data()), outgoing_head.size()})) {
    return End::kBroken;
  }
  sent.Add(outgoing_head.size());
  Drop(buffer, head_size);
  const std::optional<BodyFraming> request_framing = RequestBodyFraming(head.headers);
  if (!request_framing) return End::kBroken;  // checked before the request was sent
  HttpBodyTracker request_body(*request_framing);
  // What is buffered is consumed before each receive, so a body that came whole with its head
  // never waits for the browser.
  for (;;) {
    const std::size_t used = request_body.Consume(buffer.data(), buffer.size());
    if (!send_up(buffer.data(), used)) return End::kBroken;
    Drop(buffer, used);
    if (request_body.done()) break;
    if (request_body.failed()) return End::kBroken;
    if (setting.stop.IsSet() || ReceiveFromClient(client, setting.wait, buffer) <= 0) {
      return End::kBroken;
    }
  }

  // The response: interim heads pass on, then the final head and its body as framed.
  std::vector<std::uint8_t> answer;
  std::size_t scanned = 0;
  HeadParse<HttpResponseHead> response;
  for (;;) {
    if (HeadWorthParsing(AsText(answer), scanned)) {
      response = ParseResponseHead(AsText(answer));
      if (response.status == HeadStatus::kInvalid || response.status == HeadStatus::kTooLarge) {
        return End::kBroken;
      }
      if (response.status == HeadStatus::kComplete) {
        if (refusal_possible && IsRelayLimitAnswer(AsText(answer))) return End::kRefused;
        // Only the first complete head can be the tunnel's refusal; after an interim answer the
        // same 503 would pass on.
        refusal_possible = false;
        // A 101 would switch the connection to another protocol: not relayed request by request.
        if (response.head.status >= 200 || response.head.status == 101) break;
        if (to_client.Send(answer.data(), response.size) <= 0) return End::kBroken;
        received.Add(response.size);
        Drop(answer, response.size);
        // Dropping the head moved the next one to the front, so its scan starts from 0.
        scanned = 0;
        continue;
      }
    }
    if (setting.stop.IsSet() || upstream.Receive(answer) <= 0) return End::kBroken;
  }
  if (response.head.status == 101) return End::kBroken;
  const std::optional<BodyFraming> response_framing =
      ResponseBodyFraming(response.head, head.method);
  if (!response_framing) return End::kBroken;
  HttpBodyTracker response_body(*response_framing);
  std::size_t pending = response.size;  // the head passes on with the first body bytes
  for (;;) {
    // With a head of 120 bytes and 300 bytes at hand, 180 are offered to the body; if all belong
    // to it, one send passes all 300. A response without a body still gets its head out here.
    const std::size_t used =
        response_body.Consume(answer.data() + pending, answer.size() - pending);
    const std::size_t passing = pending + used;
    if (passing > 0) {
      if (to_client.Send(answer.data(), passing) <= 0) return End::kBroken;
      received.Add(passing);
    }
    Drop(answer, passing);
    pending = 0;
    if (response_body.done()) break;
    if (response_body.failed()) return End::kBroken;
    if (setting.stop.IsSet()) return End::kBroken;
    const long got = upstream.Receive(answer);
    // For a body that runs until the connection closes, the upstream's end is the regular end; for
    // other framings it means a cut response.
    if (got == 0 && response_body.ends_at_close()) return End::kClose;
    if (got <= 0) return End::kBroken;
  }
  // Bytes beyond the response's end are no answer to anything: the upstream is not reused.
  if (!answer.empty()) return End::kClose;
  // Both heads must agree, since either side may close after this exchange.
  const bool keep_alive = WantsKeepAlive(head.minor_version, head.headers) &&
                          WantsKeepAlive(response.head.minor_version, response.head.headers);
  return keep_alive ? End::kKeepAlive : End::kClose;
}

std::string OriginRequestHead(const HttpRequestHead& head, const std::string& authority,
                              const std::string& path) {
  std::string out = head.method + " " + path + " HTTP/1." + std::to_string(head.minor_version) +
                    "\r\nHost: " + authority + "\r\n";
  AppendEndToEndFields(head.headers, {"Host"}, out);
  if (!WantsKeepAlive(head.minor_version, head.headers)) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace halyard
