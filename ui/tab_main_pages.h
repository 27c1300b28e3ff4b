#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/site_link.h"

namespace halyard {

// The run log: the lines every part of the client reports, newest at the bottom. It keeps the
// newest kMaxLines lines, so appending stays cheap however long the client runs.
class CTab_Main_Two final : public QWidget {
 public:
  static constexpr int kMaxLines = 5000;

  explicit CTab_Main_Two(QWidget* parent);
  // Appends `text` as it is: its own line ends ("\r\n") end the lines, and a text without one
  // is continued by the next.
  void Append(const std::string& text);
  QPlainTextEdit& edit() { return edit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit edit_;
};

// The account information the server sent at the last successful login.
class CTab_Main_Three final : public QWidget {
 public:
  explicit CTab_Main_Three(QWidget* parent);
  void ShowText(const std::string& text);  // replaces the text shown before
  QPlainTextEdit& edit() { return edit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit edit_;
};

// The about page: product name and version, and the web site as a link.
class CTab_Main_Four final : public QWidget {
 public:
  explicit CTab_Main_Four(QWidget* parent);
  SiteLink& link() { return *link_; }
  QLabel& about_text() { return about_; }
  QLabel& link_label() { return link_label_; }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QGroupBox frame_;
  QLabel about_;
  QLabel link_label_;
  std::unique_ptr<SiteLink> link_;
};

// The system's line ends ("\r\n") as the text widgets show them.
QString ShownText(const std::string& text);

}  // namespace halyard
