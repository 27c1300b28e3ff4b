#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/socket.h"

namespace halyard {

// How the application reached the local ports.
enum class ConnectionProtocol { kSocksTcp, kSocksUdp, kHttp, kHttpConnect };
// Where the connection's bytes go.
enum class ConnectionRoute { kTunnel, kDirect, kRejected };

const char* ProtocolName(ConnectionProtocol protocol);  // "SOCKS5 TCP", "HTTP CONNECT", ...
const char* RouteName(ConnectionRoute route);           // "tunnel", "direct", "rejected"

// An address and port as text ("127.0.0.1", 40000).
struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
};

// The local connection's two ends: the application's, and the local port it reached. They are
// what finds the program that owns the connection.
struct LocalPair {
  Endpoint application;
  Endpoint port;
};

// Both ends of the connected socket `fd`; empty ends where the system names none.
LocalPair LocalPairOf(int fd);

// What is known of a connection when its route is decided.
struct ConnectionDetails {
  std::string host;  // the destination as the application asked for it: a name or an address
  std::uint16_t port = 0;
  ConnectionProtocol protocol = ConnectionProtocol::kSocksTcp;
  ConnectionRoute route = ConnectionRoute::kTunnel;
  LocalPair local;
};

// The payload bytes of one connection, up (from the application) and down. Only the
// connection's own relay adds to them; readers load them at any time.
struct ConnectionTraffic {
  std::atomic<std::uint64_t> up{0};
  std::atomic<std::uint64_t> down{0};
};

// One connection as a snapshot shows it.
struct ConnectionRecord {
  std::uint64_t id = 0;
  ConnectionDetails details;
  std::chrono::system_clock::time_point started;
  std::optional<std::chrono::system_clock::time_point> ended;  // none while it is open
  std::uint64_t up = 0;
  std::uint64_t down = 0;

  bool open() const { return !ended.has_value(); }
};

// The connections of the local ports: every one registers once its route is decided and
// deregisters at its end; the last closed ones stay for the readers. The relay adds its bytes
// to the connection's atomics, so a byte batch costs no lock; the registry's lock is taken
// once at each start and end, by snapshots and by Close. Thread-safe; one instance per process
// (GlobalConnectionRegistry).
class ConnectionRegistry {
 public:
  static constexpr std::size_t kKeptClosed = 200;
  // The most ended connections kept for a collector between two takes; beyond that the oldest
  // are dropped (a collector takes them every few seconds).
  static constexpr std::size_t kMaxCollected = 65536;

  struct Entry;

  // A connection's place in the registry, held by the connection thread; deregisters when
  // destroyed. It must go before the sockets it names are closed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { End(); }

    // Deregisters now; the later calls do nothing.
    void End();
    bool active() const { return entry_ != nullptr; }
    std::uint64_t id() const;
    // The counters the relay adds to; null when not registered.
    ConnectionTraffic* traffic();

   private:
    friend class ConnectionRegistry;
    Registration(ConnectionRegistry* registry, std::shared_ptr<Entry> entry)
        : registry_(registry), entry_(std::move(entry)) {}
    ConnectionRegistry* registry_ = nullptr;
    std::shared_ptr<Entry> entry_;
  };

  // Registers a connection. `to_reset` are the sockets a Close resets (the application's
  // connection, and an association's datagram socket); they must stay open while the
  // registration lives.
  Registration Register(ConnectionDetails details, std::initializer_list<const Socket*> to_reset);
  // A connection that ends as it is decided (a refusal): it shows among the closed ones.
  void RecordRefused(ConnectionDetails details);

  // The open connections, then the last closed ones, newest last.
  std::vector<ConnectionRecord> Snapshot() const;
  // Resets the application's connection of the open connection `id`; the relay then ends by
  // itself. False when no open connection has that id.
  bool Close(std::uint64_t id);

  // While collecting, every connection that ends is also kept (with its final counts) until
  // TakeEnded; a usage collector reads them so that no byte is lost between two snapshots.
  void SetCollecting(bool on);
  std::vector<ConnectionRecord> TakeEnded();

 private:
  void Deregister(const std::shared_ptr<Entry>& entry);
  void KeepEnded(ConnectionRecord record);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> open_;
  std::deque<ConnectionRecord> closed_;
  bool collecting_ = false;
  std::deque<ConnectionRecord> collected_;
};

ConnectionRegistry& GlobalConnectionRegistry();

}  // namespace halyard
