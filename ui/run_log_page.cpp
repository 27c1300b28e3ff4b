#include "ui/run_log_page.h"

#include <QScrollBar>
#include <QTextCursor>

namespace halyard {

namespace {

// A line may quote a server's text (a notice) with line breaks of its own: a "\r\n" in it
// shows as one break, a lone "\r" as nothing.
QString ShownLine(const std::string& line) {
  QString shown = QString::fromStdString(line);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace

RunLogPage::RunLogPage(QWidget* parent) : TextPage("runLogPage", "runLogEdit", parent) {
  edit().setMaximumBlockCount(kMaxLines);
}

void RunLogPage::Append(const std::string& line) {
  QPlainTextEdit& log = edit();
  QScrollBar* bar = log.verticalScrollBar();
  const bool at_end = bar->value() == bar->maximum();
  QTextCursor end(log.document());
  end.movePosition(QTextCursor::End);
  end.insertText(ShownLine(line));
  end.insertBlock();  // the line's end; the page's text ends with it, as each line does
  if (at_end) bar->setValue(bar->maximum());  // follows the newest line unless scrolled back
}

}  // namespace halyard
