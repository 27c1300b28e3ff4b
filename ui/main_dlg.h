#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>
#include <string>

#include "control/client_startup.h"
#include "control/service_control.h"
#include "control/service_view.h"
#include "ui/icon_button.h"
#include "ui/main_tab_ctrl.h"
#include "ui/notice_balloon.h"
#include "ui/prompter.h"
#include "ui/qt_event_target.h"
#include "ui/tray_icon.h"
#include "control/service_owner.h"

namespace halyard {

// The client's main window: start, stop, settings and exit, the pages, the status bar, the
// tray icon and the notice balloon. It shows what service control decides and owns the login
// session and the two local listeners; it has no service logic of its own.
class CMainDlg final : public QDialog, public ServiceView {
 public:
  // A timer of the window's own: the longest the exit waits for a logout still on its way.
  static constexpr int kExitLimitTimer = 100;
  static constexpr std::chrono::milliseconds kLogoutWait{5000};

  CMainDlg(Prompter& prompter, ClientFiles files, QWidget* parent = nullptr);
  ~CMainDlg() override;

  // Reads the settings and the chosen server, shows the stopped state with the tray icon and
  // starts the service when auto_login is set: before the window is first shown.
  void OnInitDialog();
  // Shows the window, unless start_mini is set: then it starts in the tray (minimised when the
  // desktop has no tray, so that it stays reachable).
  void ShowAtLaunch();

  // The commands of the buttons and the tray menu.
  void OnStart();
  void OnStop();
  void OnSettings();
  void OnExit();

  // ServiceView
  void SetStatusText(const std::string& text) override;
  void SetStartStopEnabled(bool start_enabled, bool stop_enabled) override;
  void SetTrayState(int image_id, const std::string& tip) override;
  void ShowMessage(const std::string& text) override;
  void ShowNotice(const std::string& title, const std::string& body) override;
  void AppendRunLog(const std::string& text) override;
  void ShowAccountInfo(const std::string& text) override;
  LoginAnswer PromptLogin(const std::string& account) override;
  void ResetConnectionPage() override;

  ServiceControl& control() { return control_; }
  QtEventTarget& target() { return target_; }
  TrayIcon& tray() { return tray_; }
  NoticeBalloon& balloon() { return balloon_; }
  CMyTabCtrl& tabs() { return tabs_; }
  QString status_text() const { return status_text_.text(); }
  bool ended() const { return ended_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape does not close the main window

 private:
  void OnEvent(const ServiceEvent& event);
  void HideWindow();
  void BeginExit(bool exit_command);
  void FinishExitOnceLoggedOut();
  void EndClient();
  QPoint NoticePoint() const;

  Prompter& prompter_;
  ClientFiles files_;
  QtEventTarget target_;  // first: every worker posts to it until the end
  ServiceOwner service_;
  ServiceControl control_;

  QLabel banner_;
  QGroupBox buttons_frame_;
  IconButton start_;
  IconButton stop_;
  IconButton settings_;
  IconButton exit_;
  CMyTabCtrl tabs_;
  QStatusBar status_bar_;
  QLabel status_text_;
  TrayIcon tray_;
  NoticeBalloon balloon_;

  bool tray_added_ = false;
  bool exiting_ = false;
  bool exit_delay_over_ = false;
  bool logout_expected_ = false;
  bool logged_out_ = false;
  bool ended_ = false;
};

}  // namespace halyard
