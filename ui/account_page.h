#pragma once

#include <string>
#include <vector>

#include "ui/text_page.h"

namespace halyard {

// The account information the server sent at the last successful login, and below it the
// account's end as it stands now (the time left or the expiry date).
class AccountPage final : public TextPage {
 public:
  explicit AccountPage(QWidget* parent);
  void ShowLines(const std::vector<std::string>& lines);  // replaces the lines shown before
  void ShowEndLine(const std::string& line);              // empty: none

 private:
  void Show();

  std::vector<std::string> lines_;
  std::string end_line_;
};

}  // namespace halyard
