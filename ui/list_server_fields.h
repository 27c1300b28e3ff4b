#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/dialog_units.h"
#include "ui/ip_address_edit.h"

namespace halyard {

// The address and port of the service's list server, as a provider gives them to its users.
struct ListServer {
  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;
};

// The row of the server page where the user names the list server: "列表服务器" with an
// address control, "端口" with a port edit. The controls are children of `page`, in `row()`
// for the page's layout.
class ListServerFields {
 public:
  ListServerFields(QWidget& page, const DialogUnits& units);

  void Show(std::uint32_t address, std::uint16_t port);
  // The list server the fields name; without one, `refusal` tells the user what is wrong.
  std::optional<ListServer> Value(std::string* refusal = nullptr) const;
  // Called with every change the user makes.
  void OnChanged(std::function<void()> changed);

  IpAddressEdit& address() { return address_; }
  QLineEdit& port() { return port_; }
  QHBoxLayout& row() { return row_; }

 private:
  QLabel address_label_;
  IpAddressEdit address_;
  QLabel port_label_;
  QLineEdit port_;
  QHBoxLayout row_;
};

}  // namespace halyard
