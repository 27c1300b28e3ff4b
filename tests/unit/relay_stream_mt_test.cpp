/*
 * Sends through a relay stream over a local socket pair with small buffers, so that one call has
 * to go through many partial sends. A second thread drains the other end in the test of order; the
 * other tests have no reader, which forces a wait or an error. The stream's three outcomes are
 * told apart by the result together with stalled(): all sent, given up waiting, or a broken
 * connection.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/socket.h"
#include "proxy/relay_stream.h"
#include "support/socket_pair.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;
using test::SocketPair;

// Small buffers, so that sends end part-way through a piece and between pieces: the first
// end sends, the second receives.
struct SmallSocketPair : SocketPair {
  SmallSocketPair() : SocketPair(4096) {}
  Socket& sender = first;
  Socket& receiver = second;
};

// Reads everything until the sender closes, a little at a time.
std::vector<std::uint8_t> ReadSlowly(int fd) {
  std::vector<std::uint8_t> all;
  // An odd size, so that reads line up neither with the pieces nor with the buffers.
  std::uint8_t room[777];
  for (;;) {
    const long got = ReceiveOnce(fd, room, sizeof room);
    // Zero means that the sender has closed and a negative result is an error; both end the
    // reading with what came so far.
    if (got <= 0) return all;
    all.insert(all.end(), room, room + got);
  }
}

TEST(RelayStreamTest, PiecesArriveWholeAndInOrderThroughPartialSends) {
  // Piece sizes: empty ones, tiny ones, and ones larger than the socket's buffers.
  const std::vector<std::vector<std::size_t>> cases = {
      {0, 1, 0, 4096, 3, 70000, 0},
      {65536, 65536, 65536},
      {1, 1, 1, 1, 1, 1, 1, 1},
      {0, 0},
  };
  for (const std::vector<std::size_t>& sizes : cases) {
    SmallSocketPair pair;
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<iovec> pieces;
    std::vector<std::uint8_t> expected;
    std::uint8_t next = 0;
    for (std::size_t size : sizes) {
      std::vector<std::uint8_t>& piece = data.emplace_back(size);
      // The counter runs on across pieces, and steps of 7 repeat only after 256 bytes, so lost or
      // swapped data shows in the comparison.
      for (std::uint8_t& byte : piece) byte = next += 7;
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    for (std::vector<std::uint8_t>& piece : data) pieces.push_back({piece.data(), piece.size()});

    std::vector<std::uint8_t> received;
    // Has to read while the main thread sends: 70000 bytes do not fit in the buffers, and without
    // a reader the send would wait until it gave up.
    std::thread reader([&] { received = ReadSlowly(pair.receiver.fd()); });
    std::atomic<bool> stop{false};
    RelayStream stream(pair.sender.fd(), milliseconds(5000), stop);
    const long sent = stream.SendPieces(pieces);
    ::shutdown(pair.sender.fd(), SHUT_WR);
    // The shutdown above lets the reader see the end and return. Only after the join may its
    // result be read here.
    reader.join();

    // For the case of two empty pieces this is 0, which is a success and not a stall.
    EXPECT_EQ(sent, static_cast<long>(expected.size()));
    EXPECT_FALSE(stream.stalled());
    EXPECT_EQ(received, expected) << "case of " << sizes.size() << " pieces";
  }
}

TEST(RelayStreamTest, StallsWhenThePeerTakesNothingOrTheStopFlagIsSet) {
  SmallSocketPair pair;
  // 1 MiB is far more than the buffers hold, and nobody reads the other end.
  std::vector<std::uint8_t> big(1 << 20, 0x5A);
  iovec piece{big.data(), big.size()};

  std::atomic<bool> stop{false};
  RelayStream waiting(pair.sender.fd(), milliseconds(100), stop);
  EXPECT_EQ(waiting.SendPieces({&piece, 1}), -1);
  EXPECT_TRUE(waiting.stalled());

  // The buffers are still full from the first stream, so this send has to wait as well. Ending
  // within 2 s, well before the 5 s limit, shows that the flag ended it.
  stop = true;
  RelayStream stopped(pair.sender.fd(), milliseconds(5000), stop);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stopped.Send(big.data(), big.size()), -1);
  EXPECT_TRUE(stopped.stalled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
}

TEST(RelayStreamTest, ClosedPeerIsAnErrorNotASignal) {
  SmallSocketPair pair;
  // Closed before anything is sent. A plain write would now raise SIGPIPE, which by default ends
  // the process.
  pair.receiver.Reset();
  std::atomic<bool> stop{false};
  RelayStream stream(pair.sender.fd(), milliseconds(1000), stop);
  std::uint8_t byte = 1;
  EXPECT_LT(stream.Send(&byte, 1), 0);
  // A broken connection is not a stall, so callers can tell it from a timeout.
  EXPECT_FALSE(stream.stalled());
}

}  // namespace
}  // namespace halyard
