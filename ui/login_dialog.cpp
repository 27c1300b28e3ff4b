/*
 * Asks for an account and password and records in `answer_` how the dialog ended, for the caller
 * to read once exec() returns. Confirming, cancelling and closing by the title bar each store
 * their own kind of answer before ending the dialog. An entry that CheckLogin() refuses stores
 * nothing and leaves the dialog open.
 */
#include "ui/login_dialog.h"

#include <QCloseEvent>

#include "control/forms/login_checks.h"
#include "settings/config_key.h"
#include "ui/dialog_units.h"
#include "ui/resources.h"
#include "ui/ui_texts.h"
#include "ui/window_placement.h"

namespace halyard {

LoginDialog::LoginDialog(Prompter& prompter, const std::string& account, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      frame_(QString::fromUtf8("登录信息"), this),
      account_label_(QString::fromUtf8("帐  户"), this),
      account_(this),
      register_(QString::fromUtf8("现在注册"), this),
      password_label_(QString::fromUtf8("密  码"), this),
      password_(this),
      link_label_(QString::fromUtf8("注册账户"), this),
      confirm_(QString::fromUtf8("确定"), this),
      cancel_(QString::fromUtf8("取消"), this) {
  setObjectName(QStringLiteral("loginDialog"));
  setWindowTitle(QString::fromUtf8("账号登录"));
  setWindowIcon(ResourceIcon(kRunningIcon));
  setFont(DialogFont(8));
  // The units are computed from the dialog's font, so the font has to be set before this and
  // before anything is placed.
  const DialogUnits units(font());
  setFixedSize(units.Size(196, 102));
  Place(frame_, units, 7, 6, 182, 64);
  Place(account_label_, units, 18, 23, 26, 8);
  Place(account_, units, 48, 20, 92, 14);
  Place(register_, units, 144, 20, 40, 14);
  Place(password_label_, units, 18, 45, 26, 8);
  Place(password_, units, 48, 42, 92, 14);
  Place(link_label_, units, 144, 44, 40, 10);
  Place(confirm_, units, 42, 78, 50, 16);
  Place(cancel_, units, 104, 78, 50, 16);
  account_.setObjectName(QStringLiteral("accountEdit"));
  password_.setObjectName(QStringLiteral("passwordEdit"));
  register_.setObjectName(QStringLiteral("registerButton"));
  link_label_.setObjectName(QStringLiteral("registerLinkLabel"));
  confirm_.setObjectName(QStringLiteral("confirmButton"));
  cancel_.setObjectName(QStringLiteral("cancelButton"));

  account_.setToolTip(QString::fromUtf8(kAccountFieldTip));
  account_.setText(QString::fromStdString(account));
  password_.setEchoMode(QLineEdit::Password);
  link_label_.setEnabled(false);
  link_label_.hide();  // its area is the link
  link_ = std::make_unique<SiteLink>(*this, link_label_);
  // Enter confirms, even with the focus on one of the other two buttons: with auto-default off,
  // they do not become the default when focused.
  confirm_.setDefault(true);
  cancel_.setAutoDefault(false);
  register_.setAutoDefault(false);

  KeepOnScreen(*this);

  connect(&confirm_, &QPushButton::clicked, this, [this] { OnConfirm(); });
  // Goes through the override below, as Escape does in a QDialog, so both are recorded as a
  // cancel.
  connect(&cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(&register_, &QPushButton::clicked, this, [] { OpenServiceSite(); });
  register_.setVisible(!ServiceSiteUrl().empty());  // no site: nowhere to register
}

void LoginDialog::OnConfirm() {
  LoginCheck check = CheckLogin(account_.text().toStdString(), password_.text().toStdString());
  if (!check.accepted) {
    prompter_.Inform(this, check.message);
    return;
  }
  // Stored before accept(), which lets exec() return to a caller that reads the answer.
  answer_ = LoginAnswer{LoginAnswer::Kind::kConfirmed, std::move(check.accepted)};
  accept();
}

// Does not call QDialog::closeEvent(), which would call reject() on a visible dialog and so record
// a cancel. Ending with done() keeps kClosed as the answer.
void LoginDialog::closeEvent(QCloseEvent* event) {
  event->accept();
  answer_ = LoginAnswer{LoginAnswer::Kind::kClosed, std::nullopt};
  done(QDialog::Accepted);
}

void LoginDialog::reject() {
  answer_ = LoginAnswer{LoginAnswer::Kind::kCancelled, std::nullopt};
  QDialog::reject();
}

}  // namespace halyard
