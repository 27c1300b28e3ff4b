/*
 * Keeps one logical tray icon alive over two possible carriers, a Qt tray icon and a D-Bus item,
 * which share one menu, image and tip. The constructor builds the menu and an unshown Qt icon; Add
 * stores the state and then ShowInTray picks the carrier, preferring the D-Bus item when a
 * status-notifier host is present. Later state, speed and end-line changes are stored first and
 * then pushed to whichever objects exist. Because that state lives here and not in the icons,
 * Recreate can replace the Qt icon at a later time and lose nothing.
 */
#include "ui/tray_icon.h"

#include <QString>
#include <array>
#include <utility>

#include "control/state/service_view.h"
#include "ui/resources.h"
#include "ui/ui_texts.h"

namespace halyard {

namespace {

// The handler keeps a reference to `command`, not a copy, so the function object must stay in
// place for as long as the action can fire.
QAction* AddCommand(QMenu& menu, const char* name, const char* text,
                    std::function<void()>& command) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setObjectName(QLatin1String(name));
  QObject::connect(action, &QAction::triggered, [&command] {
    if (command) command();
  });
  return action;
}

// One checkable action per value of a setting, in `group` (one checked at a time); choosing one
// calls `command` with its value, the index of its text.
template <std::size_t kCount>
void AddChoices(QMenu& menu, QActionGroup& group, const std::array<const char*, kCount>& names,
                const char* prefix, const char* const (&texts)[kCount],
                std::function<void(std::uint8_t)>& command) {
  // Exclusivity makes checking one action uncheck its neighbour, which the mode setters rely on.
  group.setExclusive(true);
  for (std::size_t value = 0; value < kCount; ++value) {
    QAction* action = menu.addAction(QString::fromUtf8(prefix) + QString::fromUtf8(texts[value]));
    action->setObjectName(QLatin1String(names[value]));
    action->setCheckable(true);
    group.addAction(action);
    // `value` is captured by copy because the loop changes it, while `command` stays a reference
    // to the owner's function. Choosing the third action, for example, calls it with 2.
    QObject::connect(action, &QAction::triggered, [&command, value] {
      if (command) command(static_cast<std::uint8_t>(value));
    });
  }
}

// The tip as the desktop shows it: while the service runs (the running image shows) the
// current speeds as a last line.
QString DisplayedTip(const std::string& tip, int image_id, const std::string& end_line,
                     const std::string& speed_line) {
  QString text = QString::fromStdString(tip);
  if (image_id != kRunningIcon) return text;
  // Empty lines add no line break: tip "A", end line "" and speed line "B" give "A\nB".
  for (const std::string* line : {&end_line, &speed_line}) {
    if (!line->empty()) text += QLatin1Char('\n') + QString::fromStdString(*line);
  }
  return text;
}

}  // namespace

// The actions refer to the functions inside the member `commands_`, not to the moved-from
// parameter.
TrayIcon::TrayIcon(TrayCommands commands) : commands_(std::move(commands)) {
  AddCommand(menu_, "showAction", "显示主窗口", commands_.show_window);
  menu_.addSeparator();
  start_ = AddCommand(menu_, "startAction", "启动服务", commands_.start);
  stop_ = AddCommand(menu_, "stopAction", "停止服务", commands_.stop);
  menu_.addSeparator();
  AddChoices(menu_, route_modes_, {"routeGlobalAction", "routeRulesAction"}, "", kRouteModeTexts,
             commands_.route_mode);
  menu_.addSeparator();
  AddChoices(menu_, system_proxy_modes_,
             {"systemProxyOffAction", "systemProxyManualAction", "systemProxyAutoAction"},
             "系统代理: ", kSystemProxyTexts, commands_.system_proxy);
  menu_.addSeparator();
  exit_ = AddCommand(menu_, "exitAction", "退出代理", commands_.exit);
  icon_ = MakeIcon();
}

std::unique_ptr<QSystemTrayIcon> TrayIcon::MakeIcon() {
  auto icon = std::make_unique<QSystemTrayIcon>();
  icon->setContextMenu(&menu_);
  // Id 0 means no image has been set yet, as during construction; a recreated icon gets the
  // current one here.
  if (image_id_ != 0) icon->setIcon(ResourceIcon(image_id_));
  icon->setToolTip(ShownTip());
  QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
  return icon;
}

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::Add(int image_id, const std::string& tip) {
  // The state goes in before showing, since a new D-Bus item copies its image and tip from the
  // members.
  SetState(image_id, tip);
  shown_ = true;
  ShowInTray();
}

