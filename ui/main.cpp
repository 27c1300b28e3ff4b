#include <QApplication>
#include <cstdio>
#include <string_view>

#include "platform/open_file_limit.h"
#include "tunnel/test_timings.h"
#include "ui/halyard_application.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
  // Answered before Qt starts, so it needs no display and opens no window.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::puts("halyard " HALYARD_VERSION);
      return 0;
    }
  }
  halyard::RaiseOpenFileLimit();
  halyard::ApplyTestTimingsFromEnvironment();
  QApplication application(argc, argv);
  halyard::MessageBoxPrompter prompter;
  halyard::HalyardApplication client(prompter);
  return client.Run();
}
