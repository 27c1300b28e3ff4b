/*
 * Shows the stored settings on three pages and writes the user's changes straight into the shared
 * setup_ record. The constructors only build and connect the controls, so OnInitDialog has to run
 * afterwards to load the stored values. A second record, running_, supplies the server page with
 * the download address and list date, and takes the mark that the password was typed. The server
 * page also starts a download whose results come back as events. Because controls are filled by
 * code as well as by the user, the choice of signal, or a signal blocker, decides which changes
 * count as input.
 */
#include "ui/tab_setup_pages.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <memory>

#include "control/port_field.h"
#include "control/trim_text.h"
#include "settings/c_text_number.h"
#include "settings/config_store.h"
#include "tunnel/service_events.h"
#include "ui/dialog_units.h"
#include "ui/report_list.h"
#include "ui/ui_texts.h"

namespace halyard {

namespace {

constexpr int kListFontHeight = 14;
constexpr char kCapsLockTip[] = "大写锁定已打开";

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Trims a copy, so the field keeps the blanks the user typed while the record goes without them.
std::string Trimmed(const QString& text) {
  std::string trimmed = text.toStdString();
  TrimWhiteSpace(trimmed);
  return trimmed;
}

// The flags leave out ItemIsEditable. This matters for the first column, whose text OnItemChanged
// reads back as the server id.
std::unique_ptr<QTableWidgetItem> Cell(const QString& text) {
  auto item = std::make_unique<QTableWidgetItem>(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

std::uint8_t Flag(const QCheckBox& box) { return box.isChecked() ? 1 : 0; }

QString NetworkExplanation() {
  const std::string quote = "\"";
  return Text("     请设置代理客户端使用的" + quote + "本地地址" + quote + "和" + quote +
              "协议端口" + quote + ";" + quote + "本地地址" + quote +
              "请输入本机IP地址(默认为127.0.0.1);" + quote + "协议端口" + quote +
              "设置是用户在使用不同协议代理时所使用的本地端口(默认值:SOCKS 1080,HTTP 8080)");
}

}  // namespace

// ---- server page ----

CTab_Setup_One::CTab_Setup_One(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                               AppConfig& running, QWidget* parent)
    : QWidget(parent),
      prompter_(prompter),
      files_(files),
      setup_(setup),
      running_(running),
      list_(this),
      refresh_(QString::fromUtf8("获取最新代理服务器"), this),
      date_(this) {
  SetControlId(*this, 148);
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 8));
  const DialogUnits units(font());
  Place(list_, units, 6, 6, 254, 116);
  Place(refresh_, units, 6, 128, 90, 15);
  Place(date_, units, 104, 131, 156, 10);
  KeepControlsInside(*this);
  SetControlId(list_, 1044);
  SetControlId(refresh_, 1045);
  SetControlId(date_, 1085);

  SetupReportList(list_, PixelFont(QStringLiteral("Arial"), kListFontHeight), 6,
                  {QString::fromUtf8("编号"), QString::fromUtf8("服务器"), QString::fromUtf8("说明")},
                  {40, 140, 195});
  // itemChanged also fires for changes made by code, which is why ShowRows and OnItemChanged block
  // the list's signals while they alter it.
  connect(&list_, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { OnItemChanged(item); });
  connect(&refresh_, &QPushButton::clicked, this, [this] { OnRefresh(); });
  target_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });
}

// The handler captures this, so it is taken out while every member still exists. The members then
// go in reverse order of declaration, download_ before target_.
CTab_Setup_One::~CTab_Setup_One() { target_.SetEventHandler(nullptr); }

// Call once the page is built. If the file cannot be read, the user is told and the rows are left
// as they were; the date label is set either way.
void CTab_Setup_One::OnInitDialog() {
  date_.setText(Text("当前服务器获取日期:" + running_.get_srv_date));
  if (!ConfigStore().ReadServerList(files_.server_path, servers_)) {
    prompter_.Inform(this, "读取服务器信息失败!");
    return;
  }
  ShowRows();
}