void TrayIcon::ShowInTray() {
  if (StatusNotifierHostPresent()) {
    // Hiding Qt's icon first keeps the two carriers from showing side by side.
    icon_->hide();
    qt_icon_shown_ = false;
    if (!notifier_) {
      notifier_ = std::make_unique<StatusNotifierItem>(menu_, [this] {
        if (commands_.show_window) commands_.show_window();
      });
      notifier_->SetIcon(ResourceIcon(image_id_));
      notifier_->SetToolTip(ShownTip());
    }
    notifier_->Register();  // again for a watcher that started anew
    return;
  }
  notifier_.reset();
  // With no tray at all the icon stays hidden, but `shown_` remains set, so a later Recreate can
  // still bring it up.
  qt_icon_shown_ = Available();
  if (qt_icon_shown_) icon_->show();
}

void TrayIcon::SetState(int image_id, const std::string& tip) {
  if (image_id != image_id_) {
    icon_->setIcon(ResourceIcon(image_id));
    if (notifier_) notifier_->SetIcon(ResourceIcon(image_id));
  }
  // Must precede ShowTip, because the image id decides whether the end and speed lines appear.
  image_id_ = image_id;
  tip_ = tip;
  ShowTip();
}

void TrayIcon::SetSpeedLine(const std::string& line) {
  speed_line_ = line;
  ShowTip();
}

void TrayIcon::SetEndLine(const std::string& line) {
  end_line_ = line;
  ShowTip();
}

QString TrayIcon::ShownTip() const { return DisplayedTip(tip_, image_id_, end_line_, speed_line_); }

void TrayIcon::ShowTip() {
  const QString shown = ShownTip();
  // The Qt icon's tip doubles as the record of what was last shown, even while that icon is
  // hidden, so unchanged text causes no update.
  if (shown == icon_->toolTip()) return;
  icon_->setToolTip(shown);
  if (notifier_) notifier_->SetToolTip(shown);
}

void TrayIcon::Remove() {
  shown_ = false;
  qt_icon_shown_ = false;
  icon_->hide();
  notifier_.reset();
}

void TrayIcon::Recreate() {
  if (!shown_) return;  // not added yet, or removed at the end: nothing to bring back
  icon_->hide();
  icon_ = MakeIcon();
  ShowInTray();
}

void TrayIcon::SetSystemProxyMode(std::uint8_t mode) {
  const QList<QAction*> actions = system_proxy_modes_.actions();
  // setChecked does not emit `triggered`, so reflecting a mode here does not call the command
  // back. A mode past the last action, such as 3 of three, leaves the check mark where it was.
  if (mode < actions.size()) actions[mode]->setChecked(true);
}

void TrayIcon::SetRouteMode(std::uint8_t mode) {
  const QList<QAction*> actions = route_modes_.actions();
  if (mode < actions.size()) actions[mode]->setChecked(true);
}

void TrayIcon::ForgetUnreachableNotifier() {
  if (!notifier_ || StatusNotifierHostPresent()) return;
  notifier_.reset();
  if (shown_ && Available()) Recreate();  // an X11 tray may still be there
}

void TrayIcon::SetMenuState(bool start_enabled, bool stop_enabled) {
  start_->setEnabled(start_enabled);
  stop_->setEnabled(stop_enabled);
  exit_->setEnabled(true);
}

std::optional<QPoint> TrayIcon::IconPoint() const {
  // The D-Bus item gives no position, so while it is in use the answer is empty.
  if (!qt_icon_shown_ || !Available()) return std::nullopt;
  const QRect area = icon_->geometry();
  if (!area.isValid() || area.isEmpty()) return std::nullopt;
  return area.center();
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // The D-Bus trays report only single clicks; the X11 tray reports a double click as a
  // click and then a double click. A right click opens the menu by itself.
  if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
      commands_.show_window) {
    commands_.show_window();
  }
}

}  // namespace halyard
