/*
 * Lets the user edit the account, the password and the start options, with each edit going into
 * the setup record at once. The constructor lays out the controls, connects them and finally calls
 * ShowSetup, which copies the record into the controls. The connections use signals that Qt sends
 * for user input but not for setText() or setChecked(), so that copying never writes back.
 * Starting at login is the exception: it is not kept in the record but set and read through the
 * autostart functions.
 */
#include "ui/account_settings_page.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <string>
#include <utility>

#include "control/desktop/autostart_entry.h"
#include "control/forms/trim_text.h"
#include "settings/config_key.h"
#include "ui/dialog_units.h"
#include "ui/ui_texts.h"

namespace halyard {

namespace {

constexpr char kCapsLockTip[] = "大写锁定已打开";
constexpr char kStartOnLoginFailed[] = "开机自动启动设置失败!";

// Only the returned copy is trimmed, not the field: after typing " bob " the record holds "bob",
// while the field keeps its spaces until ShowSetup runs again.
std::string Trimmed(const QString& text) {
  std::string trimmed = text.toStdString();
  TrimWhiteSpace(trimmed);
  return trimmed;
}

// Options are stored as 0 or 1, but ShowSetup takes any other value as ticked too. A stored 2
// therefore shows a tick and stays 2 until the box is clicked.
std::uint8_t Flag(const QCheckBox& box) { return box.isChecked() ? 1 : 0; }

}  // namespace

AccountSettingsPage::AccountSettingsPage(Prompter& prompter, std::string folder, AppConfig& setup,
                                         AppConfig& running, QWidget* parent)
    : QWidget(parent),
      prompter_(prompter),
      folder_(std::move(folder)),
      setup_(setup),
      running_(running),
      login_frame_(QString::fromUtf8("登录信息"), this),
      other_frame_(QString::fromUtf8("其它"), this),
      account_label_(QString::fromUtf8("帐    户"), this),
      password_label_(QString::fromUtf8("密    码"), this),
      account_(this),
      password_(this),
      register_(QString::fromUtf8("现在注册"), this),
      remember_password_(QString::fromUtf8("记住密码"), this),
      auto_login_(QString::fromUtf8("运行时自动登录"), this),
      start_minimized_(QString::fromUtf8("启动后自动最小化"), this),
      auto_reconnect_(QString::fromUtf8("掉线后自动登录"), this),
      start_on_login_(QString::fromUtf8("开机自动启动"), this),
      notifications_(QString::fromUtf8("到期和断线时通知"), this),
      link_label_(QString::fromUtf8("注册账户"), this) {
  setObjectName(QStringLiteral("accountSettingsPage"));
  setFont(DialogFont(8));
  // Built from the page's font, so it must follow setFont(); every position below is in these
  // units.
  const DialogUnits units(font());
  Place(login_frame_, units, 7, 10, 244, 70);
  Place(other_frame_, units, 6, 82, 246, 62);
  Place(account_label_, units, 26, 31, 24, 8);
  Place(password_label_, units, 26, 53, 24, 8);
  Place(account_, units, 54, 29, 127, 14);
  Place(password_, units, 54, 50, 127, 14);
  Place(register_, units, 183, 29, 50, 14);
  Place(remember_password_, units, 54, 68, 48, 10);
  Place(auto_login_, units, 16, 94, 72, 11);
  Place(start_minimized_, units, 92, 94, 80, 10);
  Place(auto_reconnect_, units, 16, 110, 72, 10);
  Place(start_on_login_, units, 92, 110, 80, 10);
  Place(notifications_, units, 16, 126, 120, 10);
  Place(link_label_, units, 180, 68, 52, 8);
  // The widths above are fixed numbers that do not depend on the labels, so the check boxes are
  // fitted to their text afterwards.
  for (QWidget* box : {&remember_password_, &auto_login_, &start_minimized_, &auto_reconnect_,
                       &start_on_login_, &notifications_}) {
    WidenToText(*box);
  }
  // Comes after all placing and widening, as a control moved or widened later would miss this
  // pass.
  KeepControlsInside(*this);
  account_.setObjectName(QStringLiteral("accountEdit"));
  password_.setObjectName(QStringLiteral("passwordEdit"));
  register_.setObjectName(QStringLiteral("registerButton"));
  remember_password_.setObjectName(QStringLiteral("rememberPasswordCheck"));
  auto_login_.setObjectName(QStringLiteral("autoLoginCheck"));
  start_minimized_.setObjectName(QStringLiteral("startMinimizedCheck"));
  auto_reconnect_.setObjectName(QStringLiteral("autoReconnectCheck"));
  start_on_login_.setObjectName(QStringLiteral("startOnLoginCheck"));
  notifications_.setObjectName(QStringLiteral("notificationsCheck"));
  link_label_.setObjectName(QStringLiteral("registerLinkLabel"));
  password_.setEchoMode(QLineEdit::Password);
  link_label_.setEnabled(false);
  link_label_.hide();
  link_ = std::make_unique<SiteLink>(*this, link_label_);
  // Lets a click on the empty page take the focus from the fields, so that key presses then go to
  // the page itself.
  setFocusPolicy(Qt::ClickFocus);

  // Typing (not the loading of the stored values) changes the record.
  connect(&account_, &QLineEdit::textEdited, this,
          [this](const QString& text) { setup_.usr_name = Trimmed(text); });
  // The text goes to the setup record, but the mark that it was typed goes to the running one. The
  // mark is set by any edit, even one that restores the old text, and nothing in this class clears
  // it.
  connect(&password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    setup_.usr_passwd = Trimmed(text);
    running_.passwd_edited = 1;
  });
  connect(&remember_password_, &QCheckBox::clicked, this,
          [this] { setup_.save_usr_passwd = Flag(remember_password_); });
  connect(&auto_login_, &QCheckBox::clicked, this,
          [this] { setup_.auto_login = Flag(auto_login_); });
  connect(&start_minimized_, &QCheckBox::clicked, this,
          [this] { setup_.start_mini = Flag(start_minimized_); });
  connect(&auto_reconnect_, &QCheckBox::clicked, this,
          [this] { setup_.auto_conn = Flag(auto_reconnect_); });
  connect(&notifications_, &QCheckBox::clicked, this,
          [this] { setup_.notifications = Flag(notifications_); });
  // The box has already changed when clicked arrives; checked is its new state, which the handler
  // still has to make true in the system.
  connect(&start_on_login_, &QCheckBox::clicked, this,
          [this](bool checked) { ChangeStartOnLogin(checked); });
  connect(&register_, &QPushButton::clicked, this, [] { OpenServiceSite(); });
  register_.setVisible(!ServiceSiteUrl().empty());  // no site: nowhere to register

