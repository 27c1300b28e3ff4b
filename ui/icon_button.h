#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>

namespace halyard {

// A push button that shows one icon with its text in every state, and lightens its
// background while the pointer is over it. A disabled one ignores clicks and looks disabled.
class IconButton final : public QPushButton {
 public:
  // `name` is the object name the button is found by.
  IconButton(const char* name, const QString& text, QWidget* parent);

  void SetIcon(int icon_id);  // the same picture for the normal and the pointer-over state
  void SetColorOffset(int offset);
  void SetTooltipText(const QString& text);

  bool hovered() const { return hovered_; }
  QColor BackgroundColor() const;  // what the button paints now

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int color_offset_ = 0;
  bool hovered_ = false;
};

}  // namespace halyard
