#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <functional>
#include <string>

class QLabel;
class QWidget;

namespace halyard {

// Opens the service's web site with the system's default handler.
void OpenServiceSite();
// Replaces what OpenServiceSite does (the tests watch it instead of starting a browser);
// nullptr puts the system's handler back.
void SetSiteOpener(std::function<void(const std::string& url)> opener);

// A link over the area of a label of `owner`: while the pointer is strictly inside it the
// hand cursor shows and the label is underlined; a press strictly inside opens the web site.
// The owner feeds it its pointer moves and presses (in its own coordinates); the label lets
// them through to the owner, also when it is hidden.
class SiteLink {
 public:
  SiteLink(QWidget& owner, QLabel& label);

  void OnMouseMove(QPoint point);
  bool OnMousePress(QPoint point);  // true when the press opened the site
  bool hovered() const { return hovered_; }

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
