#pragma once

namespace halyard {

// A local listener started for the current session. The session stops it when the session
// ends, without waiting for its connections to finish.
class RunningListener {
 public:
  virtual ~RunningListener() = default;
  virtual void Stop() = 0;
  virtual bool IsStopped() const = 0;
};

}  // namespace halyard
