#pragma once

#include <string>

#include "ui/prompter.h"

namespace halyard {

// The desktop client's start-up: makes sure it is the only running copy (else it says so and
// ends, leaving the running copy alone), then runs the main window until the user exits.
class HalyardApplication {
 public:
  // The lock that marks the running copy, per user.
  static std::string InstanceLockPath();

  explicit HalyardApplication(Prompter& prompter) : prompter_(prompter) {}

  // Needs the QApplication; returns the exit status.
  int Run();

 private:
  Prompter& prompter_;
};

}  // namespace halyard
