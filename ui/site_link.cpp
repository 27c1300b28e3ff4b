/*
 * Makes a label behave as a web link by filtering the mouse events of its owner. Moves are tested
 * against the label's rectangle and switch cursor and font; a left press inside goes to
 * OpenServiceSite, which calls the installed opener or, without one, the desktop's handler.
 */
#include "ui/site_link.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "settings/config_key.h"
#include "ui/dialog_units.h"
#include "ui/resources.h"

namespace halyard {

namespace {

constexpr int kLinkFontHeight = 13;

// One opener shared by the whole process, created empty on first use; empty selects the desktop's
// handler.
std::function<void(const std::string&)>& SiteOpener() {
  static std::function<void(const std::string&)> opener;
  return opener;
}

}  // namespace

void OpenServiceSite() {
  const std::string& url = ServiceSiteUrl();
  if (SiteOpener()) {
    SiteOpener()(url);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
}

void SetSiteOpener(std::function<void(const std::string& url)> opener) {
  SiteOpener() = std::move(opener);
}

// The rectangle is copied here once, so the label needs its final geometry before this runs. Owner
// and label are kept by reference and must stay alive while events arrive.
SiteLink::SiteLink(QWidget& owner, QLabel& label)
    : owner_(owner),
      label_(label),
      normal_font_(PixelFont(kLinkFontHeight)),
      underlined_font_(PixelFont(kLinkFontHeight, true)),
      area_(label.geometry()) {
  label_.setFont(normal_font_);
  label_.setAttribute(Qt::WA_TransparentForMouseEvents);
  // Without tracking, Qt reports moves only while a button is held, and hovering would go
  // unnoticed.
  owner_.setMouseTracking(true);
  owner_.installEventFilter(this);
}

bool SiteLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &owner_) return false;
  if (event->type() == QEvent::MouseMove) {
    OnMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) OnMousePress(press->position().toPoint());
  }
  return false;  // the owner sees every event as well
}

bool SiteLink::Inside(QPoint point) const {
  // With left 10 and width 50, x counts from 11 to 59.
  if (ServiceSiteUrl().empty()) return false;  // no site: no link
  // The area's right and bottom edges lie just outside it, and its borders count as outside.
  return area_.left() < point.x() && point.x() < area_.left() + area_.width() &&
         area_.top() < point.y() && point.y() < area_.top() + area_.height();
}

void SiteLink::OnMouseMove(QPoint point) {
  if (Inside(point)) {
    owner_.setCursor(HandCursor());
    // The font is set only when the state flips, not on each move.
    if (!hovered_) {
      hovered_ = true;
      label_.setFont(underlined_font_);
    }
    return;
  }
  owner_.unsetCursor();
  if (hovered_) {
    hovered_ = false;
    label_.setFont(normal_font_);
  }
}

bool SiteLink::OnMousePress(QPoint point) {
  if (!Inside(point)) return false;
  OpenServiceSite();
  return true;
}

}  // namespace halyard
