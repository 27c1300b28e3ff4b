#include "ui/list_server_fields.h"

#include <QIntValidator>
#include <utility>

#include "settings/c_text_number.h"

namespace halyard {

namespace {

constexpr char kBadAddress[] = "列表服务器地址不合法!";
constexpr char kBadPort[] = "列表服务器端口号必须在1～65535之间!";
constexpr std::uint32_t kNoAddress = 0;
constexpr std::uint32_t kAllBitsSet = 0xFFFFFFFFu;

}  // namespace

ListServerFields::ListServerFields(QWidget& page, const DialogUnits& units)
    : address_label_(QString::fromUtf8("列表服务器"), &page),
      address_(&page),
      port_label_(QString::fromUtf8("端口"), &page),
      port_(&page) {
  address_.setFixedSize(units.Size(94, 15));
  port_.setFixedSize(units.Size(40, 15));
  row_.addWidget(&address_label_);
  row_.addWidget(&address_);
  row_.addSpacing(units.X(8));
  row_.addWidget(&port_label_);
  row_.addWidget(&port_);
  row_.addStretch(1);
  address_.setObjectName(QStringLiteral("listServerAddress"));
  port_.setObjectName(QStringLiteral("listServerPort"));
  port_.setMaxLength(5);
  port_.setValidator(new QIntValidator(0, 65535, &port_));  // NOLINT: owned by the edit
}

void ListServerFields::Show(std::uint32_t address, std::uint16_t port) {
  address_.SetAddress(address);
  port_.setText(QString::number(port));
}

std::optional<ListServer> ListServerFields::Value(std::string* refusal) const {
  const std::uint32_t address = DottedTextToAddress(address_.Text());
  const QString port_text = port_.text().trimmed();
  bool is_number = false;
  const int port = port_text.toInt(&is_number);
  const char* problem = nullptr;
  // The address is judged first, so with both entries wrong the user is told about the address
  // only.
  if (address == kNoAddress || address == kAllBitsSet) {
    problem = kBadAddress;
  } else if (!is_number || port < 1 || port > 0xFFFF) {
    problem = kBadPort;
  }
  if (problem != nullptr) {
    if (refusal != nullptr) *refusal = problem;
    return std::nullopt;
  }
  // The range check above makes this cast lossless; 65536 would otherwise become 0.
  return ListServer{address, static_cast<std::uint16_t>(port)};
}

void ListServerFields::OnChanged(std::function<void()> changed) {
  // The address control gets a copy before the port's lambda takes the original by move; in the
  // opposite order it would receive an emptied function.
  address_.OnFieldChanged(changed);
  QObject::connect(&port_, &QLineEdit::textEdited, &port_,
                   [changed = std::move(changed)] { changed(); });
}

}  // namespace halyard