void CTab_Setup_One::ShowRows() {
  // Keeps the filling of the table from reaching OnItemChanged as if the user had ticked a box.
  const QSignalBlocker quiet(list_);
  list_.clearContents();
  list_.setRowCount(0);
  // Each entry goes in at the top, so the list shows the file's order reversed.
  for (const ServerEntry& entry : servers_) {
    list_.insertRow(0);
    auto number = Cell(QString::number(entry.id));
    number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
    // If no entry has the id in setup_, no row is ticked.
    number->setCheckState(entry.id == setup_.cur_server_id ? Qt::Checked : Qt::Unchecked);
    list_.setItem(0, 0, number.release());  // the list owns its items
    list_.setItem(0, 1, Cell(Text(entry.name)).release());
    list_.setItem(0, 2, Cell(Text(entry.description)).release());
  }
}

// Makes the boxes behave like radio buttons. When the user clears the ticked box, cur_server_id
// keeps its value, so the next ShowRows ticks that server again.
void CTab_Setup_One::OnItemChanged(QTableWidgetItem* item) {
  // Only a tick put into an empty box chooses a server; clearing a tick chooses none.
  if (item == nullptr || item->column() != 0 || item->checkState() != Qt::Checked) return;
  // The id is read back from the cell's text, so column 0 must hold nothing but the number. The
  // record keeps 16 bits, which limits ids to 0 through 65535.
  setup_.cur_server_id = static_cast<std::uint16_t>(CTextToInt(item->text().toStdString()));
  // Without the blocker, each box cleared below would call this method again from inside the loop.
  const QSignalBlocker quiet(list_);
  for (int row = 0; row < list_.rowCount(); ++row) {
    QTableWidgetItem* other = list_.item(row, 0);
    if (other != nullptr && other != item) other->setCheckState(Qt::Unchecked);
  }
}

// Downloads through the server in running_, not the one just ticked in setup_. The path passed is
// the one OnInitDialog reads the list from.
void CTab_Setup_One::OnRefresh() {
  refresh_.setEnabled(false);
  // A download still running reports and enables the button again by itself.
  download_.Start(&target_, running_.srv_addr, running_.srv_port, files_.server_path);
}

// Receives what the download reports through target_. A stored list is shown from memory, without
// reading the file again.
void CTab_Setup_One::OnEvent(const ServiceEvent& event) {
  switch (event.code) {
    case EVT_SERVER_LIST_STORED:
      RecordServerListDate(event.payload, setup_, running_, files_.config_path);
      // Copied before ShowRows, which builds the rows from servers_ and ticks the one whose id is
      // in setup_.
      servers_ = download_.StoredList();
      ShowRows();
      break;
    case EVT_SERVER_LIST_DATE:
      date_.setText(Text(event.payload));
      break;
    case EVT_SERVER_LIST_MESSAGE:
      prompter_.Inform(this, event.payload);
      // Only this case enables the button again, so a download has to report a message at its end,
      // whether or not it stored a list.
      refresh_.setEnabled(true);
      break;
    default:
      break;
  }
}

// ---- account page ----

