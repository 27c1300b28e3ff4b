#pragma once

#include <string>

class QWidget;

namespace halyard {

// Every message box of the windows goes through one prompter, so that tests can answer them.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message box with the text and an OK button; returns once it is closed.
  virtual void Inform(QWidget* parent, const std::string& text) = 0;
  // A question with Yes and No buttons, the question icon and the message title; true for Yes.
  virtual bool Ask(QWidget* parent, const std::string& question) = 0;
};

// The real message boxes.
class MessageBoxPrompter final : public Prompter {
 public:
  void Inform(QWidget* parent, const std::string& text) override;
  bool Ask(QWidget* parent, const std::string& question) override;
};

}  // namespace halyard
