#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "proxy/local_ends.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// The browser's side of an HTTP relay. Until the first answer from the proxy server, what the
// browser sent is kept (up to a bound), so that a relay the server refused for the account's
// limit can be opened again with the same bytes; that refusal is never passed to the browser.
class HttpLocalEnd final : public LocalEnd {
 public:
  // `sent`: what the browser sent before the relay began; it grows with what it sends during
  // it while it is kept.
  HttpLocalEnd(int fd, const RelaySetting& setting, std::vector<std::uint8_t>& sent);
  int fd() const override { return stream_.fd(); }
  bool IsStream() const override { return true; }
  long Take(std::span<const std::uint8_t>& taken) override;
  Delivery Deliver(std::span<iovec> pieces) override;

  // The server refused the relay for the account's limit and `sent` holds all the browser
  // sent: the relay may be opened again.
  bool RefusedForLimit() const { return refused_; }

 private:
  StreamLocalEnd stream_;
  std::vector<std::uint8_t>& sent_;
  std::vector<std::uint8_t> room_;
  bool answered_ = false;
  bool kept_whole_ = true;
  bool refused_ = false;
};

// True for the reference service's refusal of a relay for the account's limit: a 503 answer
// whose head has the marker field. A 503 without it may be the origin's.
bool IsRelayLimitAnswer(std::string_view answer);

}  // namespace halyard
