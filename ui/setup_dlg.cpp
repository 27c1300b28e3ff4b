/*
 * Runs the settings dialog from loading to saving. The constructor calls OpenSettings before any
 * page exists, lays out the tabs and buttons, and then has the pages initialised. After that the
 * three buttons drive it: OnOK passes both configurations to SaveSettings, OnCancel just rejects,
 * and OnRestoreDefaults rewrites fields of `setup` in memory.
 */
#include "ui/setup_dlg.h"

#include <utility>

#include "control/settings_save.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"
#include "ui/resources.h"

namespace halyard {

namespace {

constexpr int kHoverLightening = 30;

// Position and width are in dialog units, with a height of 19 units shared by the buttons.
// `tooltip` has to be UTF-8.
void SetupButton(IconButton& button, const DialogUnits& units, int x, int y, int width, int icon_id,
                 const char* tooltip) {
  Place(button, units, x, y, width, 19);
  button.SetIcon(icon_id);
  button.SetColorOffset(kHoverLightening);
  button.SetTooltipText(QString::fromUtf8(tooltip));
}

}  // namespace

// The pages are both members and Qt children. Members are destroyed before the QTabWidget base, so
// each page has left its parent before that base deletes its remaining children.
CMySetupTabCtrl::CMySetupTabCtrl(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                                 AppConfig& running, QWidget* parent)
    : QTabWidget(parent),
      servers_(prompter, files, setup, running, this),
      account_(setup, running, this),
      network_(setup, this) {
  SetControlId(*this, 1040);
  addTab(&servers_, QString::fromUtf8("选择代理服务器"));
  addTab(&account_, QString::fromUtf8("登录账号设置"));
  addTab(&network_, QString::fromUtf8("网络设置"));
  setCurrentIndex(0);
}

void CMySetupTabCtrl::InitPages() {
  servers_.OnInitDialog();
  account_.OnInitDialog();
  network_.OnInitDialog();
}

// Changes only the object in memory; nothing is written here.
void RestoreDefaultSettings(AppConfig& setup) {
  setup.auto_conn = 1;
  setup.auto_login = 0;
  setup.local_http_port = 8080;
  setup.local_socks_port = 1080;
  setup.save_usr_passwd = 1;
  setup.start_mini = 0;
  setup.local_ip = "127.0.0.1";
  setup.cur_server_id = 1;
}

// Initialisers run in the order the members are declared. OpenSettings therefore uses files_, not
// the moved-from `files`, and has run before tabs_ is built on the same setup_.
CSetupDlg::CSetupDlg(Prompter& prompter, ClientFiles files, ServerEntry& current_server,
                     QWidget* parent, AppConfig& setup, AppConfig& running)
    : QDialog(parent),
      prompter_(prompter),
      files_(std::move(files)),
      current_server_(current_server),
      setup_(setup),
      running_(running),
      open_messages_(OpenSettings(setup_, running_, files_, current_server_)),
      tabs_(prompter, files_, setup_, running_, this),
      save_(1041, QString::fromUtf8("确定"), this),
      cancel_(1042, QString::fromUtf8("取消"), this),
      defaults_(1043, QString::fromUtf8("恢复默认设置"), this) {
  // The dialog is not on screen yet, so the messages go to its parent.
  for (const std::string& message : open_messages_) prompter_.Inform(parent, message);

  SetControlId(*this, 104);
  setWindowTitle(QString());
  setWindowIcon(ResourceIcon(154));
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 9));
  // The units are derived from the font, so setFont has to come first.
  const DialogUnits units(font());
  setFixedSize(units.Size(230, 181));
  // The tabs end at 2 + 154 = 156 units, just above the buttons, whose lowest edge is 158 + 19 =
  // 177 of the 181 units.
  Place(tabs_, units, 4, 2, 222, 154);
  SetupButton(save_, units, 120, 158, 50, kSaveIcon, "保存设置");
  SetupButton(cancel_, units, 176, 158, 50, kCancelIcon, "取消设置");
  SetupButton(defaults_, units, 4, 157, 66, kSettingsIcon, "默认设置");
  connect(&save_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(&cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(&defaults_, &QPushButton::clicked, this, [this] { OnRestoreDefaults(); });

  tabs_.InitPages();
  SwallowEnterKey(*this);
}

// Messages are shown whether or not the save lets the dialog close; if it does not, the dialog
// stays open.
void CSetupDlg::OnOK() {
  const SettingsSaveResult result = SaveSettings(setup_, running_, files_, current_server_);
  for (const std::string& message : result.messages) prompter_.Inform(this, message);
  if (result.closes) accept();
}

void CSetupDlg::OnCancel() { reject(); }

void CSetupDlg::OnRestoreDefaults() {
  if (!prompter_.Ask(this, "是否恢复默认设置？")) return;
  // The pages keep showing the values from before until the dialog opens again.
  RestoreDefaultSettings(setup_);
  prompter_.Inform(this, "已恢复默认设置，请点确定保存设置!");
}

}  // namespace halyard
