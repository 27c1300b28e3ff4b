#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace halyard {

// Where a window's frame (title bar included) at `frame` goes so that it stays reachable in
// `available`: wholly inside when it fits; when it is larger (a large scale factor on a small
// screen), its top left corner, and with it the title bar, inside.
QPoint OnScreenPosition(const QRect& frame, const QRect& available);

// Keeps a top-level window on its screen's available area each time it is shown: once when it
// appears and again when the window manager has put its frame around it (the title bar's
// height is known only then).
void KeepOnScreen(QWidget& window);

}  // namespace halyard
