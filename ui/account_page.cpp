#include "ui/account_page.h"

namespace halyard {

AccountPage::AccountPage(QWidget* parent) : TextPage("accountPage", "accountInfoEdit", parent) {
  edit().setLineWrapMode(QPlainTextEdit::NoWrap);
}

void AccountPage::ShowLines(const std::vector<std::string>& lines) {
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + QLatin1Char('\n');
  edit().setPlainText(text);
}

}  // namespace halyard
