#include <QApplication>

#include "ui/halyard_app.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  halyard::MessageBoxPrompter prompter;
  halyard::CHalyardApp client(prompter);
  return client.InitInstance();
}
