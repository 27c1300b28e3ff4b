#include "ui/tray_icon.h"

#include <QString>
#include <utility>

#include "control/service_view.h"
#include "ui/resources.h"

namespace halyard {

namespace {

QAction* AddCommand(QMenu& menu, const char* name, const char* text,
                    std::function<void()>& command) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setObjectName(QLatin1String(name));
  QObject::connect(action, &QAction::triggered, [&command] {
    if (command) command();
  });
  return action;
}

// The tip as the desktop shows it: line breaks without carriage returns, and while the
// service runs (the running image shows) the current speeds as a last line.
QString DisplayedTip(const std::string& tip, int image_id, const std::string& speed_line) {
  QString text = QString::fromStdString(tip);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (image_id == kRunningImage && !speed_line.empty()) {
    text += QLatin1Char('\n') + QString::fromStdString(speed_line);
  }
  return text;
}

}  // namespace

TrayIcon::TrayIcon(TrayCommands commands) : commands_(std::move(commands)) {
  start_ = AddCommand(menu_, "startAction", "启动服务", commands_.start);
  stop_ = AddCommand(menu_, "stopAction", "停止服务", commands_.stop);
  menu_.addSeparator();
  exit_ = AddCommand(menu_, "exitAction", "退出代理", commands_.exit);
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
}

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::Add(int image_id, const std::string& tip) {
  SetState(image_id, tip);
  shown_ = true;
  if (Available()) icon_.show();
}

void TrayIcon::SetState(int image_id, const std::string& tip) {
  if (image_id != image_id_) icon_.setIcon(ResourceIcon(image_id));
  image_id_ = image_id;
  tip_ = tip;
  ShowTip();
}

void TrayIcon::SetSpeedLine(const std::string& line) {
  speed_line_ = line;
  ShowTip();
}

void TrayIcon::ShowTip() {
  const QString shown = DisplayedTip(tip_, image_id_, speed_line_);
  if (shown != icon_.toolTip()) icon_.setToolTip(shown);
}

void TrayIcon::Remove() {
  shown_ = false;
  icon_.hide();
}

void TrayIcon::SetMenuState(bool start_enabled, bool stop_enabled) {
  start_->setEnabled(start_enabled);
  stop_->setEnabled(stop_enabled);
  exit_->setEnabled(true);
}

std::optional<QPoint> TrayIcon::IconPoint() const {
  if (!shown_ || !Available()) return std::nullopt;
  const QRect area = icon_.geometry();
  if (!area.isValid() || area.isEmpty()) return std::nullopt;
  return area.center();
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // A right click opens the menu by itself; a single click does nothing.
  if (reason == QSystemTrayIcon::DoubleClick && commands_.show_window) commands_.show_window();
}

}  // namespace halyard
