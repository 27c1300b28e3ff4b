#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/http_message.h"

namespace halyard {

// How the end of a message body is found.
struct BodyFraming {
  enum class Kind { kNone, kLength, kChunked, kUntilClose };
  Kind kind = Kind::kNone;
  std::uint64_t length = 0;  // kLength
};

// A request's body: chunked when Transfer-Encoding ends in "chunked", else Content-Length,
// else none. Nothing (a bad request) for another transfer coding, for Transfer-Encoding
// together with Content-Length, and for a malformed or conflicting Content-Length.
std::optional<BodyFraming> RequestBodyFraming(const HttpHeaders& headers);
// A response's body to a request with `method`: none for HEAD, 1xx, 204 and 304; chunked
// when Transfer-Encoding ends in "chunked", up to the close for another coding; else
// Content-Length, else up to the close. Nothing for a malformed or conflicting
// Content-Length.
std::optional<BodyFraming> ResponseBodyFraming(const HttpResponseHead& head,
                                               std::string_view method);

// Finds where a body ends in the bytes that follow its head, which pass on unchanged.
class HttpBodyTracker {
 public:
  HttpBodyTracker() = default;  // no body: done at once
  explicit HttpBodyTracker(const BodyFraming& framing);

  // How many of the `size` bytes belong to the body; the bytes after them follow it. After a
  // failure the count stops before the byte that broke the framing.
  std::size_t Consume(const std::uint8_t* data, std::size_t size);
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }
  // The body runs up to the connection's close, so a close ends it whole.
  bool ends_at_close() const { return state_ == State::kUntilClose; }

 private:
  enum class State {
    kDone,
    kFailed,
    kUntilClose,
    kLength,
    kChunkSize,
    kChunkSizeBlank,  // blanks after the size digits
    kChunkExtension,
    kChunkSizeLf,
    kChunkData,
    kChunkDataCr,
    kChunkDataLf,
    kTrailerStart,
    kTrailerLine,
    kTrailerLf,
  };

  void Step(std::uint8_t byte);
  void EndSizeLine();

  State state_ = State::kDone;
  std::uint64_t remaining_ = 0;  // body bytes (kLength) or chunk bytes still to come
  int size_digits_ = 0;
  std::size_t line_bytes_ = 0;     // of the current chunk size line
  std::size_t trailer_bytes_ = 0;  // of the trailer section
};

}  // namespace halyard
