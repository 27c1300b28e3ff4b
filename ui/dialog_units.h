#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QObject;
class QWidget;

namespace halyard {

// A window font of a point size, or a pixel height. Only the size (and the underline) is set:
// the family is the application's one interface font (HalyardApplication::UseInterfaceFont),
// which a widget given this font inherits, so that every page draws CJK and Latin text alike.
QFont DialogFont(int point_size);
QFont PixelFont(int pixel_height, bool underline = false);

// Layout units to pixels with a font's metrics: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height. The windows give their
// controls' rectangles in these units, so that they keep their proportions with any font.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

 private:
  int base_x_ = 0;
  int base_y_ = 0;
};

// Puts a control at its rectangle, given in layout units.
void Place(QWidget& control, const DialogUnits& units, int x, int y, int width, int height);

// A placed label or check box whose text needs more room than its rectangle gives grows to
// the right, so that its text is not cut off.
void WidenToText(QWidget& control);

// Keeps the placed controls of `page` inside it whenever it is resized: a page that comes out
// a few pixels smaller than its layout (in a tab control laid out with another font)
// narrows a frame at its edge instead of cutting it off.
void KeepControlsInside(QWidget& page);

}  // namespace halyard
