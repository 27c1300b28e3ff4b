#pragma once

#include <QString>

namespace halyard {

// Gives Qt's own texts (the buttons of message boxes, the menus of edit fields) in Chinese, as
// the rest of the window is, from Qt's installed translations. False, with Qt's English texts
// left in place, when those are not installed.
bool InstallQtTranslations();

// The file the Chinese texts come from.
QString QtTranslationsFile();

}  // namespace halyard
