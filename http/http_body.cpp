/*
 * Decides from a message's head how its body ends, then follows that framing through the raw
 * bytes. The BodyFraming found for a request or response picks the tracker's first state, and
 * Consume advances from there. Plain data is skipped in blocks, while chunk sizes, line ends and
 * trailers go through Step one byte at a time. All progress lives in the tracker, so input may be
 * cut at any point between calls. kDone and kFailed are final.
 */
#include "http/http_body.h"

#include <algorithm>
#include <string>
#include <vector>

namespace halyard {

namespace {

constexpr std::size_t kMaxChunkLine = 4096;  // a chunk size line with its extensions
constexpr int kMaxSizeDigits = 15;           // chunk sizes below 2^60
// Eighteen decimal digits stay below 10^18, so the sum in ContentLength cannot overflow 64 bits.
constexpr std::size_t kMaxContentLengthDigits = 18;

// Content-Length: every value (fields may repeat, values may be lists) the same number.
// Nothing when there is none; false in `valid` when one is malformed or they differ.
std::optional<std::uint64_t> ContentLength(const HttpHeaders& headers, bool& valid) {
  valid = true;
  std::optional<std::string> values = JoinedValues(headers, "Content-Length");
  if (!values) return std::nullopt;
  std::optional<std::uint64_t> length;
  std::vector<std::string_view> elements = ListElements(*values);
  // A field that is present but holds no element is malformed, which is not the same as having no
  // field.
  if (elements.empty()) valid = false;
  for (std::string_view element : elements) {
    if (element.size() > kMaxContentLengthDigits ||
        !std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      valid = false;
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : element) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Repeats must agree: "5, 5" gives 5, while "5, 6" is refused.
    if (length && *length != value) {
      valid = false;
      return std::nullopt;
    }
    length = value;
  }
  return length;
}

// Whether the last transfer coding is "chunked"; nothing when there is no Transfer-Encoding.
std::optional<bool> EndsChunked(const HttpHeaders& headers) {
  std::optional<std::string> values = JoinedValues(headers, "Transfer-Encoding");
  if (!values) return std::nullopt;
  std::vector<std::string_view> codings = ListElements(*values);
  // The last coding decides: "gzip, chunked" gives true, "chunked, gzip" and an empty value give
  // false.
  return !codings.empty() && EqualsIgnoringCase(codings.back(), "chunked");
}

BodyFraming Length(std::uint64_t length) {
  // A zero length becomes kNone, the same as having no body.
  if (length == 0) return {};
  return {BodyFraming::Kind::kLength, length};
}

int HexValue(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<BodyFraming> RequestBodyFraming(const HttpHeaders& headers) {
  bool length_valid = true;
  // Read before Transfer-Encoding, so a malformed length is refused even next to "chunked".
  std::optional<std::uint64_t> length = ContentLength(headers, length_valid);
  if (!length_valid) return std::nullopt;
  if (std::optional<bool> chunked = EndsChunked(headers)) {
    // Both framings at once, or a coding whose end cannot be found: refused.
    if (!*chunked || length) return std::nullopt;
    return BodyFraming{BodyFraming::Kind::kChunked, 0};
  }
  return Length(length.value_or(0));
}

std::optional<BodyFraming> ResponseBodyFraming(const HttpResponseHead& head,
                                               std::string_view method) {
  // These have no body even if their fields announce one, so this test must come first: a HEAD
  // answer with Content-Length 500 would otherwise leave the tracker waiting for 500 bytes.
  if (method == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304) {
    return BodyFraming{};
  }
  // Transfer-Encoding takes precedence here, and Content-Length is then not read at all.
  if (std::optional<bool> chunked = EndsChunked(head.headers)) {
    return BodyFraming{*chunked ? BodyFraming::Kind::kChunked : BodyFraming::Kind::kUntilClose, 0};
  }
  bool length_valid = true;
  std::optional<std::uint64_t> length = ContentLength(head.headers, length_valid);
  if (!length_valid) return std::nullopt;
  if (!length) return BodyFraming{BodyFraming::Kind::kUntilClose, 0};
  return Length(*length);
}

HttpBodyTracker::HttpBodyTracker(const BodyFraming& framing) {
  switch (framing.kind) {
    case BodyFraming::Kind::kNone:
      state_ = State::kDone;
      break;
    case BodyFraming::Kind::kLength:
      // Done at once for zero, since Consume would change the state only when further bytes came.
      state_ = framing.length == 0 ? State::kDone : State::kLength;
      remaining_ = framing.length;
      break;
    case BodyFraming::Kind::kChunked:
      state_ = State::kChunkSize;
      break;
    case BodyFraming::Kind::kUntilClose:
      state_ = State::kUntilClose;
      break;
  }
}

// For the chunked input "3\r\nabc\r\n0\r\n\r\nX" this returns 13 and leaves the X to what follows
// the body.
std::size_t HttpBodyTracker::Consume(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    switch (state_) {
      case State::kDone:
      case State::kFailed:
        return used;
      case State::kUntilClose:
        return size;
      case State::kLength:
      case State::kChunkData: {
        // Compared in 64 bits because `remaining_` may exceed size_t; the result is at most `size
        // - used` and so fits.
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - used));
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kChunkDataCr;
        break;
      }
      default:
        Step(data[used]);
        if (state_ == State::kFailed) return used;
        ++used;
        break;
    }
  }
  return used;
}

