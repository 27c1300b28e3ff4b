#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/socket.h"
#include "platform/wake_flag.h"

namespace halyard {

// Watches the machine's addresses and routes (IPv4 and IPv6) through a NETLINK_ROUTE socket
// and calls `changed` once per burst of changes, on the watch's own thread, after `settle`
// without a further message. The destructor wakes and joins the thread. Without a netlink
// socket (a sandbox that forbids it) it watches nothing and says so with watching().
class NetworkWatch {
 public:
  NetworkWatch(std::chrono::milliseconds settle, std::function<void()> changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  bool watching() const { return thread_.joinable(); }

 private:
  void Run();
  // Reads every waiting message; true when one of them came from the kernel.
  bool DrainMessages();

  std::chrono::milliseconds settle_;
  std::function<void()> changed_;
  Socket socket_;
  WakeFlag stop_;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace halyard
