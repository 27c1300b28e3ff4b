#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "tunnel/server_list_thread.h"
#include "ui/prompter.h"
#include "ui/qt_event_target.h"
#include "ui/server_latency_column.h"

namespace halyard {

// The settings page of the proxy server: the server list (newest file order last, so shown
// first) with a tick at the chosen server, and its download from the service's list server.
class ServerPage final : public QWidget {
 public:
  // Fills the page from server.dat.
  ServerPage(Prompter& prompter, const ClientFiles& files, AppConfig& setup, AppConfig& running,
             QWidget* parent);
  ~ServerPage() override;

  // The download button.
  void OnRefresh();
  // Lists the servers, ticking the one `setup` chooses.
  void ShowRows();

  QTableWidget& list() { return list_; }
  QPushButton& refresh_button() { return refresh_; }
  QLabel& date_label() { return date_; }
  const std::vector<ServerEntry>& servers() const { return servers_; }
  ServerLatencyColumn& latency() { return latency_; }

 private:
  void OnItemChanged(QTableWidgetItem* item);
  void OnEvent(const ServiceEvent& event);

  Prompter& prompter_;
  ClientFiles files_;
  AppConfig& setup_;
  AppConfig& running_;
  QTableWidget list_;
  QPushButton refresh_;
  QLabel date_;
  std::vector<ServerEntry> servers_;
  ServerLatencyColumn latency_{list_};
  QtEventTarget target_;       // the download reports here until it is joined
  ServerListThread download_;  // after target_: joined before the target goes
};

}  // namespace halyard
