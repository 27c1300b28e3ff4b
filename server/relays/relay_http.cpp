#include "server/relays/relay_http.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http/http_body.h"
#include "http/http_message.h"
#include "http/http_target.h"
#include "server/io/async_poll.h"
#include "server/relays/destination_connect_async.h"
#include "server/relays/destination_stream.h"
#include "server/relays/relay_byte_queue.h"
#include "server/relays/stream_relay_async.h"

namespace halyard {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Request body bytes waiting for the destination before the client is read no more.
constexpr std::size_t kUpstreamBacklog = 64 * 1024;
constexpr char kConnectEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

int StatusFor(DestinationError error) {
  switch (error) {
    case DestinationError::kRefused:
      return 403;
    case DestinationError::kTimedOut:
      return 504;
    default:
      return 502;
  }
}

std::string ForwardedRequestHead(const HttpRequestHead& head, const HttpTarget& target) {
  std::string out = head.method + " " + target.path + " HTTP/1." +
                    std::to_string(head.minor_version) + "\r\nHost: " + target.authority + "\r\n";
  AppendEndToEndFields(head.headers, {"Host"}, out);
  out += "\r\n";
  return out;
}

// The proxy speaks HTTP/1.1 to the client whatever the origin speaks; the body keeps the
// framing the origin chose for the request's version. `keep_alive`: nothing for an interim
// (1xx) response.
std::string ForwardedResponseHead(const HttpResponseHead& head, std::optional<bool> keep_alive,
                                  bool drop_content_length) {
  std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n";
  if (drop_content_length) {
    AppendEndToEndFields(head.headers, {"Content-Length"}, out);
  } else {
    AppendEndToEndFields(head.headers, {}, out);
  }
  if (keep_alive) out += *keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

class HttpProxyRelay {
 public:
  HttpProxyRelay(asio::ip::tcp::socket& socket, RelayClient& client, RelayWatch& watch,
                 const RelaySettings& settings, RelayTraffic& traffic,
                 const std::function<void()>& on_slow_head)
      : socket_(socket),
        client_(client),
        watch_(watch),
        settings_(settings),
        traffic_(traffic),
        on_slow_head_(on_slow_head) {}

  asio::awaitable<RelayClose> Run(const std::uint8_t* initial, std::size_t size);

 private:
  enum class Phase { kRequestHead, kExchange, kTunnel, kClosing };

  asio::awaitable<bool> Advance();
  bool HeadTooSlow();
  asio::awaitable<bool> StartRequest();
  asio::awaitable<bool> Connect(const HttpTarget& target);
  bool ForwardRequestBody();
  bool HandleResponse();
  bool HandleResponseHead();
  void FinishExchange();
  void ConcludeAfterUpstreamEnd();
  void Respond(int status);
  void BadGateway();
  void CloseUpstream();
  void UpstreamEnded();
  enum class ClientRead { kSome, kEnded, kBroken };
  ClientRead ReadClient();
  void ReadUpstream();
  asio::awaitable<RelayClose> Tunnel();

  asio::ip::tcp::socket& socket_;
  RelayClient& client_;
  RelayWatch& watch_;
  const RelaySettings& settings_;
  RelayTraffic& traffic_;
  const std::function<void()>& on_slow_head_;
  // Taken while an exchange reads its response; an idle connection holds none.
  std::vector<std::uint8_t> buffer_;
  // When the first byte of the request head being read arrived.
  std::optional<std::chrono::steady_clock::time_point> head_started_;
  std::optional<RelayClose> ended_;
  Phase phase_ = Phase::kRequestHead;
  ByteQueue from_client_;
  std::size_t request_head_scanned_ = 0;  // of from_client_, for HeadWorthParsing

  std::optional<DestinationStream> upstream_;
  std::string upstream_key_;
  ByteQueue from_upstream_;
  // Body bytes of the last upstream read still in buffer_: once the response head is out and
  // nothing older waits in from_upstream_, they go to the client from there, one copy less.
  std::span<const std::uint8_t> unread_;
  std::size_t response_head_scanned_ = 0;
  bool upstream_ended_ = false;   // the upstream of the current exchange closed or failed
  bool upstream_broken_ = false;  // ... and it failed (a reset), rather than closed
  bool client_ended_ = false;     // the client ended its sending: no request follows
  bool reset_at_close_ = false;   // the response was cut off: the client hears of it by a reset

  // The exchange in progress.
  std::string method_;
  int request_minor_version_ = 1;
  bool client_keep_alive_ = false;
  bool upstream_reused_ = false;     // an earlier exchange used the same upstream connection
  bool upstream_reusable_ = false;   // the response leaves the upstream open for another
  bool response_seen_ = false;       // the upstream sent something for this exchange
  bool response_head_done_ = false;  // the final response head went to the client
  HttpBodyTracker request_body_;
  HttpBodyTracker response_body_;
};

asio::awaitable<RelayClose> HttpProxyRelay::Run(const std::uint8_t* initial, std::size_t size) {
  from_client_.Append(initial, size);
  for (;;) {
    while (!ended_) {
      const bool moved = co_await Advance();
      if (!moved) break;
      watch_.Touch();
    }
    if (ended_) co_return *ended_;
    // With the client's sending ended, no further request can complete.
    if (client_ended_ && phase_ == Phase::kRequestHead) phase_ = Phase::kClosing;
    if (phase_ == Phase::kTunnel) {
      const RelayClose close = co_await Tunnel();
      co_return close;
    }
    if (HeadTooSlow()) {
      on_slow_head_();
      Respond(408);
      continue;
    }

    const std::size_t queued = client_.pending() + (upstream_ ? upstream_->pending() : 0);
    if (!client_.SendSome()) co_return RelayClose::kAtOnce;
    const bool upstream_failed = upstream_ && !upstream_->Flush();
    if (upstream_failed) UpstreamEnded();
    if (client_.pending() + (upstream_ ? upstream_->pending() : 0) != queued || upstream_failed) {
      watch_.Touch();
      continue;  // what waited for these sends may move now
    }
    if (phase_ == Phase::kClosing && client_.pending() == 0) {
      co_return reset_at_close_ ? RelayClose::kReset : RelayClose::kGracefully;
    }

    if (std::optional<RelayEnd> end = watch_.Check()) {
      if (*end == RelayEnd::kIdle && phase_ == Phase::kExchange && !response_head_done_) {
        Respond(504);
        watch_.Touch();  // the time to deliver the answer
        continue;
      }
      co_return RelayClose::kAtOnce;
    }
    // The rest of a packet that came in part is overdue: the client's connection is broken.
    const std::optional<IoClock::time_point> part_due = client_.PartDue();
    if (part_due && IoClock::now() >= *part_due) co_return RelayClose::kAtOnce;
    if (phase_ == Phase::kRequestHead && unread_.empty()) buffer_ = {};

    const bool upstream_busy = upstream_ && upstream_->pending() >= kUpstreamBacklog;
    const bool want_client =
        !client_ended_ &&
        (phase_ == Phase::kClosing || (from_client_.size() < kMaxHttpHeadSize && !upstream_busy));
    const bool want_upstream = upstream_ && phase_ != Phase::kClosing && client_.pending() == 0;
    // Packets already received wait for no poll.
    const bool client_buffered = want_client && client_.HasBufferedPacket();
    const AsyncPollEntry client_entry{
        &socket_,
        static_cast<short>((want_client ? POLLIN : 0) | (client_.pending() > 0 ? POLLOUT : 0))};
    const AsyncPollEntry upstream_entry{
        upstream_ ? &upstream_->socket() : nullptr,
        static_cast<short>((want_upstream ? POLLIN : 0) |
                           (upstream_ && upstream_->pending() > 0 ? POLLOUT : 0))};
    IoClock::time_point until =
        IoClock::now() + std::chrono::milliseconds(watch_.WaitMilliseconds());
    if (head_started_) until = std::min(until, *head_started_ + settings_.timings.http_head);
    if (part_due) until = std::min(until, *part_due);
    if (client_buffered) until = IoClock::now();
    pollfd entries[2];
    const int ready = co_await PollAsync(client_entry, upstream_entry, until, entries);
    if (ready < 0) co_return RelayClose::kAtOnce;
    if (ready == 0 && !client_buffered) continue;

    const short client_events = entries[0].revents;
    if (client_events & (POLLERR | POLLNVAL)) co_return RelayClose::kAtOnce;
    if (want_client && (client_buffered || (client_events & (POLLIN | POLLHUP)))) {
      const ClientRead read = ReadClient();
      if (read == ClientRead::kBroken) co_return RelayClose::kAtOnce;
      if (read == ClientRead::kEnded) {
        client_ended_ = true;
        // A request whose body never came whole cannot be answered.
        if (phase_ == Phase::kExchange && !request_body_.done()) co_return RelayClose::kAtOnce;
      }
    } else if (client_events & POLLHUP) {
      co_return RelayClose::kAtOnce;
    }

    const short upstream_events = entries[1].revents;
    if (!upstream_) continue;
    if (want_upstream && (upstream_events & (POLLIN | POLLHUP | POLLERR))) {
      ReadUpstream();
    } else if (upstream_events & (POLLERR | POLLHUP | POLLNVAL)) {
      upstream_broken_ = (upstream_events & POLLHUP) == 0;
      UpstreamEnded();
    }
  }
}

// Reads the client's packets that are in: kEnded when the client ended its sending between
// packets, kBroken when its connection failed or broke the packet layout. An end that
// follows packets read now is reported by the next call, once they are handled.
HttpProxyRelay::ClientRead HttpProxyRelay::ReadClient() {
  bool some = false;
  while (from_client_.size() < kMaxHttpHeadSize || !some) {
    const AsyncPacketRead read = client_.Read();
    if (read.status == ReadStatus::kNotReadable) break;
    if (read.status == ReadStatus::kClosed && some) break;
    if (!read.ok()) {
      const bool ended = read.status == ReadStatus::kClosed && !read.mid_packet;
      return ended ? ClientRead::kEnded : ClientRead::kBroken;
    }
    some = true;
    if (phase_ != Phase::kClosing) {
      from_client_.Append(client_.payload(), client_.payload_size());
    }
  }
  if (some) watch_.Touch();
  return ClientRead::kSome;
}

void HttpProxyRelay::ReadUpstream() {
  // The read below reuses buffer_: what is still unhandled there keeps its place in line.
  from_upstream_.Append(unread_.data(), unread_.size());
  unread_ = {};
  if (buffer_.empty()) buffer_.resize(kReadChunk);
  long received = upstream_->Read(buffer_.data(), buffer_.size());
  if (received == DestinationStream::kNothingYet) return;
  if (received <= 0) {
    upstream_broken_ = received < 0;
    UpstreamEnded();
    return;
  }
  watch_.Touch();
  if (phase_ != Phase::kExchange) {
    // An idle upstream has nothing to say: whatever it sends ends it.
    CloseUpstream();
    return;
  }
  response_seen_ = true;
  const std::size_t size = static_cast<std::size_t>(received);
  if (response_head_done_ && from_upstream_.empty()) {
    unread_ = {buffer_.data(), size};
  } else {
    from_upstream_.Append(buffer_.data(), size);
  }
}

// A close and a failure end the exchange the same way.
void HttpProxyRelay::UpstreamEnded() {
  upstream_.reset();
  upstream_key_.clear();
  if (phase_ == Phase::kExchange) upstream_ended_ = true;
}

void HttpProxyRelay::CloseUpstream() {
  upstream_.reset();
  upstream_key_.clear();
  from_upstream_.Clear();
  unread_ = {};
  response_head_scanned_ = 0;
}

asio::awaitable<bool> HttpProxyRelay::Advance() {
  switch (phase_) {
    case Phase::kRequestHead: {
      if (from_client_.empty()) co_return false;
      const bool started = co_await StartRequest();
      co_return started;
    }
    case Phase::kExchange: {
      bool moved = ForwardRequestBody();
      if (phase_ != Phase::kExchange) co_return true;
      // The response moves on once the client has taken what went before.
      if (client_.pending() == 0) {
        if (HandleResponse()) co_return true;
        if (upstream_ended_) {  // and nothing more of the response can be read
          ConcludeAfterUpstreamEnd();
          co_return true;
        }
      }
      co_return moved;
    }
    default:
      co_return false;
  }
}

// A head's time runs from its first byte, so an idle keep-alive connection is left to the
// idle limit while a head that trickles in is not.
bool HttpProxyRelay::HeadTooSlow() {
  if (phase_ != Phase::kRequestHead || from_client_.empty()) {
    head_started_.reset();
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!head_started_) head_started_ = now;
  return now - *head_started_ >= settings_.timings.http_head;
}

asio::awaitable<bool> HttpProxyRelay::StartRequest() {
  if (!HeadWorthParsing(from_client_.view(), request_head_scanned_)) co_return false;
  HeadParse<HttpRequestHead> parse = ParseRequestHead(from_client_.view());
  if (parse.status == HeadStatus::kIncomplete && from_client_.size() < kMaxHttpHeadSize) {
    co_return false;
  }
  request_head_scanned_ = 0;
  if (parse.status != HeadStatus::kComplete) {
    Respond(400);
    co_return true;
  }
  from_client_.Consume(parse.size);
  HttpRequestHead& head = parse.head;

  if (head.method == "CONNECT") {
    std::optional<HttpTarget> target = ParseConnectTarget(head.target);
    if (!target) {
      Respond(400);
      co_return true;
    }
    CloseUpstream();
    const bool connected = co_await Connect(*target);
    if (!connected) co_return true;
    client_.QueueStream(kConnectEstablished);
    phase_ = Phase::kTunnel;
    co_return true;
  }

  std::optional<HttpTarget> target = ParseAbsoluteHttpTarget(head.target);
  std::optional<BodyFraming> framing = RequestBodyFraming(head.headers);
  if (!target || !framing) {
    Respond(400);
    co_return true;
  }
  upstream_reused_ = upstream_.has_value() && upstream_key_ == target->key;
  if (!upstream_reused_) {
    CloseUpstream();
    const bool connected = co_await Connect(*target);
    if (!connected) co_return true;
    upstream_key_ = target->key;
  }
  method_ = head.method;
  request_minor_version_ = head.minor_version;
  client_keep_alive_ = WantsKeepAlive(head.minor_version, head.headers);
  upstream_reusable_ = false;
  response_seen_ = false;
  response_head_done_ = false;
  upstream_ended_ = false;
  upstream_broken_ = false;
  request_body_ = HttpBodyTracker(*framing);
  response_body_ = HttpBodyTracker();
  phase_ = Phase::kExchange;
  if (!upstream_->Write(ForwardedRequestHead(head, *target))) UpstreamEnded();
  co_return true;
}

// Opens the upstream for `target`; false (with the error answered) when it cannot be reached.
asio::awaitable<bool> HttpProxyRelay::Connect(const HttpTarget& target) {
  AsyncConnectedDestination connected = co_await ConnectDestinationAsync(
      target.destination, settings_.allow_private, settings_.timings.connect);
  watch_.Touch();
  if (connected.error != DestinationError::kNone || !connected.socket.is_open()) {
    Respond(StatusFor(connected.error));
    co_return false;
  }
  upstream_.emplace(std::move(connected.socket));
  from_upstream_.Clear();
  unread_ = {};
  response_head_scanned_ = 0;
  co_return true;
}

bool HttpProxyRelay::ForwardRequestBody() {
  if (request_body_.done() || from_client_.empty() || !upstream_ ||
      upstream_->pending() >= kUpstreamBacklog) {
    return false;
  }
  std::size_t body = request_body_.Consume(from_client_.data(), from_client_.size());
  if (body > 0 && !upstream_->Write(from_client_.data(), body)) UpstreamEnded();
  from_client_.Consume(body);
  if (request_body_.failed()) {
    // The destination has part of a body it will never see the end of.
    CloseUpstream();
    if (response_head_done_) {
      phase_ = Phase::kClosing;
    } else {
      Respond(400);
    }
    return true;
  }
  return body > 0;
}

bool HttpProxyRelay::HandleResponse() {
  if (!response_head_done_) return !from_upstream_.empty() && HandleResponseHead();

  const bool from_buffer = from_upstream_.empty();
  const std::span<const std::uint8_t> waiting =
      from_buffer ? unread_ : std::span(from_upstream_.data(), from_upstream_.size());
  if (waiting.empty()) return false;
  std::size_t body = response_body_.Consume(waiting.data(), waiting.size());
  client_.QueueStream(waiting.data(), body);
  if (from_buffer) {
    // Bytes beyond the body wait in from_upstream_ like any others.
    from_upstream_.Append(waiting.data() + body, waiting.size() - body);
    unread_ = {};
  } else {
    from_upstream_.Consume(body);
  }
  if (response_body_.failed()) {
    CloseUpstream();
    phase_ = Phase::kClosing;  // the client sees the response cut off
    reset_at_close_ = true;
  } else if (response_body_.done()) {
    FinishExchange();
  }
  return true;
}

bool HttpProxyRelay::HandleResponseHead() {
  if (!HeadWorthParsing(from_upstream_.view(), response_head_scanned_)) return false;
  HeadParse<HttpResponseHead> parse = ParseResponseHead(from_upstream_.view());
  if (parse.status == HeadStatus::kIncomplete) return false;
  response_head_scanned_ = 0;
  if (parse.status != HeadStatus::kComplete || parse.head.status == 101) {
    BadGateway();  // no upgrade was asked for: a 101 is as wrong as garbage
    return true;
  }
  from_upstream_.Consume(parse.size);
  const HttpResponseHead& head = parse.head;
  if (head.status < 200) {  // interim: the final response follows
    // An HTTP/1.0 client does not know interim responses.
    if (request_minor_version_ >= 1) {
      client_.QueueStream(ForwardedResponseHead(head, std::nullopt, false));
    }
    return true;
  }
  std::optional<BodyFraming> framing = ResponseBodyFraming(head, method_);
  if (!framing) {
    BadGateway();
    return true;
  }
  const bool until_close = framing->kind == BodyFraming::Kind::kUntilClose;
  upstream_reusable_ = !until_close && WantsKeepAlive(head.minor_version, head.headers);
  client_keep_alive_ = client_keep_alive_ && !until_close;
  const bool has_transfer_coding = JoinedValues(head.headers, "Transfer-Encoding").has_value();
  client_.QueueStream(ForwardedResponseHead(head, client_keep_alive_, has_transfer_coding));
  response_head_done_ = true;
  response_body_ = HttpBodyTracker(*framing);
  if (response_body_.done()) FinishExchange();
  return true;
}

void HttpProxyRelay::FinishExchange() {
  // Bytes beyond the response mean the upstream is out of step: it is not used again.
  if (!upstream_reusable_ || !from_upstream_.empty() || upstream_ended_) CloseUpstream();
  if (!request_body_.done() || !client_keep_alive_ || client_ended_) {
    phase_ = Phase::kClosing;
    return;
  }
  upstream_ended_ = false;
  phase_ = Phase::kRequestHead;
}

void HttpProxyRelay::ConcludeAfterUpstreamEnd() {
  upstream_ended_ = false;
  if (response_head_done_) {
    // Up to the close, a close is the end; a reset, or a close before the announced end, cut
    // the response off: the client's connection is reset after what arrived, so that the
    // application does not take the part for the whole.
    phase_ = Phase::kClosing;
    reset_at_close_ = upstream_broken_ || !response_body_.ends_at_close();
  } else if (upstream_reused_ && !response_seen_) {
    // A kept-alive upstream that closed before answering: closing the client's connection
    // too lets the browser repeat the request on a new one.
    ended_ = RelayClose::kAtOnce;
  } else {
    BadGateway();
  }
  CloseUpstream();
}

void HttpProxyRelay::Respond(int status) {
  client_.QueueStream(HttpErrorResponse(status));
  phase_ = Phase::kClosing;
}

void HttpProxyRelay::BadGateway() {
  CloseUpstream();
  if (response_head_done_) {
    phase_ = Phase::kClosing;
  } else {
    Respond(502);
  }
}

asio::awaitable<RelayClose> HttpProxyRelay::Tunnel() {
  // What waits either way goes first: the answer to the CONNECT to the client, the bytes
  // that followed the request head to the destination.
  const IoClock::time_point until = IoClock::now() + settings_.timings.idle;
  const std::span<const std::uint8_t> answer = client_.queued();
  const bool answered = co_await SendAll(socket_, answer, until);
  if (!answered) co_return RelayClose::kAtOnce;
  if (!upstream_->Write(from_client_.data(), from_client_.size())) co_return RelayClose::kReset;
  from_client_.Clear();
  const std::span<const std::uint8_t> waiting(upstream_->queued().data(),
                                              upstream_->queued().size());
  const bool delivered = co_await SendAll(upstream_->socket(), waiting, until);
  if (!delivered) co_return RelayClose::kReset;
  watch_.Touch();
  StreamRelayAsync relay(socket_, upstream_->socket(), kCommandHttpRelay, settings_, watch_,
                         traffic_, client_.TakeDecoder());
  const RelayEnd end = co_await relay.Run();
  co_return RelayCloseFor(end);
}

}  // namespace

asio::awaitable<RelayClose> RunHttpProxy(asio::ip::tcp::socket& socket, RelayClient& client,
                                         RelayWatch& watch, const RelaySettings& settings,
                                         RelayTraffic& traffic, const std::uint8_t* initial,
                                         std::size_t size,
                                         const std::function<void()>& on_slow_head) {
  HttpProxyRelay relay(socket, client, watch, settings, traffic, on_slow_head);
  const RelayClose close = co_await relay.Run(initial, size);
  co_return close;
}

}  // namespace halyard
