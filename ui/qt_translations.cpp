/*
 * Loads Qt's base catalogue from the translations folder of the Qt in use and installs it in the
 * application.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace halyard {

namespace {

constexpr char kQtBaseCatalog[] = "qtbase_zh_CN";

}  // namespace

QString QtTranslationsFile() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
      .filePath(QString::fromLatin1(kQtBaseCatalog) + QStringLiteral(".qm"));
}

// The application object must exist already: it becomes the translator's parent before the
// unique_ptr gives it up.
bool InstallQtTranslations() {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QtTranslationsFile())) return false;
  translator->setParent(QCoreApplication::instance());  // it lives as long as the application
  return QCoreApplication::installTranslator(translator.release());
}

}  // namespace halyard
