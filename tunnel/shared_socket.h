#pragma once

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "platform/socket.h"
#include "tunnel/stream_io.h"

namespace halyard {

// A connection that several threads use at once (the session's control connection: the
// session thread reads, the heartbeat and the logout send, any of them may close it).
// Each operation holds the descriptor for the length of one system call; Close() first
// wakes those calls with shutdown() and then closes the descriptor once nobody holds it,
// so a descriptor number is never used after it may have been reused.
class SharedSocket final : public StreamIo {
 public:
  SharedSocket() = default;
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;

  void Attach(Socket socket);
  bool IsOpen() const;
  // Closes the connection; only the first of several closes does anything. True when this
  // call closed it.
  bool Close();
  // As Close, but the descriptor is handed over instead of closed (its connection shut down):
  // for an owner that has one more thing to do with the connection later. Invalid when none
  // was open.
  Socket Detach();
  // Ends the receiving side: every wait for data and every receive, blocked now or to come,
  // returns at once (as at the end of the stream), while sends still go out. For a stop that
  // has something left to say before it closes.
  void StopReceiving();

  // True when the connection is closed, or when within `wait` the peer ends its sending or the
  // connection fails. Only polls: nothing is read, so the reader loses no byte.
  bool HangsUp(std::chrono::milliseconds wait) const;

  // With no open connection these fail as a closed descriptor would.
  int WaitReadable(std::chrono::milliseconds timeout) override;
  int WaitWritable(std::chrono::milliseconds timeout) override;
  long Receive(void* data, std::size_t length) override;
  long Send(const void* data, std::size_t length) override;

  // Runs `operation(fd)` while holding the descriptor; fd is -1 when closed.
  template <typename Operation>
  auto WithFd(Operation operation) {
    std::shared_lock hold(use_);
    return operation(socket_.fd());
  }

 private:
  mutable std::mutex state_;       // orders Attach/Close
  mutable std::shared_mutex use_;  // shared: one system call on the descriptor; exclusive: close
  std::mutex send_;                // one whole packet at a time, even when a send goes out in parts
  Socket socket_;
};

}  // namespace halyard
