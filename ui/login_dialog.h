#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "control/state/service_view.h"
#include "ui/prompter.h"
#include "ui/site_link.h"

namespace halyard {

// Asks for the account and the password at a start when the password is not remembered. The
// confirm button checks the entry (the dialog stays open with the message until it passes);
// cancel abandons the start; the title-bar close ends it without an entry, and the start goes
// on with the stored account.
class LoginDialog final : public QDialog {
 public:
  LoginDialog(Prompter& prompter, const std::string& account, QWidget* parent);

  const LoginAnswer& answer() const { return answer_; }
  void OnConfirm();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  Prompter& prompter_;
  LoginAnswer answer_;
  QGroupBox frame_;
  QLabel account_label_;
  QLineEdit account_;
  QPushButton register_;
  QLabel password_label_;
  QLineEdit password_;
  QLabel link_label_;
  QPushButton confirm_;
  QPushButton cancel_;
  std::unique_ptr<SiteLink> link_;
};

}  // namespace halyard
