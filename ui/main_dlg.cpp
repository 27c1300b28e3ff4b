/*
 * Connects the widgets to service control. Button and tray commands go to `control_`, service
 * events arrive through `target_` and are passed on to it, and it answers through the view methods
 * that update the window. Ending takes several steps: BeginExit() starts it, and EndClient()
 * follows once the exit delay is over and any expected logout has arrived, or when the limit timer
 * fires first.
 */
#include "ui/main_dlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <utility>

#include "proxy/proxy_stats.h"
#include "settings/app_config.h"
#include "tunnel/client_version.h"
#include "tunnel/service_events.h"
#include "tunnel/timings.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"
#include "ui/login_dlg.h"
#include "ui/notice_html.h"
#include "ui/resources.h"
#include "ui/setup_dlg.h"

namespace halyard {

namespace {

constexpr int kHoverLightening = 30;

// The version parts are printed in hexadecimal, so a part of 10 appears as "a". A caption longer
// than 63 bytes is cut.
QString Caption() {
  char caption[64];
  std::snprintf(caption, sizeof(caption), "Halyard v%x.%x.%x.%x%s BETA", ClientVersion[0],
                ClientVersion[1], ClientVersion[2], ClientVersion[3], BuildTag);
  return QString::fromUtf8(caption);
}

// The buttons share one column and size and differ in `y`: steps of 37 units with a height of 31
// leave gaps of 6.
void SetupButton(IconButton& button, const DialogUnits& units, int y, int icon_id,
                 const char* tooltip) {
  Place(button, units, 7, y, 63, 31);
  button.SetIcon(icon_id);
  button.SetColorOffset(kHoverLightening);
  button.SetTooltipText(QString::fromUtf8(tooltip));
}

}  // namespace

// `control_` receives this window as its view before the widgets are constructed, since members
// are built in declaration order. Its work on them starts with OnInitDialog().
CMainDlg::CMainDlg(Prompter& prompter, ClientFiles files, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      files_(std::move(files)),
      service_(RunningConfig()),
      control_(*this, target_, service_.parts(), files_, RunningConfig()),
      banner_(this),
      buttons_frame_(this),
      start_(1030, QString::fromUtf8("启动服务"), this),
      stop_(1031, QString::fromUtf8("停止服务"), this),
      settings_(1032, QString::fromUtf8("参数设置"), this),
      exit_(1033, QString::fromUtf8("退出代理"), this),
      tabs_(
          GlobalProxyStats(), [this] { return service_.ConnectionLimit(); }, this),
      status_bar_(this),
      status_text_(&status_bar_),
      tray_(TrayCommands{[this] { OnStart(); }, [this] { OnStop(); }, [this] { OnExit(); },
                         [this] { show(); }}),
      balloon_(this) {
  // Set only now that all members exist, because handling an event can reach any widget, the tray
  // or the balloon.
  target_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });

