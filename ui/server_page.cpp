#include "ui/server_page.h"

#include <QSignalBlocker>
#include <filesystem>
#include <memory>
#include <system_error>

#include "settings/c_text_number.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "ui/dialog_units.h"
#include "ui/report_list.h"

namespace halyard {

namespace {

constexpr int kListFontHeight = 14;

// A first run has no server.dat (or the empty one a download replaces): not a failure.
bool NoListYet(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? !std::filesystem::exists(path, error) : size == 0;
}

// The page's font, set before its controls are placed, and the layout units it gives.
DialogUnits PageUnits(QWidget& page) {
  page.setObjectName(QStringLiteral("serverPage"));
  page.setFont(DialogFont(8));
  return DialogUnits(page.font());
}

std::unique_ptr<QTableWidgetItem> Cell(const QString& text) {
  auto item = std::make_unique<QTableWidgetItem>(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

ServerPage::ServerPage(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                       AppConfig& running, QWidget* parent)
    : QWidget(parent),
      prompter_(prompter),
      files_(files),
      setup_(setup),
      running_(running),
      list_(this),
      refresh_(QString::fromUtf8("获取最新代理服务器"), this),
      date_(this),
      no_list_(QString::fromUtf8("尚未获取服务器列表\n请在下方填写列表服务器的地址和端口,\n"
                                 "再点\"获取最新代理服务器\""),
               list_.viewport()),
      no_list_layout_(list_.viewport()),
      list_server_(*this, PageUnits(*this)) {
  const DialogUnits units(font());
  // The list takes what the page gains when the dialog grows.
  refresh_.setMinimumSize(units.Size(90, 15));
  refresh_row_.addWidget(&refresh_);
  refresh_row_.addSpacing(units.X(8));
  refresh_row_.addWidget(&date_, 1);
  layout_.setContentsMargins(units.X(6), units.Y(6), units.X(6), units.Y(6));
  layout_.addWidget(&list_, 1);
  layout_.addLayout(&refresh_row_);
  layout_.addLayout(&list_server_.row());
  list_.setObjectName(QStringLiteral("serverList"));
  refresh_.setObjectName(QStringLiteral("refreshButton"));
  date_.setObjectName(QStringLiteral("listDateLabel"));
  no_list_.setObjectName(QStringLiteral("noListHint"));
  no_list_.setAlignment(Qt::AlignCenter);
  no_list_.setWordWrap(true);
  no_list_layout_.addWidget(&no_list_);

  SetupReportList(
      list_, PixelFont(kListFontHeight), 6,
      {QString::fromUtf8("编号"), QString::fromUtf8("服务器"), QString::fromUtf8("说明")},
      {40, 140, 195});
  connect(&list_, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { OnItemChanged(item); });
  connect(&refresh_, &QPushButton::clicked, this, [this] { OnRefresh(); });
  target_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });
  list_server_.Show(setup_.srv_addr, setup_.srv_port);
  list_server_.OnChanged([this] {
    // What a save writes; a half-typed value leaves the last whole one.
    if (const std::optional<ListServer> named = list_server_.Value()) {
      setup_.srv_addr = named->address;
      setup_.srv_port = named->port;
    }
  });

  // config.ini keeps its written date default, which other clients read; the label shows a
  // date only once a list was fetched.
  date_.setText(QString::fromStdString("当前服务器获取日期:" + running_.get_srv_date));
  if (NoListYet(files_.server_path)) {
    servers_.clear();
    // The list server's fields are what the user has to fill in first.
    list_server_.address().field(0).setFocus();
  } else if (!ServerFile().ReadList(files_.server_path, servers_)) {
    open_message_ = "读取服务器信息失败!";
  } else {
    ShowRows();
  }
  ShowListPresence();
  list_.setMinimumHeight(units.Y(80));
}

void ServerPage::ShowListPresence() {
  const bool have_list = !servers_.empty();
  no_list_.setVisible(!have_list);
  date_.setVisible(have_list);
}

ServerPage::~ServerPage() { target_.SetEventHandler(nullptr); }

void ServerPage::ShowRows() {
  const QSignalBlocker quiet(list_);
  list_.clearContents();
  list_.setRowCount(0);
  // Each entry goes in at the top, so the list shows the file's order reversed.
  for (const ServerEntry& entry : servers_) {
    list_.insertRow(0);
    auto number = Cell(QString());
    number->setData(Qt::DisplayRole, static_cast<int>(entry.id));  // sorts as a number
    number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
    number->setCheckState(entry.id == setup_.cur_server_id ? Qt::Checked : Qt::Unchecked);
    list_.setItem(0, 0, number.release());  // the list owns its items
    list_.setItem(0, 1, Cell(QString::fromStdString(entry.name)).release());
    list_.setItem(0, 2, Cell(QString::fromStdString(entry.description)).release());
  }
  latency_.Measure(servers_);
  FitColumnsToContent(list_);
}

void ServerPage::OnItemChanged(QTableWidgetItem* item) {
  // Only a tick put into an empty box chooses a server; clearing a tick chooses none.
  if (item == nullptr || item->column() != 0 || item->checkState() != Qt::Checked) return;
  setup_.cur_server_id = static_cast<std::uint16_t>(CTextToInt(item->text().toStdString()));
  const QSignalBlocker quiet(list_);
  for (int row = 0; row < list_.rowCount(); ++row) {
    QTableWidgetItem* other = list_.item(row, 0);
    if (other != nullptr && other != item) other->setCheckState(Qt::Unchecked);
  }
}

void ServerPage::OnRefresh() {
  std::string refusal;
  const std::optional<ListServer> named = list_server_.Value(&refusal);
  if (!named) {
    prompter_.Inform(this, refusal);
    return;
  }
  refresh_.setEnabled(false);
  // A download still running reports and enables the button again by itself.
  if (download_.Start(&target_, named->address, named->port, files_.server_path)) {
    downloading_from_ = *named;
  }
}

void ServerPage::RecordDownload(const std::string& date) {
  for (AppConfig* record : {&setup_, &running_}) {
    record->get_srv_date = date;
    record->srv_addr = downloading_from_.address;
    record->srv_port = downloading_from_.port;
  }
  // Only these three lines change in the file: the rest of it is the user's to save or not.
  static_cast<void>(ConfigStore().WriteListServer(files_.config_path, downloading_from_.address,
                                                  downloading_from_.port, date));
}

void ServerPage::OnEvent(const ServiceEvent& happened) {
  VisitEvent(
      happened,
      [this](const event::ServerListStored& list) {
        RecordDownload(list.date);
        servers_ = download_.StoredList();
        ShowRows();
        ShowListPresence();
      },
      [this](const event::ServerListDate& date) {
        date_.setText(QString::fromStdString(date.label));
      },
      [this](const event::ServerListMessage& message) {
        prompter_.Inform(this, message.text);
        refresh_.setEnabled(true);
      },
      // The page's target serves only its download.
      Ignore<event::RunLogLine, event::AccountInfo, event::SessionLost, event::ServerNotice,
             event::ErrorMessage, event::LoginResult, event::LoggedOut, event::NetworkChanged>{});
}

}  // namespace halyard
