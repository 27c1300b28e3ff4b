#pragma once

#include <string>
#include <vector>

namespace halyard {

// What the window's own options ask for. They are read before Qt starts, so --help and
// --version need no display and touch no file; every other argument is left for Qt.
struct WindowOptions {
  std::string folder;               // --folder DIR; empty: the user's own folder
  bool hidden = false;              // --hidden: start in the tray (as at login), start_mini aside
  bool help = false;                // --help / -h
  bool version = false;             // --version
  std::string error;                // a malformed option; the window must not start
  std::vector<char*> qt_arguments;  // argv without the options above, for QApplication
};

WindowOptions ParseWindowOptions(int argc, char** argv);

// The --help text.
std::string WindowUsage();

}  // namespace halyard
