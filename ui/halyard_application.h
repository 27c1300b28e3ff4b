#pragma once

#include <QString>
#include <string>

#include "ui/prompter.h"

namespace halyard {

// The desktop client's start-up: finds and claims its folder (one client per folder, window or
// headless; else it says so and ends, leaving the running one alone), then runs the main window
// until the user exits.
class HalyardApplication {
 public:
  // `folder`: the one --folder names, empty for the user's own; `hidden`: start in the tray.
  HalyardApplication(Prompter& prompter, std::string folder, bool hidden)
      : prompter_(prompter), folder_(std::move(folder)), hidden_(hidden) {}

  // Needs the QApplication; returns the exit status.
  int Run();

  // Makes the one interface font the application's font, which every window and page
  // inherits (they set sizes only). Needs the QApplication.
  static void UseInterfaceFont();
  // The family of that font: a CJK sans whose Latin letters are proportional and of the same
  // design, so that Chinese and Latin text in one line match. Empty when none is installed.
  static QString InterfaceFamily();

 private:
  // Shows `text` in a message box and writes it to standard error, for a launch from a shell.
  void Refuse(const std::string& text);

  Prompter& prompter_;
  std::string folder_;
  bool hidden_;
};

}  // namespace halyard
