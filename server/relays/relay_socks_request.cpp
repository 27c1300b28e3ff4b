/*
 * Validates the start of a SOCKS5 request for both the CONNECT and UDP relays, and turns the
 * parser's status into a reply code.
 */
#include "server/relays/relay_socks_request.h"

#include "server/relays/relay_socks_codec.h"

namespace halyard {

SocksRequestCheck CheckSocksRequest(const std::uint8_t* request, std::size_t size,
                                    std::uint8_t command) {
  SocksRequestCheck check;
  // Four bytes reach up to ATYP, so the reads below stay in bounds.
  if (size < 4 || request[0] != 5) {
    check.reply = kSocksGeneralFailure;
    return check;
  }
  if (request[1] != command) {
    check.reply = kSocksCommandNotSupported;
    return check;
  }
  // A 10-byte IPv4 request leaves 7 bytes here: ATYP, address and port.
  SocksDestination parsed = ParseSocksDestination(request + 3, size - 3);
  switch (parsed.status) {
    case SocksDestination::Status::kOk:
      check.reply = kSocksSucceeded;
      check.destination = std::move(parsed.destination);
      break;
    case SocksDestination::Status::kUnsupportedType:
      check.reply = kSocksAddressTypeNotSupported;
      break;
    case SocksDestination::Status::kMalformed:
      check.reply = kSocksGeneralFailure;
      break;
  }
  return check;
}

}  // namespace halyard
