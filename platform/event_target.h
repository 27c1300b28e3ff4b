#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace halyard {

// What a worker thread hands to the front end: an event code and a value payload
// (a text, or a one-byte code stored as a one-character string).
struct ServiceEvent {
  int code = 0;
  std::string payload;

  // The one-byte code of events whose payload is a code.
  unsigned char ByteCode() const {
    return payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
  }
  static ServiceEvent WithByte(int code, unsigned char value) {
    return ServiceEvent{code, std::string(1, static_cast<char>(value))};
  }
};

// The stand-in for a window handle: a thread-safe queue of events and a set of timers,
// whose callbacks all run on the target's own thread.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  virtual void PostEvent(ServiceEvent event) = 0;
  virtual void SetTimer(int id, std::chrono::milliseconds period, std::function<void()> tick) = 0;
  virtual void KillTimer(int id) = 0;
};

}  // namespace halyard
