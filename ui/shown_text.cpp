/*
 * Turns CRLF into LF, then drops leftover carriage returns: "a\r\nb\rc" becomes "a\nbc".
 */
#include "ui/shown_text.h"

namespace halyard {

QString ShownText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace halyard