CTab_Setup_Two::CTab_Setup_Two(AppConfig& setup, AppConfig& running, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      running_(running),
      login_frame_(QString::fromUtf8("登录信息"), this),
      other_frame_(QString::fromUtf8("其它"), this),
      account_label_(QString::fromUtf8("帐    户"), this),
      password_label_(QString::fromUtf8("密    码"), this),
      account_(this),
      password_(this),
      register_(QString::fromUtf8("现在注册"), this),
      remember_password_(QString::fromUtf8("记住密码"), this),
      auto_login_(QString::fromUtf8("运行时自动登录"), this),
      start_minimized_(QString::fromUtf8("启动后自动最小化"), this),
      auto_reconnect_(QString::fromUtf8("掉线后自动登录"), this),
      link_label_(QString::fromUtf8("注册账户"), this) {
  SetControlId(*this, 149);
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 8));
  const DialogUnits units(font());
  Place(login_frame_, units, 7, 10, 244, 70);
  Place(other_frame_, units, 6, 82, 246, 62);
  Place(account_label_, units, 26, 31, 24, 8);
  Place(password_label_, units, 26, 53, 24, 8);
  Place(account_, units, 54, 29, 127, 14);
  Place(password_, units, 54, 50, 127, 14);
  Place(register_, units, 183, 29, 50, 14);
  Place(remember_password_, units, 54, 68, 48, 10);
  Place(auto_login_, units, 16, 98, 72, 11);
  Place(start_minimized_, units, 92, 98, 80, 10);
  Place(auto_reconnect_, units, 16, 118, 72, 10);
  Place(link_label_, units, 180, 68, 52, 8);
  // The boxes have fixed widths in dialog units, and their captions may need more room in the font
  // in use.
  for (QWidget* box : {&remember_password_, &auto_login_, &start_minimized_, &auto_reconnect_}) {
    WidenToText(*box);
  }
  KeepControlsInside(*this);
  SetControlId(account_, 1046);
  SetControlId(password_, 1012);
  SetControlId(register_, 1060);
  SetControlId(remember_password_, 1057);
  SetControlId(auto_login_, 1049);
  SetControlId(start_minimized_, 1050);
  SetControlId(auto_reconnect_, 1089);
  SetControlId(link_label_, 1078);
  password_.setEchoMode(QLineEdit::Password);
  link_label_.setEnabled(false);
  link_label_.hide();
  // The label is hidden, yet the link object is still needed: both mouse handlers call it without
  // a check.
  link_ = std::make_unique<SiteLink>(*this, link_label_);
  // Lets a click on the empty page take the focus, so that key presses go to keyPressEvent.
  setFocusPolicy(Qt::ClickFocus);

  // Typing (not the loading of the stored values) changes the record.
  connect(&account_, &QLineEdit::textEdited, this,
          [this](const QString& text) { setup_.usr_name = Trimmed(text); });
  // The field starts with the stored digest and may later hold typed text. passwd_edited records
  // that the user typed; nothing on this page sets it back.
  connect(&password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    setup_.usr_passwd = Trimmed(text);
    running_.passwd_edited = 1;
  });
  // clicked comes from the user's action and not from setChecked, so OnInitDialog can set the
  // boxes without writing to the record.
  connect(&remember_password_, &QCheckBox::clicked, this,
          [this] { setup_.save_usr_passwd = Flag(remember_password_); });
  connect(&auto_login_, &QCheckBox::clicked, this,
          [this] { setup_.auto_login = Flag(auto_login_); });
  connect(&start_minimized_, &QCheckBox::clicked, this,
          [this] { setup_.start_mini = Flag(start_minimized_); });
  connect(&auto_reconnect_, &QCheckBox::clicked, this,
          [this] { setup_.auto_conn = Flag(auto_reconnect_); });
  connect(&register_, &QPushButton::clicked, this, [] { OpenServiceSite(); });
}

void CTab_Setup_Two::OnInitDialog() {
  account_.setToolTip(QString::fromUtf8(kAccountFieldTip));
  account_.setText(Text(setup_.usr_name));
  password_.setText(Text(setup_.usr_passwd));  // the stored digest, masked
  remember_password_.setChecked(setup_.save_usr_passwd != 0);
  auto_login_.setChecked(setup_.auto_login != 0);
  start_minimized_.setChecked(setup_.start_mini != 0);
  auto_reconnect_.setChecked(setup_.auto_conn != 0);
}

// Keys that a focused child consumes do not arrive here. Any other key that does arrive removes
// the tip again.
void CTab_Setup_Two::keyPressEvent(QKeyEvent* event) {
  // Every press of Caps Lock attaches the tip; its state is not looked at.
  password_.setToolTip(event->key() == Qt::Key_CapsLock ? QString::fromUtf8(kCapsLockTip)
                                                        : QString());
  QWidget::keyPressEvent(event);
}

void CTab_Setup_Two::mouseMoveEvent(QMouseEvent* event) {
  link_->OnMouseMove(event->position().toPoint());
  QWidget::mouseMoveEvent(event);
}

void CTab_Setup_Two::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) link_->OnMousePress(event->position().toPoint());
  QWidget::mousePressEvent(event);
}

// ---- network page ----

