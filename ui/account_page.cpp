#include "ui/account_page.h"

#include "ui/shown_text.h"

namespace halyard {

AccountPage::AccountPage(QWidget* parent) : TextPage("accountPage", "accountInfoEdit", parent) {
  edit().setLineWrapMode(QPlainTextEdit::NoWrap);
}

void AccountPage::ShowText(const std::string& text) { edit().setPlainText(ShownText(text)); }

}  // namespace halyard
