/*
 * Lays out a frame, the version text and a web site link, and refreshes the link whenever the page
 * is shown. The widgets are members as well as Qt children: they are destroyed before the QWidget
 * base, so the base does not delete them again.
 */
#include "ui/about_page.h"

#include <string>

#include "control/client_startup.h"
#include "settings/config_key.h"
#include "ui/dialog_units.h"

namespace halyard {

namespace {

std::string AboutText() {
  return std::string("软件名称:青岚代理软件(Halyard)\n\n版本:") + ProjectVersion() + " BETA\n\n";
}

}  // namespace

AboutPage::AboutPage(QWidget* parent)
    : QWidget(parent), frame_(this), about_(this), link_label_(this) {
  setObjectName(QStringLiteral("aboutPage"));
  setFont(DialogFont(8));
  // The units are taken from the page's font, so setFont() has to come first.
  const DialogUnits units(font());
  Place(frame_, units, 7, 4, 292, 118);
  Place(about_, units, 22, 20, 262, 60);
  Place(link_label_, units, 22, 88, 200, 12);
  about_.setObjectName(QStringLiteral("aboutLabel"));
  link_label_.setObjectName(QStringLiteral("siteLinkLabel"));
  about_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  about_.setText(QString::fromStdString(AboutText()));
  ShowSite();
  QPalette link_colors = link_label_.palette();
  link_colors.setColor(QPalette::WindowText, QColor(0, 0, 204));
  link_label_.setPalette(link_colors);
  // link() dereferences link_, so it must be set before the constructor ends.
  link_ = std::make_unique<SiteLink>(*this, link_label_);
}

void AboutPage::ShowSite() {
  link_label_.setText(QString::fromStdString(ServiceSiteUrl()));
  link_label_.setVisible(!ServiceSiteUrl().empty());
}

void AboutPage::showEvent(QShowEvent* event) {
  ShowSite();  // the setting is read with the configuration, after the page was built
  QWidget::showEvent(event);
}

}  // namespace halyard
