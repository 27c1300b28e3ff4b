#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <string>

namespace halyard {

// The balloon of the server notices: a frameless pop-up that renders the notice kit's HTML on
// a pale background inside an orange border, its pointer at a point of the screen (the tray
// icon), always whole on that screen. It hides itself when clicked, or after a while without
// the pointer over it.
class NoticeBalloon final : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kDisplayTime{15'000};

  explicit NoticeBalloon(QWidget* owner);

  void ShowHtml(const std::string& kit_html, QPoint anchor);

  const std::string& html() const { return html_; }
  QString PlainText() const { return document_.toPlainText(); }
  const QTextDocument& document() const { return document_; }
  bool HideTimerRunning() const { return hide_timer_.isActive(); }
  QPoint anchor() const { return anchor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPainterPath Outline() const;
  void WidenUntilTheHeaderFits();

  QTextDocument document_;
  QTimer hide_timer_;
  std::string html_;
  QPoint anchor_;
  bool pointer_on_top_ = false;  // the balloon hangs below its point
  int pointer_x_ = 0;            // in the balloon's coordinates
};

// The run-log line that keeps a notice after its balloon is gone.
std::string NoticeLogLine(const std::string& title, const std::string& body);

}  // namespace halyard
