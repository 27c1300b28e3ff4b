#pragma once

#include "proxy/far_end.h"
#include "proxy/relay_stream.h"
#include "proxy/tunnel_relay.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard {

// The proxy server's side of a relay: local bytes go out as packets of the profile's command,
// packets come back and their payloads are passed on straight from the reader's buffer.
class TunnelFarEnd final : public FarEnd {
 public:
  TunnelFarEnd(int server_fd, const RelayProfile& profile, const RelaySetting& setting);

  int fd() const override { return fd_; }
  bool HasBuffered() const override { return reader_.HasBufferedPacket(); }
  Sent Send(std::span<const std::uint8_t> bytes, bool whole_datagram) override;
  ReadEnd Read(std::vector<iovec>& pieces, bool gather) override;

 private:
  void Log(const char* pattern, long code);
  bool SessionEnding() const;
  ReadEnd OnReadEnd(const ReadResult& result);

  int fd_;
  const RelayProfile& profile_;
  const RelaySetting& setting_;
  RelayStream server_;
  PacketReader reader_;
  PacketWriter writer_;
  CommandBlock block_;
};

}  // namespace halyard
