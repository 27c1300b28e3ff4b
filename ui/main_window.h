#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "control/probes/session_watch.h"
#include "control/state/exit_sequence.h"
#include "control/state/service_control.h"
#include "control/state/service_owner.h"
#include "control/state/service_view.h"
#include "control/usage/usage_writer.h"
#include "ui/desktop_notifier.h"
#include "ui/icon_button.h"
#include "ui/main_tabs.h"
#include "ui/notice_balloon.h"
#include "ui/prompter.h"
#include "ui/qt_event_target.h"
#include "ui/session_end_watch.h"
#include "ui/sleep_watch.h"
#include "ui/tray_host_watch.h"
#include "ui/tray_icon.h"

namespace halyard {

// The client's main window: start, stop, settings and exit, the pages, the status bar, the
// tray icon and the notice balloon. It shows what service control decides and owns the login
// session and the two local listeners; it has no service logic of its own.
class MainWindow final : public QDialog, public ServiceView {
 public:
  // Reads the settings and the chosen server, shows the stopped state with the tray icon and
  // starts the service when auto_login is set: all before the window is first shown.
  MainWindow(Prompter& prompter, ClientFiles files, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows the window, unless start_mini is set or `hidden` asks for it: then it starts in the
  // tray (minimised when the desktop has no tray, so that it stays reachable).
  void ShowAtLaunch(bool hidden = false);
  // Shows the window in front, from the tray, a second launch or wherever it was put away.
  void ShowAndRaise();

  // The commands of the buttons and the tray menu.
  void OnStart();
  void OnStop();
  void OnSettings();
  void OnExit();
  // The system proxy switch and the routing mode from the tray menu: stored and applied at once.
  void OnSystemProxy(std::uint8_t mode);
  void OnRouteMode(std::uint8_t mode);

  // ServiceView
  void SetStatusText(const std::string& text) override;
  void SetStartStopEnabled(bool start_enabled, bool stop_enabled) override;
  void SetTrayState(TrayImage image, const std::string& tip) override;
  void ShowMessage(const std::string& text) override;
  void ShowNotice(const std::string& title, const std::string& body) override;
  void AppendRunLog(const std::string& line) override;
  void ShowAccountInfo(const std::vector<std::string>& lines) override;
  void ShowAccountEnd(const std::string& line) override;
  bool ShowsDesktopNotices() const override { return true; }
  void ShowDesktopNotice(const std::string& title, const std::string& body) override;
  LoginAnswer PromptLogin(const std::string& account) override;
  void ResetConnectionPage() override;
  void ShowServerSettings() override { OnSettings(); }  // the settings open on the server page

  ServiceControl& control() { return control_; }
  QtEventTarget& target() { return target_; }
  TrayIcon& tray() { return tray_; }
  NoticeBalloon& balloon() { return balloon_; }
  MainTabs& tabs() { return tabs_; }
  QString status_text() const { return status_text_.text(); }
  bool ended() const { return exit_sequence_.ended(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape does not close the main window

 private:
  void OnEvent(const ServiceEvent& event);
  void HideWindow();
  void OnTrayHostGone();
  // Runs the exit and waits for its end, for an application that quits under the window.
  void FinishBeforeQuit();
  void EndClient();
  QPoint NoticePoint() const;

  Prompter& prompter_;
  ClientFiles files_;
  QtEventTarget target_;  // first: every worker posts to it until the end
  // Before the service: it writes the last bytes once that has ended.
  UsageHistoryWriter usage_{files_.folder, &target_};
  ServiceOwner service_;
  ServiceControl control_;
  ExitSequence exit_sequence_;

  QLabel banner_;
  QGroupBox buttons_frame_;
  IconButton start_;
  IconButton stop_;
  IconButton settings_;
  IconButton exit_;
  MainTabs tabs_;
  QStatusBar status_bar_;
  QLabel status_text_;
  QVBoxLayout buttons_layout_{&buttons_frame_};
  // A nested layout is destroyed before the one holding it, which it then leaves.
  QVBoxLayout layout_{this};
  QHBoxLayout body_layout_;
  TrayIcon tray_;
  TrayHostWatch tray_hosts_;
  NoticeBalloon balloon_;
  DesktopNotifier notifier_;
  SessionEndWatch session_end_;
  // A resume or a network change checks the session at once.
  SessionWatch path_watch_{target_};
  SleepWatch sleep_watch_{[this] { control_.OnPathChanged(); }};

  bool tray_added_ = false;
};

}  // namespace halyard
