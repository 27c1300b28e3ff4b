/*
 * Sorts the command line into the window's own options and the arguments left for Qt. One pass
 * reads everything and only records what it finds, even after an error or --help; acting on the
 * result is up to the caller.
 */
#include "ui/window_command_line.h"

#include <string_view>

namespace halyard {

namespace {

constexpr std::string_view kFolderOption = "--folder";

}  // namespace

// The Qt arguments are the original pointers, not copies, so argv must outlive the result.
WindowOptions ParseWindowOptions(int argc, char** argv) {
  WindowOptions options;
  if (argc > 0) options.qt_arguments.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--hidden") {
      options.hidden = true;
    } else if (argument == kFolderOption) {
      // Stepping i past the value keeps it from being read as an argument of its own.
      options.folder = i + 1 < argc ? argv[++i] : "";
      if (options.folder.empty()) options.error = "--folder needs a folder";
    } else if (argument.substr(0, kFolderOption.size() + 1) == "--folder=") {
      // Skips the option and its equals sign: "--folder=/tmp/x" gives "/tmp/x".
      options.folder = std::string(argument.substr(kFolderOption.size() + 1));
      if (options.folder.empty()) options.error = "--folder needs a folder";
    } else {
      options.qt_arguments.push_back(argv[i]);
    }
  }
  // The argument count for Qt is therefore one less than the vector's size.
  options.qt_arguments.push_back(nullptr);  // argv ends with a null pointer
  return options;
}

std::string WindowUsage() {
  return "Usage: halyard [--folder DIR] [--hidden] [Qt options]\n"
         "The Halyard client's window.\n"
         "\n"
         "  --folder DIR  keep config.ini and server.dat in DIR instead of\n"
         "                $XDG_CONFIG_HOME/halyard (~/.config/halyard); one client, window\n"
         "                or halyard-cli, runs per folder\n"
         "  --hidden      start in the tray, as the start on login does\n"
         "  --version     print the version and end\n"
         "  -h, --help    print this text and end\n";
}

}  // namespace halyard
