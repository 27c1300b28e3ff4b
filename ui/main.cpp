#include <QApplication>

#include "ui/halyard_application.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  halyard::MessageBoxPrompter prompter;
  halyard::HalyardApplication client(prompter);
  return client.Run();
}
