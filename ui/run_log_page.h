#pragma once

#include <string>

#include "ui/text_page.h"

namespace halyard {

// The run log: the lines every part of the client reports, newest at the bottom. It keeps the
// newest kMaxLines lines, so appending stays cheap however long the client runs.
class RunLogPage final : public TextPage {
 public:
  static constexpr int kMaxLines = 5000;

  explicit RunLogPage(QWidget* parent);
  // Appends `line`, which has no line end, and ends it: the next line starts below it.
  void Append(const std::string& line);
};

}  // namespace halyard
