/*
 * Forwards each stream operation to the common socket functions; FdStream neither locks nor closes
 * fd_, so its owner must keep the descriptor open while the stream is in use.
 */
#include "tunnel/stream_io.h"

#include "platform/net.h"
#include "tunnel/socket_helper.h"

namespace halyard {

int FdStream::WaitReadable(std::chrono::milliseconds timeout) {
  return SocketHelper::WaitReadable(fd_, timeout);
}

int FdStream::WaitWritable(std::chrono::milliseconds timeout) {
  return SocketHelper::WaitWritable(fd_, timeout);
}

long FdStream::Receive(void* data, std::size_t length) { return ReceiveOnce(fd_, data, length); }

long FdStream::Send(const void* data, std::size_t length) { return SendAll(fd_, data, length); }

}  // namespace halyard
