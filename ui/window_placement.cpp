#include "ui/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace halyard {

namespace {

class OnScreenKeeper final : public QObject {
 public:
  explicit OnScreenKeeper(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        framed_ = false;
        Place();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Paint:  // the first one comes once the window manager has shown the frame
        if (!framed_ && window_.isVisible()) Place();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Place() {
    const QScreen* screen = window_.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect frame = window_.frameGeometry();
    // Until the frame is there, the window's own rectangle stands for it.
    framed_ = frame != window_.geometry();
    const QPoint position = OnScreenPosition(frame, screen->availableGeometry());
    if (position != frame.topLeft()) window_.move(position);  // move() places the frame
  }

  QWidget& window_;
  bool framed_ = false;
};

}  // namespace

QPoint OnScreenPosition(const QRect& frame, const QRect& available) {
  // The lower and right limits first, so that a frame larger than the area ends at its top left.
  const int x =
      std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
  const int y =
      std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
  return {x, y};
}

void KeepOnScreen(QWidget& window) {
  new OnScreenKeeper(window);  // NOLINT: owned by the window
}

}  // namespace halyard
