#include "ui/settings_dialog.h"

#include <QTimer>
#include <utility>

#include "control/forms/settings_save.h"
#include "settings/halyard_ini.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"
#include "ui/resources.h"
#include "ui/window_placement.h"

namespace halyard {

namespace {

constexpr int kHoverLightening = 30;

void SetupButton(IconButton& button, const DialogUnits& units, int x, int y, int width, int icon_id,
                 const char* tooltip) {
  Place(button, units, x, y, width, 19);
  button.SetIcon(icon_id);
  button.SetColorOffset(kHoverLightening);
  button.SetTooltipText(QString::fromUtf8(tooltip));
}

}  // namespace

void RestoreDefaultSettings(AppConfig& setup) {
  setup.auto_conn = 1;
  setup.auto_login = 0;
  setup.local_http_port = 8080;
  setup.local_socks_port = 1080;
  setup.save_usr_passwd = 1;
  setup.start_mini = 0;
  setup.local_ip = "127.0.0.1";
  setup.cur_server_id = 1;
  PresetHalyardIni(setup);
}

SettingsDialog::SettingsDialog(Prompter& prompter, ClientFiles files, ServerEntry& current_server,
                               QWidget* parent, AppConfig& setup, AppConfig& running)
    : QDialog(parent),
      prompter_(prompter),
      files_(std::move(files)),
      current_server_(current_server),
      setup_(setup),
      running_(running),
      open_messages_(OpenSettings(setup_, running_, files_, current_server_)),
      tabs_(prompter, files_, setup_, running_, this),
      save_("saveButton", QString::fromUtf8("确定"), this),
      cancel_("cancelButton", QString::fromUtf8("取消"), this),
      defaults_("defaultsButton", QString::fromUtf8("恢复默认设置"), this) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QString::fromUtf8("参数设置"));
  setWindowIcon(ResourceIcon(154));
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 9));
  const DialogUnits units(font());
  // The tabs are taller than the pages' own controls by the server page's list server row.
  setFixedSize(units.Size(230, 199));
  Place(tabs_, units, 4, 2, 222, 172);
  SetupButton(save_, units, 120, 176, 50, kSaveIcon, "保存设置");
  SetupButton(cancel_, units, 176, 176, 50, kCancelIcon, "取消设置");
  SetupButton(defaults_, units, 4, 175, 66, kSettingsIcon, "默认设置");
  connect(&save_, &QPushButton::clicked, this, [this] { Save(); });
  connect(&cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(&defaults_, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
  SwallowEnterKey(*this);
  KeepOnScreen(*this);
  if (!tabs_.servers().open_message().empty()) {
    open_messages_.push_back(tabs_.servers().open_message());
  }
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (open_messages_shown_) return;
  open_messages_shown_ = true;
  // After the show has placed the dialog, so that the boxes open over it.
  QTimer::singleShot(0, this, [this] {
    for (const std::string& message : open_messages_) prompter_.Inform(this, message);
  });
}

void SettingsDialog::Save() {
  const SettingsSaveResult result = SaveSettings(setup_, running_, files_, current_server_);
  for (const std::string& message : result.messages) prompter_.Inform(this, message);
  if (result.closes) accept();
}

void SettingsDialog::RestoreDefaults() {
  if (!prompter_.Ask(this, "是否恢复默认设置？")) return;
  RestoreDefaultSettings(setup_);
  tabs_.ShowSetup();  // what a save now writes
  prompter_.Inform(this, "已恢复默认设置，请点确定保存设置!");
}

}  // namespace halyard
