#include "ui/enter_key_filter.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

namespace halyard {

namespace {

class EnterKeyFilter final : public QObject {
 public:
  explicit EnterKeyFilter(QWidget& window) : QObject(&window), window_(window) { Watch(window); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Only in this window: a dialog or message box it owns keeps its Enter.
      const auto* widget = qobject_cast<QWidget*>(watched);
      const bool in_window = widget != nullptr && widget->window() == &window_;
      if (in_window && (key == Qt::Key_Return || key == Qt::Key_Enter)) return true;
    } else if (event->type() == QEvent::ChildAdded) {
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
        Watch(*child);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Watch(QWidget& widget) {
    widget.installEventFilter(this);
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) Watch(*child);
  }

  QWidget& window_;
};

}  // namespace

void SwallowEnterKey(QWidget& window) {
  // Owned by the window through Qt's parent link.
  new EnterKeyFilter(window);  // NOLINT: parent-owned
}

}  // namespace halyard