  account_.setToolTip(QString::fromUtf8(kAccountFieldTip));
  ShowSetup();
}

// Overwrites what the controls show with the record's values. Values put into the record after
// construction appear only when this is called again.
void AccountSettingsPage::ShowSetup() {
  account_.setText(QString::fromStdString(setup_.usr_name));
  password_.setText(QString::fromStdString(setup_.usr_passwd));  // the stored digest, masked
  remember_password_.setChecked(setup_.save_usr_passwd != 0);
  auto_login_.setChecked(setup_.auto_login != 0);
  start_minimized_.setChecked(setup_.start_mini != 0);
  auto_reconnect_.setChecked(setup_.auto_conn != 0);
  // Asked from the system each time, so an entry changed outside this page is shown as it really
  // is.
  start_on_login_.setChecked(AutostartEnabled());
  notifications_.setChecked(setup_.notifications != 0);
}

// Adds or removes the autostart entry to match the box. Enabling passes the path of the running
// program and folder_, so an entry made from one copy of the program names that copy.
void AccountSettingsPage::ChangeStartOnLogin(bool on) {
  const bool done =
      on ? EnableAutostart(QCoreApplication::applicationFilePath().toStdString(), folder_)
         : DisableAutostart();
  if (!done) prompter_.Inform(this, kStartOnLoginFailed);
  // Read back instead of trusting the click: if enabling fails and no entry exists, the tick the
  // user just made disappears again.
  start_on_login_.setChecked(AutostartEnabled());
}

// Receives the keys pressed while the page has the focus, and those a focused child control leaves
// unhandled, which Qt passes up to the parent. Any such key other than Caps Lock removes the tip
// again. The event then goes on to QWidget for its normal handling.
void AccountSettingsPage::keyPressEvent(QKeyEvent* event) {
  // Every press of Caps Lock attaches the tip; its state is not looked at.
  password_.setToolTip(event->key() == Qt::Key_CapsLock ? QString::fromUtf8(kCapsLockTip)
                                                        : QString());
  QWidget::keyPressEvent(event);
}

}  // namespace halyard
