#pragma once

#include <QFont>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <functional>
#include <string>

class QLabel;
class QWidget;

namespace halyard {

// Opens the service's web site with the desktop's default handler.
void OpenServiceSite();
// Replaces what OpenServiceSite does (the tests watch it instead of starting a browser);
// nullptr puts the desktop's handler back.
void SetSiteOpener(std::function<void(const std::string& url)> opener);

// A link over the area of a label of `owner`: while the pointer is strictly inside it the
// hand cursor shows and the label is underlined; a press strictly inside opens the web site.
// It watches the owner's pointer moves and presses (in the owner's coordinates) and lets them
// go on to the owner; the label lets them through to the owner, also when it is hidden.
class SiteLink final : public QObject {
 public:
  SiteLink(QWidget& owner, QLabel& label);

  void OnMouseMove(QPoint point);
  bool OnMousePress(QPoint point);  // true when the press opened the site
  bool hovered() const { return hovered_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Inside(QPoint point) const;

  QWidget& owner_;
  QLabel& label_;
  QFont normal_font_;
  QFont underlined_font_;
  QRect area_;
  bool hovered_ = false;
};

}  // namespace halyard
