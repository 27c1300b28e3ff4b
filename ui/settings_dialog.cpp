/*
 * Runs the settings dialog on `setup`, the copy of the configuration that its pages edit. The
 * constructor loads that copy before building the tabs, and keeps any messages from loading until
 * the dialog has been shown. Save hands the copy to SaveSettings, which decides whether the dialog
 * closes or stays open at the field that was refused. Restoring defaults changes only the copy and
 * the pages, so a save is still needed to write them.
 */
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

// `width` is in dialog units, like the fixed height of 19, so the buttons scale with the dialog's
// font.
void SetupButton(IconButton& button, const DialogUnits& units, int width, int icon_id,
                 const char* tooltip) {
  button.setFixedSize(units.Size(width, 19));
  button.SetIcon(icon_id);
  button.SetColorOffset(kHoverLightening);
  button.SetTooltipText(QString::fromUtf8(tooltip));
}

}  // namespace

// Only the fields set here and by PresetHalyardIni change, and nothing is written to disk. The
// caller has to refresh any page showing `setup`.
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

// The member order matters here: OpenSettings fills `setup` while open_messages_ is initialised,
// before tabs_ is built, so the pages start from the loaded values. It also reads files_, which
// therefore has to come earlier still.
SettingsDialog::SettingsDialog(Prompter& prompter, ClientFiles files, ServerEntry& current_server,
                               QWidget* parent, AppConfig& setup, AppConfig& running,
                               RoutingStatusSource routing)
    : QDialog(parent),
      prompter_(prompter),
      files_(std::move(files)),
      current_server_(current_server),
      setup_(setup),
      running_(running),
      open_messages_(OpenSettings(setup_, running_, files_, current_server_)),
      tabs_(prompter, files_, setup_, running_, std::move(routing), this),
      save_("saveButton", QString::fromUtf8("确定"), this),
      cancel_("cancelButton", QString::fromUtf8("取消"), this),
      defaults_("defaultsButton", QString::fromUtf8("恢复默认设置"), this) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QString::fromUtf8("参数设置"));
  setWindowIcon(ResourceIcon(154));
  setFont(DialogFont(9));
  // The units are taken from the font, so the font has to be set first.
  const DialogUnits units(font());
  SetupButton(save_, units, 50, kSaveIcon, "保存设置");
  SetupButton(cancel_, units, 50, kCancelIcon, "取消设置");
  SetupButton(defaults_, units, 66, kSettingsIcon, "默认设置");
  // The tabs take what the dialog gains when it grows; the buttons stay below them.
  buttons_.addWidget(&defaults_);
  buttons_.addStretch(1);
  buttons_.addWidget(&save_);
  buttons_.addSpacing(units.X(6));
  buttons_.addWidget(&cancel_);
  layout_.setContentsMargins(units.X(4), units.Y(2), units.X(4), units.Y(3));
  layout_.addWidget(&tabs_, 1);
  layout_.addLayout(&buttons_);
  setSizeGripEnabled(true);
  // The account and network pages place their controls within the tabs' written size.
  tabs_.setMinimumSize(units.Size(222, 172));
  // Comes after the layout and the tabs' minimum size, since both enter into the size hint.
  resize(sizeHint());
  connect(&save_, &QPushButton::clicked, this, [this] { Save(); });
  connect(&cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(&defaults_, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
  SwallowEnterKey(*this);
  KeepOnScreen(*this);
  // The server page met its problem while tabs_ was being built, too early for a box; its message
  // joins the queue behind those from loading.
  if (!tabs_.servers().open_message().empty()) {
    open_messages_.push_back(tabs_.servers().open_message());
  }
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (open_messages_shown_) return;
  // Set before the timer fires, so a second show event, such as after hiding the dialog, does not
  // queue the messages again.
  open_messages_shown_ = true;
  // After the show has placed the dialog, so that the boxes open over it.
  QTimer::singleShot(0, this, [this] {
    for (const std::string& message : open_messages_) prompter_.Inform(this, message);
  });
}

void SettingsDialog::Save() {
  const SettingsSaveResult result = SaveSettings(setup_, running_, files_, current_server_);
  // Messages are shown whether or not the save closes the dialog, and before the focus moves to a
  // refused field.
  for (const std::string& message : result.messages) prompter_.Inform(this, message);
  if (result.closes) {
    accept();
    return;
  }
  ShowField(result.problem_field);
}

void SettingsDialog::ShowField(SettingsField field) {
  const char* name = nullptr;
  QWidget* page = nullptr;
  switch (field) {
    case SettingsField::kAccount:
      page = &tabs_.account();
      name = "accountEdit";
      break;
    case SettingsField::kPassword:
      page = &tabs_.account();
      name = "passwordEdit";
      break;
    case SettingsField::kHttpPort:
      page = &tabs_.network();
      name = "httpPortEdit";
      break;
    case SettingsField::kSocksPort:
      page = &tabs_.network();
      name = "socksPortEdit";
      break;
    case SettingsField::kLocalAddress:
      page = &tabs_.network();
      name = "localAddressEdit";
      break;
    case SettingsField::kNone:
      // No single field is to blame, so the current tab and focus stay as they are.
      return;
  }
  // The tab is switched first, because a control on a hidden page cannot visibly take the focus.
  tabs_.setCurrentWidget(page);
  // The lookup goes by object name, so renaming a control on its page must be matched in the
  // switch above; otherwise the tab opens without focusing the field.
  if (QWidget* control = page->findChild<QWidget*>(QLatin1String(name))) control->setFocus();
}

void SettingsDialog::RestoreDefaults() {
  if (!prompter_.Ask(this, "是否恢复默认设置？")) return;
  RestoreDefaultSettings(setup_);
  tabs_.ShowSetup();  // what a save now writes
  prompter_.Inform(this, "已恢复默认设置，请点确定保存设置!");
}

}  // namespace halyard
