/*
 * Edits the network part of an AppConfig in place: there is no separate apply step, and each
 * change by the user is written straight to `setup_`. ShowSetup carries values the other way, from
 * `setup_` into the controls. Both ports share the same three methods through PortControls, which
 * ties a tick box and an edit field to the port they change. A port of 0 means that the protocol
 * is switched off.
 */
#include "ui/network_settings_page.h"

#include <string>

#include "control/forms/port_field.h"
#include "control/forms/trim_text.h"
#include "settings/c_text_number.h"
#include "ui/dialog_units.h"
#include "ui/ui_texts.h"

namespace halyard {

namespace {

QString NetworkExplanation() {
  const std::string quote = "\"";
  return QString::fromStdString(
      "     请设置代理客户端使用的" + quote + "本地地址" + quote + "和" + quote + "协议端口" +
      quote + ";" + quote + "本地地址" + quote + "请输入本机IP地址(默认为127.0.0.1);" + quote +
      "协议端口" + quote +
      "设置是用户在使用不同协议代理时所使用的本地端口(默认值:SOCKS 1080,HTTP 8080)");
}

}  // namespace

// `socks_` and `http_` hold references to the widgets and to fields of `setup`, so `setup` must
// outlive the page.
NetworkSettingsPage::NetworkSettingsPage(AppConfig& setup, QWidget* parent)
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
      system_proxy_label_(QString::fromUtf8("自动设置系统代理"), this),
      system_proxy_choice_(this),
      socks_{socks_check_, socks_port_, setup.local_socks_port, "1080"},
      http_{http_check_, http_port_, setup.local_http_port, "8080"} {
  setObjectName(QStringLiteral("networkSettingsPage"));
  setFont(DialogFont(8));
  const DialogUnits units(font());
  Place(frame_, units, 6, 2, 251, 143);
  Place(explanation_, units, 14, 16, 236, 27);
  Place(address_label_, units, 17, 56, 44, 14);
  Place(address_, units, 69, 52, 94, 15);
  Place(socks_check_, units, 17, 79, 47, 10);
  Place(socks_port_, units, 69, 77, 59, 14);
  Place(http_check_, units, 17, 103, 45, 10);
  Place(http_port_, units, 69, 101, 59, 14);
  Place(system_proxy_label_, units, 17, 125, 70, 10);
  Place(system_proxy_choice_, units, 92, 123, 70, 14);
  // The index of an entry is stored as the system_proxy value, so the order of these texts must
  // match the mode numbers.
  for (const char* text : kSystemProxyTexts) system_proxy_choice_.addItem(QString::fromUtf8(text));
  // Widened only now, when the controls have their places and texts, the choice's entries
  // included.
  WidenToText(socks_check_);
  WidenToText(http_check_);
  WidenToText(system_proxy_label_);
  WidenToText(system_proxy_choice_);
  KeepControlsInside(*this);
  address_.setObjectName(QStringLiteral("localAddressEdit"));
  socks_check_.setObjectName(QStringLiteral("socksPortCheck"));
  socks_port_.setObjectName(QStringLiteral("socksPortEdit"));
  http_check_.setObjectName(QStringLiteral("httpPortCheck"));
  http_port_.setObjectName(QStringLiteral("httpPortEdit"));
  system_proxy_choice_.setObjectName(QStringLiteral("systemProxyChoice"));
  explanation_.setWordWrap(true);
  explanation_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  address_label_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  socks_check_.setChecked(true);
  http_check_.setChecked(true);

  // The lambdas keep the pointer, which leads to the members `socks_` and `http_` and so stays
  // valid after the loop.
  for (const PortControls* controls : {&socks_, &http_}) {
    // clicked is sent for the user's clicks but not for setChecked(), so ShowPort can set the tick
    // without a stored port being replaced by the default.
    connect(&controls->check, &QCheckBox::clicked, this,
            [this, controls] { OnPortChecked(*controls); });
    // textChanged, by contrast, is also sent when setText() alters the text, so ports filled in by
    // code pass through OnPortEdited too.
    connect(&controls->edit, &QLineEdit::textChanged, this,
            [this, controls] { OnPortEdited(*controls); });
  }
  connect(&system_proxy_choice_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means no selection; cast to eight bits it would be stored as 255.
    if (index >= 0) setup_.system_proxy = static_cast<std::uint8_t>(index);
  });
  address_.OnFieldChanged([this] { setup_.local_ip = address_.Text(); });
  ShowSetup();
}

void NetworkSettingsPage::ShowSetup() {
  ShowPort(socks_);
  ShowPort(http_);
  // A stored value above kSystemProxyAuto is shown as the manual mode. If that moves the
  // selection, the handler above also writes the replacement to `setup_`.
  system_proxy_choice_.setCurrentIndex(
      setup_.system_proxy <= kSystemProxyAuto ? setup_.system_proxy : kSystemProxyManual);
  // Trims the stored text itself, not a copy.
  TrimWhiteSpace(setup_.local_ip);
  address_.SetAddress(DottedTextToAddress(setup_.local_ip));
}

void NetworkSettingsPage::ShowPort(const PortControls& controls) {
  const bool on = controls.port > 0;
  // For a port that is off, the field keeps its earlier text instead of showing 0, and is made
  // read-only.
  if (on) controls.edit.setText(QString::number(controls.port));
  controls.edit.setReadOnly(!on);
  controls.check.setChecked(on);
}

void NetworkSettingsPage::OnPortChecked(const PortControls& controls) {
  if (controls.check.isChecked()) {
    controls.edit.setReadOnly(false);
    controls.edit.setText(QString::fromLatin1(controls.default_port));
    // Set directly because setText() sends no signal when the text is unchanged. Unticking at
    // "1080" leaves that text with port 0; ticking again writes the same text, and only this line
    // brings the port back to 1080. A custom number such as 9050 is replaced by the default.
    controls.port = CTextToInt(controls.default_port);
  } else {
    controls.edit.setReadOnly(true);  // the text stays
    controls.port = 0;
  }
}

void NetworkSettingsPage::OnPortEdited(const PortControls& controls) {
  controls.port = PortFieldValue(controls.edit.text().toStdString());
}

}  // namespace halyard
