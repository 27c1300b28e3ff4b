/*
 * Fills three pages: one collects log text, one shows a text that is replaced as a whole, and one
 * shows the product name, version and a link. Text for the boxes and the version label passes
 * through ShownText first, so callers may hand over "\r\n" line ends. The first two pages stretch
 * their box in resizeEvent, while the third is laid out once in its constructor.
 */
#include "ui/tab_main_pages.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <cstdio>

#include "settings/config_key.h"
#include "tunnel/client_version.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"

namespace halyard {

namespace {

void SetupReadOnlyText(QPlainTextEdit& edit, int id) {
  SetControlId(edit, id);
  edit.setReadOnly(true);
  edit.setUndoRedoEnabled(false);
}

// The version parts print in hexadecimal, so a part of 16 reads 10. snprintf cuts the text at 159
// bytes plus the terminating zero.
std::string AboutText() {
  char text[160];
  std::snprintf(text, sizeof(text),
                "软件名称:青岚代理软件(Halyard)\r\n\r\n版本:%x.%x.%x.%x%s BETA\r\n\r\n",
                ClientVersion[0], ClientVersion[1], ClientVersion[2], ClientVersion[3], BuildTag);
  return text;
}

}  // namespace

// Pairs become "\n" before single "\r" characters are dropped: "a\r\nb" gives two lines, "a\rb"
// gives "ab".
QString ShownText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.remove(QLatin1Char('\r'));
  return shown;
}

CTab_Main_Two::CTab_Main_Two(QWidget* parent) : QWidget(parent), edit_(this) {
  SetControlId(*this, 141);
  SetupReadOnlyText(edit_, 1037);
  edit_.setMaximumBlockCount(kMaxLines);
  SwallowEnterKey(*this);
}

void CTab_Main_Two::Append(const std::string& text) {
  QScrollBar* bar = edit_.verticalScrollBar();
  // Read before the insertion, which can raise the maximum.
  const bool at_end = bar->value() == bar->maximum();
  // A separate cursor adds the text without replacing what the user has selected.
  QTextCursor end(edit_.document());
  end.movePosition(QTextCursor::End);
  end.insertText(ShownText(text));
  if (at_end) bar->setValue(bar->maximum());  // follows the newest line unless scrolled back
}

void CTab_Main_Two::resizeEvent(QResizeEvent*) { edit_.setGeometry(rect()); }

CTab_Main_Three::CTab_Main_Three(QWidget* parent) : QWidget(parent), edit_(this) {
  SetControlId(*this, 142);
  SetupReadOnlyText(edit_, 1056);
  edit_.setLineWrapMode(QPlainTextEdit::NoWrap);
  SwallowEnterKey(*this);
}

void CTab_Main_Three::ShowText(const std::string& text) { edit_.setPlainText(ShownText(text)); }

void CTab_Main_Three::resizeEvent(QResizeEvent*) { edit_.setGeometry(rect()); }

CTab_Main_Four::CTab_Main_Four(QWidget* parent)
    : QWidget(parent), frame_(this), about_(this), link_label_(this) {
  SetControlId(*this, 105);
  setFont(DialogFont(QStringLiteral("MS Shell Dlg"), 8));
  // The units come from the font, so setFont has to come first.
  const DialogUnits units(font());
  Place(frame_, units, 7, 4, 292, 118);
  Place(about_, units, 22, 20, 262, 60);
  Place(link_label_, units, 22, 88, 200, 12);
  SetControlId(about_, 1087);
  SetControlId(link_label_, 1088);
  about_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  about_.setText(ShownText(AboutText()));
  link_label_.setText(QString::fromStdString(ServiceSiteUrl()));
  QPalette link_colors = link_label_.palette();
  link_colors.setColor(QPalette::WindowText, QColor(0, 0, 204));
  link_label_.setPalette(link_colors);
  // The mouse handlers dereference link_ unchecked, so it has to exist before the first mouse
  // event.
  link_ = std::make_unique<SiteLink>(*this, link_label_);
}

void CTab_Main_Four::mouseMoveEvent(QMouseEvent* event) {
  link_->OnMouseMove(event->position().toPoint());
  QWidget::mouseMoveEvent(event);
}

void CTab_Main_Four::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) link_->OnMousePress(event->position().toPoint());
  QWidget::mousePressEvent(event);
}

}  // namespace halyard
