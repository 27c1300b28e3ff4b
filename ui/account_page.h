#pragma once

#include <string>

#include "ui/text_page.h"

namespace halyard {

// The account information the server sent at the last successful login.
class AccountPage final : public TextPage {
 public:
  explicit AccountPage(QWidget* parent);
  void ShowText(const std::string& text);  // replaces the text shown before
};

}  // namespace halyard
