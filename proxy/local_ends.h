#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "proxy/relay_stream.h"
#include "proxy/tunnel_relay.h"
#include "proxy/udp_sender_rule.h"

namespace halyard {

// A local TCP connection: what it sends goes out cut into packets of at most 3953 payload
// bytes; server payloads go back as a byte stream.
class StreamLocalEnd final : public LocalEnd {
 public:
  StreamLocalEnd(int fd, const RelaySetting& setting);
  int fd() const override { return fd_; }
  bool IsStream() const override { return true; }
  long Take(std::span<const std::uint8_t>& taken) override;
  Delivery Deliver(std::span<iovec> pieces) override;

 private:
  int fd_;
  RelayStream io_;
  std::vector<std::uint8_t> room_;
};

// The UDP socket of an association: each datagram from the associating application goes out
// as one packet; each server payload goes back as one datagram to it.
class DatagramLocalEnd final : public LocalEnd {
 public:
  DatagramLocalEnd(int fd, UdpSenderRule senders);
  int fd() const override { return fd_; }
  bool IsStream() const override { return false; }
  // A datagram longer than 1761 bytes ends the relay; one from elsewhere is ignored.
  long Take(std::span<const std::uint8_t>& taken) override;
  // Dropped while no datagram has come yet: there is nobody to send to.
  Delivery Deliver(std::span<iovec> pieces) override;

 private:
  int fd_;
  UdpSenderRule senders_;
  bool has_client_ = false;
  sockaddr_in client_{};
  std::vector<std::uint8_t> room_;
};

}  // namespace halyard
