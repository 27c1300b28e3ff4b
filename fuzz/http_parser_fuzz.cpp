// Arbitrary bytes as what a browser sends to the HTTP proxy relay and what an origin server
// answers: the head readers, the target and framing rules and the body tracker must neither
// crash nor disagree with themselves, however the bytes are cut.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_body.h"
#include "http/http_message.h"
#include "http/http_target.h"

namespace {

using halyard::BodyFraming;
using halyard::HeadStatus;
using halyard::HttpBodyTracker;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The body after a head, tracked in one piece and in pieces of `step` bytes: both must find
// the same end.
void TrackBody(const BodyFraming& framing, const std::uint8_t* data, std::size_t size,
               std::size_t step) {
  HttpBodyTracker whole(framing);
  std::size_t whole_used = whole.Consume(data, size);
  Check(whole_used <= size);

  HttpBodyTracker pieces(framing);
  std::size_t used = 0;
  while (used < size && !pieces.done() && !pieces.failed()) {
    std::size_t piece = std::min(step, size - used);
    std::size_t taken = pieces.Consume(data + used, piece);
    Check(taken <= piece);
    used += taken;
    if (taken < piece) break;  // the body ended, or the framing broke, inside this piece
  }
  Check(pieces.done() == whole.done());
  Check(pieces.failed() == whole.failed());
  if (whole.done() || whole.failed()) Check(used == whole_used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 16;
  ++data;
  --size;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto request = halyard::ParseRequestHead(bytes);
  if (request.status == HeadStatus::kComplete) {
    Check(request.size <= size && request.size <= halyard::kMaxHttpHeadSize);
    const halyard::HttpRequestHead& head = request.head;
    auto target = head.method == "CONNECT" ? halyard::ParseConnectTarget(head.target)
                                           : halyard::ParseAbsoluteHttpTarget(head.target);
    if (target && head.method != "CONNECT") Check(!target->path.empty() && target->path[0] == '/');
    std::string forwarded;
    halyard::AppendEndToEndFields(head.headers, {"Host"}, forwarded);
    Check(forwarded.find("\r\n\r\n") == std::string::npos);
    halyard::WantsKeepAlive(head.minor_version, head.headers);
    if (auto framing = halyard::RequestBodyFraming(head.headers)) {
      TrackBody(*framing, data + request.size, size - request.size, step);
    }
  }

  auto response = halyard::ParseResponseHead(bytes);
  if (response.status == HeadStatus::kComplete) {
    Check(response.size <= size);
    Check(response.head.status >= 100 && response.head.status <= 599);
    if (auto framing = halyard::ResponseBodyFraming(response.head, "GET")) {
      TrackBody(*framing, data + response.size, size - response.size, step);
    }
  }

  // Arriving in pieces, a head is never passed over: while HeadWorthParsing says no, no
  // complete head is there.
  std::size_t scanned = 0;
  for (std::size_t seen = step; seen < size + step; seen += step) {
    std::string_view prefix = bytes.substr(0, std::min(seen, size));
    if (halyard::HeadWorthParsing(prefix, scanned)) break;  // the relay parses from here on
    Check(halyard::ParseRequestHead(prefix).status != HeadStatus::kComplete);
    Check(halyard::ParseResponseHead(prefix).status != HeadStatus::kComplete);
  }

  // The bytes as a chunked body on their own.
  TrackBody(BodyFraming{BodyFraming::Kind::kChunked, 0}, data, size, step);
  return 0;
}
