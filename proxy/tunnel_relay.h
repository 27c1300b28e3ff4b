#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/event_target.h"
#include "proxy/connection_registry.h"
#include "proxy/proxy_stats.h"
#include "proxy/stop_signal.h"
#include "proxy/tunnel_session.h"
#include "tunnel/packet_writer.h"

namespace halyard {

// Sizes of the relays' packets. A relay packet buffer holds the 143-byte prefix and the
// payload; the datagram buffer of a UDP association is smaller.
inline constexpr std::size_t kRelayPacketBuffer = 4096;
inline constexpr std::size_t kMaxStreamPayloadToServer =
    kRelayPacketBuffer - kRequestPrefixSize;  // 3953
inline constexpr std::size_t kMaxStreamPayloadFromServer = 4096;
inline constexpr std::size_t kDatagramPacketBuffer = 1904;
inline constexpr std::size_t kMaxDatagramToServer =
    kDatagramPacketBuffer - kRequestPrefixSize;  // 1761
inline constexpr std::size_t kMaxDatagramFromServer = 1500 + 33;

// The run-log patterns of one kind of relay ("%s" the error stamp, "%d" the number); a null
// pattern means that the case ends the relay without a line.
struct RelayTexts {
  const char* send_to_server_failed = nullptr;  // the send's result
  const char* read_header_failed = nullptr;     // the receive's result
  const char* read_payload_failed = nullptr;    // the receive's result
  const char* too_long = nullptr;               // the announced length
  const char* zero_length = nullptr;            // length bytes that arrived as two zeros
  const char* send_to_client_failed = nullptr;  // the send's result
};

// Where the three relays (HTTP, SOCKS5 CONNECT, SOCKS5 UDP) differ.
struct RelayProfile {
  std::uint8_t command;
  std::size_t max_from_server;
  int passes_per_update;  // how often the byte totals are brought up to date
  std::atomic<std::uint64_t>& sent_total;
  std::atomic<std::uint64_t>& received_total;
  RelayTexts texts;
};

// What a relay needs of its connection.
struct RelaySetting {
  const RelayTarget& target;
  const StopSignal& stop;
  EventTarget* owner;
  std::chrono::milliseconds wait;             // for the next data from either side
  std::chrono::milliseconds send_wait;        // writable, before each send
  std::chrono::milliseconds between_reads;    // between the partial reads of a packet
  std::chrono::milliseconds half_close_wait;  // for the next data once one side has ended
  // Asked when the server ends between packets; none: the end always passes on as an end.
  const TunnelSession* session = nullptr;
  std::chrono::milliseconds session_end_poll{0};  // how long the session's end is waited for
  // The connection's counters in the connection registry; none: counted in the totals only.
  ConnectionTraffic* traffic = nullptr;
};

struct Delivery {
  enum class Status { kDelivered, kEndQuietly, kFailed };
  Status status = Status::kDelivered;
  long send_result = 0;       // for kFailed
  std::size_t delivered = 0;  // payload bytes passed to the local side
};

// The local side of a relay: a TCP connection, or the UDP socket of an association.
class LocalEnd {
 public:
  static constexpr long kIgnored = -1000;  // Take dropped what came; the relay goes on

  virtual ~LocalEnd() = default;
  virtual int fd() const = 0;
  // True when payloads of consecutive server packets may go to the local side as one piece.
  virtual bool IsStream() const = 0;
  // Takes what the local side sent and points `taken` at it (valid until the next call): the
  // byte count (> 0), kIgnored, or a result <= 0 that ends the relay.
  virtual long Take(std::span<const std::uint8_t>& taken) = 0;
  // Passes the pieces on as one: a stream's bytes, or one datagram. The pieces may be changed.
  virtual Delivery Deliver(std::span<iovec> pieces) = 0;
};

// Relays between `local` and the proxy server connection `server_fd` until both sides have
// ended, either fails, both stay silent for the setting's wait, or the stop flag is set.
// Local data goes out as tunnel packets of the profile's command; server packets are
// unwrapped and their payloads passed to `local`. The byte totals are brought up to date
// before it returns.
//
// A stream's end travels on: when one side ends its sending (between packets, for the
// server), the other side's connection is shut down for writing and the other direction goes
// on until it ends too or stays silent for the half-close wait. A broken end (a receive
// failure, an end or a stall inside a packet, a refused packet, a failed send to the server,
// the stop flag) resets the local connection, so the application never takes cut-off data
// for a whole answer.
void RunRelay(LocalEnd& local, int server_fd, const RelayProfile& profile,
              const RelaySetting& setting);

}  // namespace halyard
