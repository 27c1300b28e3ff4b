/*
 * Edits the routing settings and shows which rules and country database are in use. The controls
 * write straight into the AppConfig they were given, through their toggled signals, while the
 * texts about rules and database come from the status source and are worded by the two helper
 * functions. The constructor lays out the page, connects the signals and then calls ShowSetup,
 * which sets the controls and ends in ShowStatus.
 */
#include "ui/route_settings_page.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "ui/dialog_units.h"
#include "ui/ui_texts.h"

namespace halyard {

namespace {

constexpr char kServerLookupNote[] =
    "域名到达 MATCH,PROXY 之前若没有经过需要解析的IP规则，本机不查询它，由服务器解析。";

// Either line can be missing: with neither a rules file nor built-in rules only the error shows,
// and with no error as well the text is empty, which clears the label.
QString RulesStatusText(const route::RouterStatus& status) {
  QString text;
  const QString count = QString::number(static_cast<qulonglong>(status.rule_count));
  if (!status.rules_file.empty()) {
    text = QString::fromUtf8("生效规则: %1 条").arg(count);
  } else if (status.built_in) {
    text = QString::fromUtf8("没有规则文件，使用内置规则 (%1 条)").arg(count);
  }
  if (!status.last_error.empty()) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += QString::fromUtf8("规则文件被拒绝: ") + QString::fromStdString(status.last_error);
  }
  return text;
}

QString DatabaseText(const route::RouterStatus& status) {
  if (status.database_path.empty()) {
    return QString::fromUtf8("国家数据库: 无 (GEOIP 规则不匹配任何地址)");
  }
  // The day is taken in UTC, so it does not depend on the local time zone: 86400 reads 1970-01-02.
  const QString date = QDateTime::fromSecsSinceEpoch(status.database_created, Qt::UTC)
                           .toString(QStringLiteral("yyyy-MM-dd"));
  return QString::fromUtf8("国家数据库: %1 (%2)")
      .arg(QString::fromStdString(status.database_path), date);
}

}  // namespace

// setup is kept by reference and must outlive the page; folder serves only to work out the rules
// file's path. Members are initialised in the order the class declares them, so the frames must be
// declared before the controls that take them as parent, and rules_path_ before its label.
RouteSettingsPage::RouteSettingsPage(AppConfig& setup, std::string folder,
                                     RoutingStatusSource status, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      rules_path_(route::RouterSettingsFrom(setup, folder).rules_path),
      status_(std::move(status)),
      mode_frame_(QString::fromUtf8("分流模式"), this),
      global_(QString::fromUtf8(kRouteModeTexts[kRouteGlobal]), &mode_frame_),
      rules_(QString::fromUtf8(kRouteModeTexts[kRouteRules]), &mode_frame_),
      lan_direct_(QString::fromUtf8("局域网直连"), &mode_frame_),
      local_lookup_(QString::fromUtf8("域名用于IP规则时本地解析"), &mode_frame_),
      server_lookup_note_(QString::fromUtf8(kServerLookupNote), &mode_frame_),
      rules_frame_(QString::fromUtf8("规则文件"), this),
      rules_path_label_(QString::fromStdString(rules_path_), &rules_frame_),
      open_(QString::fromUtf8("打开"), &rules_frame_),
      reload_(QString::fromUtf8("重新载入"), &rules_frame_),
      rules_status_(&rules_frame_),
      database_(this) {
  setObjectName(QStringLiteral("routeSettingsPage"));
  // The font is set first, as the dialog units behind the margins are worked out from it.
  setFont(DialogFont(8));
  const DialogUnits units(font());
  global_.setObjectName(QStringLiteral("routeGlobalRadio"));
  rules_.setObjectName(QStringLiteral("routeRulesRadio"));
  lan_direct_.setObjectName(QStringLiteral("lanDirectCheck"));
  local_lookup_.setObjectName(QStringLiteral("localLookupCheck"));
  server_lookup_note_.setObjectName(QStringLiteral("serverLookupNote"));
  rules_path_label_.setObjectName(QStringLiteral("rulesPathLabel"));
  open_.setObjectName(QStringLiteral("openRulesButton"));
  reload_.setObjectName(QStringLiteral("reloadRulesButton"));
  rules_status_.setObjectName(QStringLiteral("rulesStatusLabel"));
  database_.setObjectName(QStringLiteral("countryDatabaseLabel"));

  for (QLabel* label : {&server_lookup_note_, &rules_path_label_, &rules_status_, &database_}) {
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  auto* mode_layout = new QVBoxLayout(&mode_frame_);  // owned by the frame
  auto* modes = new QHBoxLayout();                    // owned by mode_layout
  modes->addWidget(&global_);
  modes->addWidget(&rules_);
  modes->addStretch(1);
  mode_layout->addLayout(modes);
  mode_layout->addWidget(&lan_direct_);
  mode_layout->addWidget(&local_lookup_);
  mode_layout->addWidget(&server_lookup_note_);

  auto* rules_layout = new QVBoxLayout(&rules_frame_);
  auto* file_row = new QHBoxLayout();
  file_row->addWidget(&rules_path_label_, 1);
  file_row->addWidget(&open_);
  file_row->addWidget(&reload_);
  rules_layout->addLayout(file_row);
  rules_layout->addWidget(&rules_status_);

  auto* page_layout = new QVBoxLayout(this);
  page_layout->setContentsMargins(units.X(6), units.Y(4), units.X(6), units.Y(4));
  page_layout->addWidget(&mode_frame_);
  page_layout->addWidget(&rules_frame_);
  page_layout->addWidget(&database_);
  page_layout->addStretch(1);

  // Switching modes makes both radio buttons emit toggled; the test lets only the one turned on
  // write its mode.
  connect(&global_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setup_.route_mode = kRouteGlobal;
  });
  connect(&rules_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setup_.route_mode = kRouteRules;
  });
  connect(&lan_direct_, &QCheckBox::toggled, this,
          [this](bool on) { setup_.lan_direct = on ? 1 : 0; });
  connect(&local_lookup_, &QCheckBox::toggled, this,
          [this](bool on) { setup_.local_lookup = on ? 1 : 0; });
  connect(&open_, &QPushButton::clicked, this, [this] { OpenRulesFile(); });
  connect(&reload_, &QPushButton::clicked, this, [this] { Reload(); });
  // Called after the connections, so setting the controls also runs their handlers: a box that
  // gets checked writes 1 back into the setup.
  ShowSetup();
}

// A route mode other than kRouteRules is shown as global.
void RouteSettingsPage::ShowSetup() {
  (setup_.route_mode == kRouteRules ? rules_ : global_).setChecked(true);
  lan_direct_.setChecked(setup_.lan_direct != 0);
  local_lookup_.setChecked(setup_.local_lookup != 0);
  ShowStatus(false);
}

// Without a status source both labels keep the text they have. The source is handed the setup with
// the changes made on the page so far.
void RouteSettingsPage::ShowStatus(bool reload) {
  if (!status_) return;
  const route::RouterStatus status = status_(setup_, reload);
  rules_status_.setText(RulesStatusText(status));
  database_.setText(DatabaseText(status));
}

void RouteSettingsPage::OpenRulesFile() {
  // For a missing /a/rules.txt the folder opened is /a, as absolutePath leaves out the file name.
  const QFileInfo file(QString::fromStdString(rules_path_));
  // Without a file of its own the folder opens, where the user can make one.
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(file.exists() ? file.filePath() : file.absolutePath()));
}

}  // namespace halyard
