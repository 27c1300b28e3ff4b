#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QWidget>
#include <memory>

#include "ui/site_link.h"

namespace halyard {

// The about page: product name and version, and the web site as a link (hidden while the
// provider gives none).
class AboutPage final : public QWidget {
 public:
  explicit AboutPage(QWidget* parent);
  SiteLink& link() { return *link_; }
  QLabel& about_text() { return about_; }
  QLabel& link_label() { return link_label_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowSite();

  QGroupBox frame_;
  QLabel about_;
  QLabel link_label_;
  std::unique_ptr<SiteLink> link_;
};

}  // namespace halyard
