#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace halyard {

// A page that is one read-only text box filling it, with the page and the box found by the
// object names given.
class TextPage : public QWidget {
 public:
  TextPage(const char* page_name, const char* edit_name, QWidget* parent);
  QPlainTextEdit& edit() { return edit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit edit_;
};

}  // namespace halyard
