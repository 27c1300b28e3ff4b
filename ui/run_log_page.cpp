#include "ui/run_log_page.h"

#include <QScrollBar>
#include <QTextCursor>

#include "ui/shown_text.h"

namespace halyard {

RunLogPage::RunLogPage(QWidget* parent) : TextPage("runLogPage", "runLogEdit", parent) {
  edit().setMaximumBlockCount(kMaxLines);
}

void RunLogPage::Append(const std::string& text) {
  QPlainTextEdit& log = edit();
  QScrollBar* bar = log.verticalScrollBar();
  const bool at_end = bar->value() == bar->maximum();
  QTextCursor end(log.document());
  end.movePosition(QTextCursor::End);
  end.insertText(ShownText(text));
  if (at_end) bar->setValue(bar->maximum());  // follows the newest line unless scrolled back
}

}  // namespace halyard
