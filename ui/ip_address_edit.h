#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace halyard {

// An IPv4 address control: four fields of 0 to 255 between dots.
class IpAddressEdit final : public QFrame {
 public:
  explicit IpAddressEdit(QWidget* parent);

  // Shows a network-order address.
  void SetAddress(std::uint32_t network_order);
  // The four fields as "%d.%d.%d.%d", an empty field counting as 0.
  std::string Text() const;
  // Called when the user changes a field.
  void OnFieldChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  QLineEdit& field(int index) { return fields_[static_cast<std::size_t>(index)]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit, 4> fields_;
  std::array<QLabel, 3> dots_;
  std::function<void()> changed_;
};

}  // namespace halyard