void HttpBodyTracker::EndSizeLine() {
  // A zero size marks the last chunk, so kChunkData is never entered with nothing to read.
  state_ = remaining_ == 0 ? State::kTrailerStart : State::kChunkData;
}

void HttpBodyTracker::Step(std::uint8_t byte) {
  switch (state_) {
    case State::kChunkSize: {
      int digit = HexValue(byte);
      if (digit >= 0) {
        if (++size_digits_ > kMaxSizeDigits) {
          state_ = State::kFailed;
        } else {
          // Builds the size digit by digit: "1a" gives 1, then 1 * 16 + 10 = 26.
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
        }
        return;
      }
      if (size_digits_ == 0) {
        state_ = State::kFailed;
        return;
      }
      // The first non-digit ends the size and is itself handled by the case below; the digits
      // already count towards the line's limit.
      line_bytes_ = size_digits_;
      [[fallthrough]];
    }
    case State::kChunkSizeBlank:
      if (byte == ' ' || byte == '\t') {
        state_ = State::kChunkSizeBlank;
      } else if (byte == ';') {
        state_ = State::kChunkExtension;
      } else if (byte == '\r') {
        state_ = State::kChunkSizeLf;
      } else if (byte == '\n') {
        EndSizeLine();
      } else {
        state_ = State::kFailed;
      }
      if (++line_bytes_ > kMaxChunkLine) state_ = State::kFailed;
      return;
    case State::kChunkExtension:
      if (byte == '\n') {
        EndSizeLine();
      } else if (++line_bytes_ > kMaxChunkLine) {
        state_ = State::kFailed;
      }
      return;
    case State::kChunkSizeLf:
      if (byte == '\n') {
        EndSizeLine();
      } else {
        state_ = State::kFailed;
      }
      return;
    case State::kChunkDataCr:
      if (byte == '\r') {
        state_ = State::kChunkDataLf;
        return;
      }
      [[fallthrough]];
    case State::kChunkDataLf:
      if (byte == '\n') {
        state_ = State::kChunkSize;
        remaining_ = 0;
        // Without this restart the digits of successive chunks would add up past kMaxSizeDigits
        // and fail a long body.
        size_digits_ = 0;
        line_bytes_ = 0;
      } else {
        state_ = State::kFailed;
      }
      return;
    case State::kTrailerStart:
      // Comes after the last chunk's size line and after each trailer line; a line end here
      // belongs to the empty line that completes the body.
      if (byte == '\r') {
        state_ = State::kTrailerLf;
      } else if (byte == '\n') {
        state_ = State::kDone;
      } else {
        state_ = State::kTrailerLine;
        ++trailer_bytes_;
      }
      return;
    case State::kTrailerLine:
      if (byte == '\n') {
        state_ = State::kTrailerStart;
      } else if (++trailer_bytes_ > kMaxHttpHeadSize) {
        state_ = State::kFailed;
      }
      return;
    case State::kTrailerLf:
      state_ = byte == '\n' ? State::kDone : State::kFailed;
      return;
    default:
      return;
  }
}

}  // namespace halyard