CTab_Setup_Three::CTab_Setup_Three(AppConfig& setup, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      frame_(QString::fromUtf8("网络设置"), this),
      explanation_(NetworkExplanation(), this),
      address_label_(QString::fromUtf8("本地地址"), this),
      address_(this),
      socks_check_(QStringLiteral("Socks5端口"), this),
      socks_port_(this),
      http_check_(QStringLiteral("HTTP端口"), this),
      http_port_(this),
      socks_{socks_check_, socks_port_, setup.local_socks_port, "1080"},
      http_{http_check_, http_port_, setup.local_http_port, "8080"} {
  SetControlId(*this, 150);
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 8));
  const DialogUnits units(font());
  Place(frame_, units, 6, 2, 251, 143);
  Place(explanation_, units, 14, 16, 236, 27);
  Place(address_label_, units, 17, 56, 44, 14);
  Place(address_, units, 69, 52, 94, 15);
  Place(socks_check_, units, 17, 79, 47, 10);
  Place(socks_port_, units, 69, 77, 59, 14);
  Place(http_check_, units, 17, 103, 45, 10);
  Place(http_port_, units, 69, 101, 59, 14);
  WidenToText(socks_check_);
  WidenToText(http_check_);
  KeepControlsInside(*this);
  SetControlId(address_, 1083);
  SetControlId(socks_check_, 1051);
  SetControlId(socks_port_, 1053);
  SetControlId(http_check_, 1052);
  SetControlId(http_port_, 1054);
  explanation_.setWordWrap(true);
  explanation_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  address_label_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Provisional state: OnInitDialog sets both ticks from the stored ports.
  socks_check_.setChecked(true);
  http_check_.setChecked(true);

  // Each PortControls holds references to its two widgets and to the port in setup_, so one set of
  // methods serves both rows. The lambdas copy the pointer, which stays valid because socks_ and
  // http_ are members of the page.
  for (const PortControls* controls : {&socks_, &http_}) {
    connect(&controls->check, &QCheckBox::clicked, this,
            [this, controls] { OnPortChecked(*controls); });
    // textChanged, unlike textEdited, also fires for setText, so the texts set by ShowPort and
    // OnPortChecked pass through OnPortEdited too.
    connect(&controls->edit, &QLineEdit::textChanged, this,
            [this, controls] { OnPortEdited(*controls); });
  }
  address_.OnFieldChanged([this] { setup_.local_ip = address_.Text(); });
}

void CTab_Setup_Three::OnInitDialog() {
  ShowPort(socks_);
  ShowPort(http_);
  // Trims the record itself, not a copy, before the address is parsed.
  TrimWhiteSpace(setup_.local_ip);
  address_.SetAddress(DottedTextToAddress(setup_.local_ip));
}

// A port of 0 means the proxy is off. With 1080 the field shows 1080, can be edited and its box is
// ticked; with 0 the box is cleared, the field is read-only and its text is left alone.
void CTab_Setup_Three::ShowPort(const PortControls& controls) {
  // Taken before setText, which can run OnPortEdited and so assign controls.port while it is being
  // shown.
  const bool on = controls.port > 0;
  if (on) controls.edit.setText(QString::number(controls.port));
  controls.edit.setReadOnly(!on);
  controls.check.setChecked(on);
}

// Ticking the box brings back the default, not the number used before: a SOCKS field still reading
// 3128 goes to 1080.
void CTab_Setup_Three::OnPortChecked(const PortControls& controls) {
  if (controls.check.isChecked()) {
    controls.edit.setReadOnly(false);
    controls.edit.setText(QString::fromLatin1(controls.default_port));
    // Needed although setText can reach OnPortEdited: if the field already reads "1080",
    // textChanged does not fire and the port would stay 0.
    controls.port = CTextToInt(controls.default_port);
  } else {
    controls.edit.setReadOnly(true);  // the text stays
    controls.port = 0;
  }
}

// Runs on every change of the text, so typing 8080 into an empty field converts "8", "80", "808"
// and "8080" in turn, and the record briefly holds the results for the unfinished numbers.
void CTab_Setup_Three::OnPortEdited(const PortControls& controls) {
  controls.port = PortFieldValue(controls.edit.text().toStdString());
}

}  // namespace halyard
