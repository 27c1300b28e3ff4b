#pragma once

#include <chrono>
#include <cstddef>

namespace halyard {

// The three operations the packet reader and writer need from a connection. A plain
// descriptor (FdStream) or a socket shared between threads (SharedSocket) provide them.
class StreamIo {
 public:
  virtual ~StreamIo() = default;
  // 0 when ready within `timeout`, -1 on time-out or failure.
  virtual int WaitReadable(std::chrono::milliseconds timeout) = 0;
  virtual int WaitWritable(std::chrono::milliseconds timeout) = 0;
  // One receive / one send (MSG_NOSIGNAL); the system call's result.
  virtual long Receive(void* data, std::size_t length) = 0;
  virtual long Send(const void* data, std::size_t length) = 0;
  // True when Send itself waits (within its own limit) for the connection to take more, so
  // a writability wait before it would only cost a system call.
  virtual bool SendWaitsForRoom() const { return false; }
};

class FdStream final : public StreamIo {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int WaitReadable(std::chrono::milliseconds timeout) override;
  int WaitWritable(std::chrono::milliseconds timeout) override;
  long Receive(void* data, std::size_t length) override;
  long Send(const void* data, std::size_t length) override;

 private:
  int fd_;
};

}  // namespace halyard
