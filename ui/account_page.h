#pragma once

#include <string>
#include <vector>

#include "ui/text_page.h"

namespace halyard {

// The account information the server sent at the last successful login.
class AccountPage final : public TextPage {
 public:
  explicit AccountPage(QWidget* parent);
  void ShowLines(const std::vector<std::string>& lines);  // replaces the lines shown before
};

}  // namespace halyard
