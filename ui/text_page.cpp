/*
 * Builds a page around one read-only text box without undo history, and resizes the box with the
 * page so that it always fills it.
 */
#include "ui/text_page.h"

#include "ui/enter_key_filter.h"

namespace halyard {

TextPage::TextPage(const char* page_name, const char* edit_name, QWidget* parent)
    : QWidget(parent), edit_(this) {
  setObjectName(QLatin1String(page_name));
  edit_.setObjectName(QLatin1String(edit_name));
  edit_.setReadOnly(true);
  edit_.setUndoRedoEnabled(false);
  SwallowEnterKey(*this);
}

void TextPage::resizeEvent(QResizeEvent*) { edit_.setGeometry(rect()); }

}  // namespace halyard
