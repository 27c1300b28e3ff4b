#include <QApplication>

#include "platform/open_file_limit.h"
#include "ui/halyard_application.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
  halyard::RaiseOpenFileLimit();
  QApplication application(argc, argv);
  halyard::MessageBoxPrompter prompter;
  halyard::HalyardApplication client(prompter);
  return client.Run();
}
