/*
 * Shows two separately updated parts as one text: each setter stores its own part, and Show
 * rebuilds everything from both.
 */
#include "ui/account_page.h"

namespace halyard {

AccountPage::AccountPage(QWidget* parent) : TextPage("accountPage", "accountInfoEdit", parent) {
  edit().setLineWrapMode(QPlainTextEdit::NoWrap);
}

void AccountPage::ShowLines(const std::vector<std::string>& lines) {
  lines_ = lines;
  Show();
}

void AccountPage::ShowEndLine(const std::string& line) {
  // setPlainText() resets the cursor and selection, so an unchanged line leaves the reader's view
  // alone.
  if (line == end_line_) return;
  end_line_ = line;
  Show();
}

void AccountPage::Show() {
  QString text;
  for (const std::string& line : lines_) text += QString::fromStdString(line) + QLatin1Char('\n');
  if (!end_line_.empty()) text += QLatin1Char('\n') + QString::fromStdString(end_line_) + '\n';
  edit().setPlainText(text);
}

}  // namespace halyard
