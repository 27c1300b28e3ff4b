/*
 * Shows modal Qt message boxes under one fixed title and reduces the answer to a question to a
 * bool.
 */
#include "ui/prompter.h"

#include <QMessageBox>
#include <QString>

namespace halyard {

namespace {

constexpr char kMessageTitle[] = "Halyard";

}  // namespace

void MessageBoxPrompter::Inform(QWidget* parent, const std::string& text) {
  QMessageBox::information(parent, QString::fromUtf8(kMessageTitle), QString::fromStdString(text),
                           QMessageBox::Ok);
}

// No is the default button, so pressing Enter straight away does not agree.
bool MessageBoxPrompter::Ask(QWidget* parent, const std::string& question) {
  return QMessageBox::question(parent, QString::fromUtf8(kMessageTitle),
                               QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace halyard
