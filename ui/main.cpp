/*
 * Parses the command line, answers help, version and usage errors at once, and otherwise runs the
 * client and returns its status. A usage error gives 2, which sets it apart from the client's own
 * 0 and 1.
 */
#include <QApplication>
#include <cstdio>

#include "control/client_startup.h"
#include "platform/open_file_limit.h"
#include "tunnel/test_timings.h"
#include "ui/halyard_application.h"
#include "ui/prompter.h"
#include "ui/window_command_line.h"

int main(int argc, char** argv) {
  halyard::WindowOptions options = halyard::ParseWindowOptions(argc, argv);
  // Answered before Qt starts, so they need no display, open no window and touch no file.
  if (options.help) {
    std::fputs(halyard::WindowUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("halyard %s\n", halyard::ProjectVersion());
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "halyard: %s\n%s", options.error.c_str(), halyard::WindowUsage().c_str());
    return 2;
  }
  halyard::RaiseOpenFileLimit();
  halyard::ApplyTestTimingsFromEnvironment();
  // The last element is left out of the count, as argv[argc] is by convention a null pointer.
  // QApplication keeps referring to both the count and the array, so they are declared before it
  // and outlive it.
  int qt_argc = static_cast<int>(options.qt_arguments.size()) - 1;
  QApplication application(qt_argc, options.qt_arguments.data());
  halyard::MessageBoxPrompter prompter;
  halyard::HalyardApplication client(prompter, options.folder, options.hidden);
  return client.Run();
}
