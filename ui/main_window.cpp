/*
 * Joins the widgets, the tray and the service control into one window. Button clicks and tray
 * commands go to `control_` or `exit_sequence_`, and what the service does comes back through
 * `target_` as events, which OnEvent hands to both. The control answers through the ServiceView
 * methods, which update the status bar, the buttons, the tray and the pages. Closing the window
 * normally just puts it away; the client ends through the exit sequence, whose last step is
 * EndClient.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <utility>

#include "control/figures/speed_text.h"
#include "control/forms/settings_save.h"
#include "proxy/proxy_stats.h"
#include "settings/app_config.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"
#include "ui/login_dialog.h"
#include "ui/notice_html.h"
#include "ui/resources.h"
#include "ui/settings_dialog.h"
#include "ui/window_placement.h"

namespace halyard {

namespace {

constexpr int kHoverLightening = 30;

// The size is in dialog units, so the buttons scale with the window's font; `units` must be
// measured from that font.
void SetupButton(IconButton& button, const DialogUnits& units, int icon_id, const char* tooltip) {
  button.setFixedSize(units.Size(63, 31));
  button.SetIcon(icon_id);
  button.SetColorOffset(kHoverLightening);
  button.SetTooltipText(QString::fromUtf8(tooltip));
}

}  // namespace

// Members are built in the order the header declares them, whatever the order here. `files` has
// been moved from once `files_` exists, so later members read `files_`. `control_` receives the
// window as its view before the widgets exist; work that may report to the view therefore waits
// for Initialize() near the end of the body.
MainWindow::MainWindow(Prompter& prompter, ClientFiles files, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      files_(std::move(files)),
      service_(RunningConfig(), files_.folder),
      control_(*this, target_, service_.parts(), files_, RunningConfig()),
      exit_sequence_(target_, control_, service_.session(), [this] { EndClient(); }),
      banner_(this),
      buttons_frame_(this),
      start_("startButton", QString::fromUtf8("启动服务"), this),
      stop_("stopButton", QString::fromUtf8("停止服务"), this),
      settings_("settingsButton", QString::fromUtf8("参数设置"), this),
      exit_("exitButton", QString::fromUtf8("退出代理"), this),
      tabs_(
          GlobalProxyStats(), [this] { return service_.ConnectionLimit(); }, files_.folder, this),
      status_bar_(this),
      status_text_(&status_bar_),
      tray_(TrayCommands{[this] { OnStart(); }, [this] { OnStop(); }, [this] { OnExit(); },
                         [this] { ShowAndRaise(); },
                         [this](std::uint8_t mode) { OnSystemProxy(mode); },
                         [this](std::uint8_t mode) { OnRouteMode(mode); }}),
      tray_hosts_([this] { tray_.Recreate(); }, [this] { OnTrayHostGone(); }),
      balloon_(this),
      notifier_([this](const QString& title, const QString& body) {
        tray_.icon().showMessage(title, body);
      }),
      session_end_([this] { OnExit(); }, [this] { FinishBeforeQuit(); }) {
  // Set in the body, when both receivers of an event, `control_` and `exit_sequence_`, have been
  // built.
  target_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });

  setObjectName(QStringLiteral("mainWindow"));
  KeepOnScreen(*this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The font comes before DialogUnits, as all the sizes below are derived from font().
  setFont(DialogFont(9));
  const DialogUnits units(font());

  // The banner across the top; the buttons in their column beside the pages, which take
  // what the window gains when it grows; the status bar at the bottom.
  banner_.setObjectName(QStringLiteral("banner"));
  banner_.setFixedHeight(units.Y(44));
  banner_.setMinimumWidth(units.X(200));
  banner_.setPixmap(BannerPixmap(units.Size(378, 44), devicePixelRatioF()));
  banner_.setScaledContents(true);
  SetupButton(start_, units, kStartIcon, "启动服务");
  SetupButton(stop_, units, kStopIcon, "停止服务");
  SetupButton(settings_, units, kSettingsIcon, "设置");
  SetupButton(exit_, units, kExitIcon, "退出");
  for (IconButton* button : {&start_, &stop_, &settings_, &exit_}) {
    buttons_layout_.addWidget(button);
  }
  buttons_layout_.addStretch(1);
  buttons_layout_.setContentsMargins(units.X(3), units.Y(6), units.X(3), units.Y(3));
  buttons_frame_.setFixedWidth(units.X(70));
  body_layout_.addWidget(&buttons_frame_);
  // The stretch factor gives the pages the extra width; the button column keeps its fixed one.
  body_layout_.addWidget(&tabs_, 1);
  layout_.setContentsMargins(units.X(5), units.Y(1), units.X(3), 0);
  layout_.setSpacing(units.Y(2));
  layout_.addWidget(&banner_);
  layout_.addLayout(&body_layout_, 1);
  connect(&start_, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(&stop_, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(&settings_, &QPushButton::clicked, this, [this] { OnSettings(); });
  connect(&exit_, &QPushButton::clicked, this, [this] { OnExit(); });
  // While a login is in progress the tray gets an empty speed line in place of the total speed.
  tabs_.connections().SetSpeedListener([this](const SpeedFigures& speeds) {
    tray_.SetSpeedLine(control_.LoginInProgress() ? std::string() : SpeedTipLine(speeds.total));
  });

  status_bar_.setObjectName(QStringLiteral("statusBar"));
  status_bar_.addWidget(&status_text_, 1);
  layout_.addWidget(&status_bar_);
  tabs_.setMinimumSize(units.Size(307, 152));
  SwallowEnterKey(*this);

  setWindowTitle(QString::fromStdString(ClientCaption()));
  setWindowIcon(ResourceIcon(kRunningIcon));
  // Needs the finished widgets, because the control may call back into this window from here, for
  // instance to set the first tray state. The tray's two mode marks follow, since they show what
  // the control holds after it has read the settings.
  control_.Initialize();
  tray_.SetSystemProxyMode(control_.system_proxy());
  tray_.SetRouteMode(control_.route_mode());
  // Once the pages hold their rows: the layout's size fits their columns.
  resize(sizeHint().expandedTo(units.Size(388, 212)));
}

// Events reach OnEvent through a captured `this`. Clearing the handler first keeps an event from
// being delivered to members that are already being destroyed.
MainWindow::~MainWindow() { target_.SetEventHandler(nullptr); }

// Either `hidden` or a nonzero start_mini keeps the window away. With a tray available nothing is
// shown at all, and the tray icon is the way back in.
void MainWindow::ShowAtLaunch(bool hidden) {
  if (!hidden && RunningConfig().start_mini == 0) {
    show();
  } else if (!TrayIcon::Available()) {
    // A window minimised before it was ever shown reaches the X11 window manager as a normal
    // one (seen with openbox): shown first, then minimised.
    show();
    showMinimized();
  }
}

void MainWindow::ShowAndRaise() {
  // show() would leave a minimised window minimised, so that state needs showNormal().
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void MainWindow::OnStart() { control_.StartProxyService(); }
void MainWindow::OnStop() { control_.StopProxyService(); }

void MainWindow::OnSettings() {
  SettingsDialog settings(prompter_, files_, control_.current_server(), this, SetupConfig(),
                          RunningConfig(), [this](const AppConfig& shown, bool reload) {
                            return service_.routes().Status(shown, reload);
                          });
  // A cancelled dialog applies nothing to the running service. After an accepted one, the values
  // that can change without a restart are passed on from the setup configuration, and the tray
  // marks are set to match.
  if (settings.exec() != QDialog::Accepted) return;
  RunningConfig().notifications = SetupConfig().notifications;  // the next tick heeds it
  const AppConfig& saved = SetupConfig();
  control_.SetSystemProxy(saved.system_proxy);
  control_.SetRouting(saved.route_mode, saved.lan_direct, saved.local_lookup);
  tray_.SetSystemProxyMode(saved.system_proxy);
  tray_.SetRouteMode(saved.route_mode);
}

// The setting is stored before it is applied, so a failed save leaves the running mode alone. The
// tray mark is then read back from the control on both paths: if mode 2 was picked while 1 is in
// force and the save fails, the menu shows 1 again.
void MainWindow::OnSystemProxy(std::uint8_t mode) {
  if (StoreSystemProxySetting(files_, mode)) {
    control_.SetSystemProxy(mode);
  } else {
    ShowMessage("保存配置信息失败!");
  }
  tray_.SetSystemProxyMode(control_.system_proxy());
}

void MainWindow::OnRouteMode(std::uint8_t mode) {
  const AppConfig& running = RunningConfig();
  if (StoreRouteModeSetting(files_, mode)) {
    // Routing is set as a whole, so the two options the tray menu does not change are passed on
    // with their running values.
    control_.SetRouting(mode, running.lan_direct, running.local_lookup);
  } else {
    ShowMessage("保存配置信息失败!");
  }
  tray_.SetRouteMode(control_.route_mode());
}

void MainWindow::OnExit() { exit_sequence_.Begin(ExitSequence::Trigger::kExitCommand); }

void MainWindow::OnEvent(const ServiceEvent& event) {
  // The control comes first, so the exit sequence, which works with that control, looks at an
  // event the control has already dealt with.
  control_.OnServiceEvent(event);
  exit_sequence_.OnServiceEvent(event);
}

void MainWindow::SetStatusText(const std::string& text) {
  status_text_.setText(QString::fromStdString(text));
}

void MainWindow::SetStartStopEnabled(bool start_enabled, bool stop_enabled) {
  start_.setEnabled(start_enabled);
  stop_.setEnabled(stop_enabled);
  // The tray menu gets the same pair of states as the buttons, so that both offer the same
  // commands.
  tray_.SetMenuState(start_enabled, stop_enabled);
}

void MainWindow::SetTrayState(TrayImage image, const std::string& tip) {
  const int image_id = image == TrayImage::kRunning        ? kRunningIcon
                       : image == TrayImage::kReconnecting ? kReconnectingIcon
                                                           : kStoppedIcon;
  // A state reported after the end must not bring back the icon that EndClient removes. Before
  // that, the first call adds the icon and later ones only change its image and tip.
  if (exit_sequence_.ended()) return;
  if (!tray_added_) {
    tray_added_ = true;
    tray_.Add(image_id, tip);
    return;
  }
  tray_.SetState(image_id, tip);
}

void MainWindow::ShowMessage(const std::string& text) { prompter_.Inform(this, text); }

void MainWindow::ShowNotice(const std::string& title, const std::string& body) {
  // The notice goes to the run log as well, where it can be read once the balloon has closed.
  AppendRunLog(NoticeLogLine(title, body));
  balloon_.ShowHtml(ComposeNoticeHtml(title, body), NoticePoint());
}

QPoint MainWindow::NoticePoint() const {
  if (std::optional<QPoint> icon = tray_.IconPoint()) return *icon;
  // Without a known tray position: the bottom right corner of the screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return mapToGlobal(rect().bottomRight());
  // QRect's bottom right is its last pixel inside: a free area of 1920 by 1080 at the origin gives
  // (1919, 1079), and so the point (1911, 1075).
  return screen->availableGeometry().bottomRight() - QPoint(8, 4);
}

void MainWindow::AppendRunLog(const std::string& line) { tabs_.run_log().Append(line); }

void MainWindow::ShowAccountInfo(const std::vector<std::string>& lines) {
  tabs_.account().ShowLines(lines);
}

void MainWindow::ShowAccountEnd(const std::string& line) {
  tabs_.account().ShowEndLine(line);
  tray_.SetEndLine(line);
}

void MainWindow::ShowDesktopNotice(const std::string& title, const std::string& body) {
  notifier_.Show(QString::fromStdString(title), QString::fromStdString(body));
}

LoginAnswer MainWindow::PromptLogin(const std::string& account) {
  LoginDialog login(prompter_, account, this);
  // The result of exec() is not needed, as the dialog's answer is read however it was closed. Its
  // nested event loop keeps running, so service events can arrive while the user types.
  login.exec();
  return login.answer();
}

void MainWindow::ResetConnectionPage() {
  // The rows use the ports of the running configuration, not those in the setup configuration,
  // which may have been edited since.
  const AppConfig& running = RunningConfig();
  tabs_.connections().RebuildRows(running.local_http_port, running.local_socks_port);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window itself; what happens next is decided here.
  event->ignore();
  // A close after a stop ends the client; otherwise it only puts the window away.
  if (control_.StopRequested()) exit_sequence_.Begin(ExitSequence::Trigger::kClose);
  HideWindow();
}

// EndClient finishes the dialog with done(), which does not pass through here.
void MainWindow::reject() {}

void MainWindow::HideWindow() {
  if (tray_.Reachable()) {
    hide();
  } else {
    showMinimized();  // without a tray a hidden window could not be brought back
  }
}

void MainWindow::OnTrayHostGone() {
  // The window was only reachable from the tray: it goes to the task bar instead.
  tray_.ForgetUnreachableNotifier();
  if (!ended() && isHidden() && !tray_.Reachable()) showMinimized();
}

void MainWindow::FinishBeforeQuit() {
  if (ended()) return;
  OnExit();
  // The exit may finish inside OnExit(). Its finished signal would then have been sent before the
  // loop below could connect to it, and the wait would never end.
  if (ended()) return;
  QEventLoop until_ended;
  connect(this, &QDialog::finished, &until_ended, &QEventLoop::quit);
  until_ended.exec();  // the exit's limit timer bounds it
}

void MainWindow::EndClient() {
  tray_.Remove();
  balloon_.hide();
  // Hides the window and emits finished, which also releases the loop in FinishBeforeQuit.
  done(QDialog::Accepted);
}

}  // namespace halyard
