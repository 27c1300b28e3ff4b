// Every window draws its text in the one interface font: each widget of the main window (its
// pages and status bar), the settings dialog and the login dialog resolves to the interface
// family, and both a Chinese and a Latin text are laid out in glyphs of that family, not in a
// fallback face.
#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "settings/server_entry.h"
#include "ui/halyard_application.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// The families of the glyphs `text` is drawn with in `font`.
QStringList GlyphFamilies(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QString family = run.rawFont().familyName();
    if (!families.contains(family)) families << family;
  }
  return families;
}

// The widgets of `window` (itself included) whose font is not the interface family, or whose
// Chinese or Latin text would be drawn in another face, each with what it got.
QStringList OddFonts(QWidget& window, const QString& family) {
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.prepend(&window);
  QStringList odd;
  for (QWidget* widget : widgets) {
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromUtf8(widget->metaObject()->className())
                             : widget->objectName();
    const QString resolved = QFontInfo(widget->font()).family();
    if (resolved != family) odd << name + ": " + resolved;
    for (const QString& text : {QString::fromUtf8("服务停止"), QString("Halyard 1080 KB/s")}) {
      const QStringList drawn = GlyphFamilies(text, widget->font());
      if (drawn != QStringList{family}) odd << name + " \"" + text + "\": " + drawn.join(",");
    }
  }
  return odd;
}

}  // namespace

class InterfaceFontTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void EveryWindowUsesTheOneFont();
};

void InterfaceFontTest::initTestCase() {
  if (HalyardApplication::InterfaceFamily().isEmpty()) QSKIP("no Noto Sans CJK font installed");
  HalyardApplication::UseInterfaceFont();
}

void InterfaceFontTest::EveryWindowUsesTheOneFont() {
  const QString family = HalyardApplication::InterfaceFamily();
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.show();
  QCOMPARE(OddFonts(window, family).join("\n"), QString());

  ServerEntry chosen;
  SettingsDialog settings(prompter, folder.files(), chosen, &window);
  QCOMPARE(OddFonts(settings, family).join("\n"), QString());

  LoginDialog login(prompter, "alice", &window);
  QCOMPARE(OddFonts(login, family).join("\n"), QString());
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::InterfaceFontTest)
#include "interface_font_test.moc"
