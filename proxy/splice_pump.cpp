#include "proxy/splice_pump.h"

#include <fcntl.h>

#include <cerrno>

#include "tunnel/socket_helper.h"

namespace halyard {

namespace {

// One move takes at most this much, and the pipe is made as large: a 64 KiB pipe (the
// default) needed more than twice the CPU per GiB (bench/e2e), 1 MiB gained nothing more.
constexpr std::size_t kChunk = 256 * 1024;
constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

long SpliceOnce(int from, int to, std::size_t length) {
  long moved;
  do {
    moved = ::splice(from, nullptr, to, nullptr, length, kFlags);
  } while (moved < 0 && errno == EINTR);
  return moved;
}

}  // namespace

std::optional<SplicePump> SplicePump::Make() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  // Where the system's limit on pipe memory refuses it, the pipe stays smaller and each move
  // takes less.
  ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kChunk));
  return SplicePump(Socket(ends[0]), Socket(ends[1]));
}

Spliced SplicePump::Move(int from, int to, std::chrono::milliseconds send_wait,
                         const std::atomic<bool>& stop) {
  Spliced result;
  const long taken = SpliceOnce(from, in_.fd(), kChunk);
  if (taken == 0) {
    result.read = Spliced::Read::kEnded;
    return result;
  }
  if (taken < 0) {
    result.read = errno == EAGAIN ? Spliced::Read::kNothing : Spliced::Read::kFailed;
    return result;
  }
  result.read = Spliced::Read::kMoved;
  result.moved = static_cast<std::size_t>(taken);
  while (result.delivered < result.moved) {
    if (stop.load(std::memory_order_acquire)) {
      result.delivery = Spliced::Delivery::kStalled;
      return result;
    }
    const long passed = SpliceOnce(out_.fd(), to, result.moved - result.delivered);
    if (passed > 0) {
      result.delivered += static_cast<std::size_t>(passed);
    } else if (passed < 0 && errno == EAGAIN) {
      if (SocketHelper::WaitWritable(to, send_wait) != 0) {
        result.delivery = Spliced::Delivery::kStalled;
        return result;
      }
    } else {
      result.delivery = Spliced::Delivery::kFailed;
      result.send_result = passed;
      return result;
    }
  }
  return result;
}

NonBlockingWhile::NonBlockingWhile(int fd) : fd_(fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    restore_ = flags;
  }
}

NonBlockingWhile::~NonBlockingWhile() {
  if (restore_ >= 0) ::fcntl(fd_, F_SETFL, restore_);
}

}  // namespace halyard
