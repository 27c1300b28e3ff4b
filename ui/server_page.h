#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "tunnel/server_list_thread.h"
#include "ui/list_server_fields.h"
#include "ui/prompter.h"
#include "ui/qt_event_target.h"
#include "ui/server_latency_column.h"

namespace halyard {

// The settings page of the proxy server: the server list (newest file order last, so shown
// first) with a tick at the chosen server, and its download from the list server the page
// names (its address and port are settings of the dialog's copy like the other pages' fields).
class ServerPage final : public QWidget {
 public:
  // Fills the page from server.dat; what it has to tell the user then is in open_message(), for
  // the dialog to show once it is on the screen.
  ServerPage(Prompter& prompter, const ClientFiles& files, AppConfig& setup, AppConfig& running,
             QWidget* parent);
  ~ServerPage() override;

  // The download button: from the list server the fields name. A download that stores a list
  // also stores that list server and the date in both records and in config.ini.
  void OnRefresh();
  // Lists the servers, ticking the one `setup` chooses.
  void ShowRows();

  QTableWidget& list() { return list_; }
  QPushButton& refresh_button() { return refresh_; }
  QLabel& date_label() { return date_; }
  QLabel& no_list_hint() { return no_list_; }
  ListServerFields& list_server() { return list_server_; }
  const std::vector<ServerEntry>& servers() const { return servers_; }
  const std::string& open_message() const { return open_message_; }
  ServerLatencyColumn& latency() { return latency_; }

 private:
  void OnItemChanged(QTableWidgetItem* item);
  void OnEvent(const ServiceEvent& event);
  void RecordDownload(const std::string& date);
  // Without a list yet: the hint over the empty list in place of the date.
  void ShowListPresence();

  Prompter& prompter_;
  ClientFiles files_;
  AppConfig& setup_;
  AppConfig& running_;
  QTableWidget list_;
  QPushButton refresh_;
  QLabel date_;
  QLabel no_list_;
  QVBoxLayout no_list_layout_;  // centres the hint in the list's viewport
  // A nested layout is destroyed before the one holding it, which it then leaves.
  QVBoxLayout layout_{this};
  ListServerFields list_server_;
  QHBoxLayout refresh_row_;
  ListServer downloading_from_;  // the list server of the download in progress
  std::vector<ServerEntry> servers_;
  std::string open_message_;
  ServerLatencyColumn latency_{list_};
  QtEventTarget target_;       // the download reports here until it is joined
  ServerListThread download_;  // after target_: joined before the target goes
};

}  // namespace halyard