  SetControlId(*this, 129);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(QString::fromUtf8("宋体"), 9));
  const DialogUnits units(font());
  setFixedSize(units.Size(388, 212));

  Place(banner_, units, 5, 1, 378, 44);
  SetControlId(banner_, 1039);
  banner_.setPixmap(BannerPixmap(banner_.size(), devicePixelRatioF()));
  Place(buttons_frame_, units, 5, 44, 70, 154);
  SetupButton(start_, units, 50, kStartIcon, "启动服务");
  SetupButton(stop_, units, 87, kStopIcon, "停止服务");
  SetupButton(settings_, units, 124, kSettingsIcon, "设置");
  SetupButton(exit_, units, 161, kExitIcon, "退出");
  connect(&start_, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(&stop_, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(&settings_, &QPushButton::clicked, this, [this] { OnSettings(); });
  connect(&exit_, &QPushButton::clicked, this, [this] { OnExit(); });
  Place(tabs_, units, 78, 47, 307, 152);

  SetControlId(status_bar_, 139);
  status_bar_.setSizeGripEnabled(false);
  status_bar_.addWidget(&status_text_, 1);
  // The bar is in no layout, so it is placed by hand along the bottom edge at its own preferred
  // height.
  const int bar_height = status_bar_.sizeHint().height();
  status_bar_.setGeometry(0, height() - bar_height, width(), bar_height);
  SwallowEnterKey(*this);
}

CMainDlg::~CMainDlg() {
  // The handler and the exit timer both capture `this`. `target_` is declared before the service
  // and the widgets and so is destroyed after them; an event delivered in between would reach dead
  // members.
  target_.SetEventHandler(nullptr);
  target_.KillTimer(kExitLimitTimer);
}

void CMainDlg::OnInitDialog() {
  setWindowTitle(Caption());
  setWindowIcon(ResourceIcon(kRunningImage));
  control_.Initialize();
}

void CMainDlg::ShowAtLaunch() {
  if (RunningConfig().start_mini == 0) {
    show();
  } else if (!TrayIcon::Available()) {
    showMinimized();
  }
}

void CMainDlg::OnStart() { control_.StartProxyService(); }
void CMainDlg::OnStop() { control_.StopProxyService(); }

void CMainDlg::OnSettings() {
  CSetupDlg settings(prompter_, files_, control_.current_server(), this);
  settings.exec();
}

void CMainDlg::OnExit() { BeginExit(true); }

void CMainDlg::OnEvent(const ServiceEvent& event) {
  // Service control handles the event first, so its reaction to a logout is complete before that
  // logout can end the client.
  control_.OnServiceEvent(event);
  if (event.code == EVT_LOGGED_OUT) {
    logged_out_ = true;
    if (exiting_) FinishExitOnceLoggedOut();
  }
}

void CMainDlg::SetStatusText(const std::string& text) {
  status_text_.setText(QString::fromStdString(text));
}

void CMainDlg::SetStartStopEnabled(bool start_enabled, bool stop_enabled) {
  start_.setEnabled(start_enabled);
  stop_.setEnabled(stop_enabled);
  tray_.SetMenuState(start_enabled, stop_enabled);
}

void CMainDlg::SetTrayState(int image_id, const std::string& tip) {
  // EndClient() has already removed the icon; a late state change must not add it again.
  if (ended_) return;
  if (!tray_added_) {
    tray_added_ = true;
    tray_.Add(image_id, tip);
    return;
  }
  tray_.SetState(image_id, tip);
}

void CMainDlg::ShowMessage(const std::string& text) { prompter_.Inform(this, text); }

void CMainDlg::ShowNotice(const std::string& title, const std::string& body) {
  balloon_.ShowHtml(ComposeNoticeHtml(title, body), NoticePoint());
}

QPoint CMainDlg::NoticePoint() const {
  if (std::optional<QPoint> icon = tray_.IconPoint()) return *icon;
  // Without a known tray position: the bottom right corner of the screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return mapToGlobal(rect().bottomRight());
  // An available area of 1920 by 1040 at the origin has its bottom right at (1919, 1039), which
  // puts the notice at (1911, 1035).
  return screen->availableGeometry().bottomRight() - QPoint(8, 4);
}

void CMainDlg::AppendRunLog(const std::string& text) { tabs_.run_log().Append(text); }

void CMainDlg::ShowAccountInfo(const std::string& text) { tabs_.account().ShowText(text); }

LoginAnswer CMainDlg::PromptLogin(const std::string& account) {
  CLoginDlg login(prompter_, account, this);
  // exec() runs a nested event loop, so other events, an exit among them, can be handled before
  // this call returns.
  login.exec();
  return login.answer();
}

void CMainDlg::ResetConnectionPage() {
  const AppConfig& running = RunningConfig();
  tabs_.connections().RebuildRows(running.local_http_port, running.local_socks_port);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // Qt must not close the window itself: the dialog finishes only through done() in EndClient().
  event->ignore();
  // A close after a stop ends the client; otherwise it only puts the window away.
  if (control_.StopRequested()) BeginExit(false);
  // This also follows BeginExit(), so the window is put away while the exit is still waiting.
  HideWindow();
}

void CMainDlg::reject() {}

void CMainDlg::HideWindow() {
  if (TrayIcon::Available()) {
    hide();
  } else {
    showMinimized();  // without a tray a hidden window could not be brought back
  }
}

// `exit_command` is true for the exit button and the tray menu, and false for closing the window
// after a stop. Further calls are ignored, so a repeated command cannot restart the delay.
void CMainDlg::BeginExit(bool exit_command) {
  if (exiting_) return;
  exiting_ = true;
  // Forgets a logout from an earlier stop, which would otherwise count as the one this exit waits
  // for.
  logged_out_ = false;
  // Read before service control starts the exit, since that can change the session's state.
  logout_expected_ = !service_.session().IsIdle();  // the exit logs out
  // Armed before the exit begins, so the client ends even if the logout never arrives. With an
  // exit delay of 2000 ms it fires after 7000 ms.
  target_.SetTimer(kExitLimitTimer, CurrentTimings().exit_delay + kLogoutWait,
                   [this] { EndClient(); });
  auto finish = [this] {
    exit_delay_over_ = true;
    FinishExitOnceLoggedOut();
  };
  if (exit_command) {
    control_.ExitClient(finish);
  } else {
    control_.ShutdownClient(finish);
  }
}

// Called when the delay ends and again when a logout arrives, in either order; the call that finds
// both conditions met ends the client. With nobody logged in, the end of the delay is enough.
void CMainDlg::FinishExitOnceLoggedOut() {
  if (!exit_delay_over_ || ended_) return;
  SessionPort& session = service_.session();
  if (!logout_expected_ && !session.IsIdle()) {
    // A login that was still running at the exit has come through since.
    session.Logout();
    // The end now waits for this logout as well, and a later call does not request it a second
    // time.
    logout_expected_ = true;
  }
  if (logout_expected_ && !logged_out_) return;
  EndClient();
}

void CMainDlg::EndClient() {
  if (ended_) return;
  // Set before the clean-up, so that a second call or a tray update arriving during it does
  // nothing.
  ended_ = true;
  target_.KillTimer(kExitLimitTimer);
  tray_.Remove();
  balloon_.hide();
  // Emits `finished`, which the start-up code connects to quitting the application.
  done(QDialog::Accepted);
}

}  // namespace halyard
