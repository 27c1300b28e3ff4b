#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "proxy/relay_stream.h"
#include "proxy/tunnel_relay.h"
#include "proxy/upstream_channel.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard {

// The origin itself, on a connection made from this machine: bytes pass as they are.
class DirectChannel final : public UpstreamChannel {
 public:
  DirectChannel(int fd, const RelaySetting& setting);
  bool Send(std::span<const std::uint8_t> bytes) override;
  long Receive(std::vector<std::uint8_t>& into) override;

 private:
  int fd_;
  const RelaySetting& setting_;
  RelayStream io_;
};

// An HTTP relay (code 1) at the proxy server: bytes go out in packets, payloads come back.
class TunnelChannel final : public UpstreamChannel {
 public:
  TunnelChannel(int fd, const RelaySetting& setting);
  bool Send(std::span<const std::uint8_t> bytes) override;
  long Receive(std::vector<std::uint8_t>& into) override;

 private:
  const RelaySetting& setting_;
  RelayStream io_;
  PacketReader reader_;
  PacketWriter writer_;
  CommandBlock block_;
};

}  // namespace halyard
