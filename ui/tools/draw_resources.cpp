// Draws the pictures of res/: the icons at every size the windows use them (1x and 2x), the
// banner, the hand cursor, the resource file that lists them, and the application icon at the
// sizes of the desktop's icon theme (app-icon/, installed, not compiled in). Run by
// res/draw-resources.sh.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Drawing = std::function<void(QPainter&)>;  // draws into a 100 x 100 square

// Holds 16, 20, 24, 32, 40 and 48 together with their doubles; 32, 40 and 48 are both a plain size
// and the double of a smaller one.
const std::vector<int> kIconSizes{16, 20, 24, 32, 40, 48, 64, 80, 96};
// The sizes the hicolor icon theme holds the launcher's icon at.
const std::vector<int> kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

// The round background most icons start from. The gradient's centre lies up and to the left of the
// disc's, which gives a highlight. With its outline the disc reaches from 3.5 to 96.5, inside the
// 100 unit square. The painter keeps this pen and brush afterwards, so callers set their own
// before drawing on top.
void Badge(QPainter& p, QColor light, QColor dark) {
  QRadialGradient fill(QPointF(38, 30), 70);
  fill.setColorAt(0, light);
  fill.setColorAt(1, dark);
  p.setPen(QPen(dark.darker(130), 3));
  p.setBrush(fill);
  p.drawEllipse(QRectF(5, 5, 90, 90));
}

// The width is in units of the 100 square and shrinks with the icon: 10 units are 1.6 pixels at
// size 16.
QPen WhiteStroke(double width) {
  return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Start(QPainter& p) {
  Badge(p, QColor(110, 215, 110), QColor(25, 135, 45));
  QPainterPath play;
  play.moveTo(40, 28);
  play.lineTo(74, 50);
  play.lineTo(40, 72);
  play.closeSubpath();
  // White around a white fill only enlarges the triangle by 2 units and rounds its corners.
  p.setPen(WhiteStroke(4));
  p.setBrush(Qt::white);
  p.drawPath(play);
}

void Stop(QPainter& p) {
  Badge(p, QColor(245, 120, 110), QColor(180, 35, 35));
  p.setPen(WhiteStroke(4));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(33, 33, 34, 34), 4, 4);
}

void Settings(QPainter& p) {
  Badge(p, QColor(140, 180, 230), QColor(45, 85, 150));
  QPainterPath gear;
  const QPointF centre(50, 50);
  constexpr int kTeeth = 8;
  // Four points make one tooth: two at radius 33, then two at 24 for the gap. The 32 points stand
  // 11.25 degrees apart. The shift by half a step puts points 0 and 1 at -5.625 and 5.625 degrees,
  // so the first tooth is centred on the axis.
  for (int i = 0; i < kTeeth * 4; ++i) {
    const double angle = (i - 0.5) * 3.14159265 * 2 / (kTeeth * 4);
    const double radius = (i % 4 < 2) ? 33 : 24;
    const QPointF point(centre.x() + radius * std::cos(angle),
                        centre.y() + radius * std::sin(angle));
    if (i == 0) {
      gear.moveTo(point);
    } else {
      gear.lineTo(point);
    }
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(centre, 10, 10);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  // With the hole cut out of the path, the badge shows through the middle of the gear.
  p.drawPath(gear.subtracted(hole));
}

void Exit(QPainter& p) {
  Badge(p, QColor(255, 185, 90), QColor(205, 95, 20));
  p.setPen(WhiteStroke(8));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. Starting
  // at 120 and spanning 300 degrees, the arc ends at 60, which leaves a gap of 60 degrees at the
  // top for the upright line.
  p.drawArc(QRectF(28, 30, 44, 44), 120 * 16, 300 * 16);
  p.drawLine(QPointF(50, 22), QPointF(50, 50));
}

void SaveMark(QPainter& p) {
  Badge(p, QColor(110, 200, 230), QColor(20, 110, 160));
  p.setPen(WhiteStroke(10));
  // drawPath also fills open paths, and the brush left by Badge would put its gradient inside the
  // tick.
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(29, 52);
  tick.lineTo(44, 67);
  tick.lineTo(72, 35);
  p.drawPath(tick);
}

void Cancel(QPainter& p) {
  Badge(p, QColor(200, 200, 210), QColor(110, 110, 125));
  p.setPen(WhiteStroke(10));
  p.drawLine(QPointF(34, 34), QPointF(66, 66));
  p.drawLine(QPointF(66, 34), QPointF(34, 66));
}

// The client's mark: a sail on its mast over a wave.
void Sail(QPainter& p, QColor light, QColor dark) {
  Badge(p, light, dark);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The main sail begins at x 50 and the jib ends at 46; the strip of badge left between them
  // stands for the mast.
  QPainterPath main_sail;
  main_sail.moveTo(50, 18);
  main_sail.quadTo(70, 42, 72, 66);
  main_sail.lineTo(50, 66);
  main_sail.closeSubpath();
  p.drawPath(main_sail);
  QPainterPath jib;
  jib.moveTo(46, 28);
  jib.lineTo(46, 66);
  jib.lineTo(27, 66);
  jib.closeSubpath();
  p.drawPath(jib);
  QPainterPath hull;
  hull.moveTo(22, 71);
  hull.lineTo(78, 71);
  hull.quadTo(72, 82, 60, 82);
  hull.lineTo(38, 82);
  // Ends on the starting point, so the hull needs no closeSubpath.
  hull.quadTo(27, 82, 22, 71);
  p.drawPath(hull);
}

// Both states share one shape and differ only in colour. Running is also drawn into the banner and
// the launcher icons.
void Running(QPainter& p) { Sail(p, QColor(80, 190, 235), QColor(10, 95, 170)); }
void Stopped(QPainter& p) { Sail(p, QColor(185, 185, 190), QColor(95, 95, 105)); }

void Close(QPainter& p) {
  p.setPen(QPen(QColor(70, 90, 140), 4));
  p.setBrush(QColor(225, 232, 245));
  p.drawRoundedRect(QRectF(8, 8, 84, 84), 16, 16);
  p.setPen(QPen(QColor(50, 70, 120), 12, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(32, 32), QPointF(68, 68));
  p.drawLine(QPointF(68, 32), QPointF(32, 68));
}

void Notice(QPainter& p) {
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(6, 8, 88, 68), 18, 18);
  QPainterPath tail;
  tail.moveTo(24, 70);
  tail.lineTo(18, 94);
  tail.lineTo(46, 74);
  tail.closeSubpath();
  // Runs from the top of the bubble to the tip of the tail, so both parts share one gradient.
  QLinearGradient fill(0, 8, 0, 94);
  fill.setColorAt(0, QColor(255, 196, 90));
  fill.setColorAt(1, QColor(235, 120, 20));
  p.setPen(QPen(QColor(190, 90, 10), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  // The tail overlaps the bubble's lower edge at y 76. Uniting the two leaves one outline, with no
  // line across the joint.
  p.drawPath(bubble.united(tail));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(44, 18, 12, 36), 6, 6);
  p.drawEllipse(QRectF(43, 58, 14, 14));
}

// Draws the vector picture anew for each size instead of scaling a bitmap.
QImage Render(const Drawing& draw, int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn over it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 100 unit square onto the image: at 16 pixels one unit is 0.16 pixel.
  painter.scale(pixels / 100.0, pixels / 100.0);
  draw(painter);
  return image;
}

// Takes its measures from width and height, so the 1x and 2x banners have the same layout. The sky
// covers the whole image, which therefore needs no clearing first.
void Banner(QPainter& p, int width, int height) {
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(8, 62, 110));
  sky.setColorAt(0.6, QColor(20, 120, 175));
  sky.setColorAt(1, QColor(90, 190, 215));
  p.fillRect(QRect(0, 0, width, height), sky);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    QPainterPath wave;
    // For a height of 96 the three waves rest at 67.2, 76.8 and 86.4, each more opaque than the
    // one behind it.
    const double base = height * (0.70 + 0.1 * i);
    wave.moveTo(0, base);
    // Each step adds one crest, 72 pixels wide in a banner of 576. The pass at x equal to width
    // adds a ninth beyond the right edge, where the image clips it.
    for (double x = 0; x <= width; x += width / 8.0) {
      wave.quadTo(x + width / 16.0, base - height * 0.08, x + width / 8.0, base);
    }
    wave.lineTo(width, height);
    wave.lineTo(0, height);
    wave.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 28 + 12 * i));
    p.drawPath(wave);
  }
  const double mark = height * 0.82;
  // Running draws in the 100 unit square, so the painter is moved and scaled for it, then restored
  // because the text below is placed in pixels.
  p.save();
  p.translate(height * 0.12, (height - mark) / 2);
  p.scale(mark / 100.0, mark / 100.0);
  Running(p);
  p.restore();

  QFont title("Noto Sans CJK SC");
  // A pixel size follows the height, 34 at 96 and 69 at 192, whatever the screen's resolution. If
  // the font is not installed, Qt substitutes another and the banner looks different.
  title.setPixelSize(static_cast<int>(height * 0.36));
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  // Left margin, mark and gap: 11.52 + 78.72 + 19.2 puts the text at 109.44 for a height of 96.
  const double text_left = height * 0.12 + mark + height * 0.2;
  p.drawText(QRectF(text_left, height * 0.08, width - text_left, height * 0.5),
             Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("青岚代理软件"));
  QFont subtitle("Noto Sans CJK SC");
  subtitle.setPixelSize(static_cast<int>(height * 0.2));
  subtitle.setLetterSpacing(QFont::PercentageSpacing, 115);
  p.setFont(subtitle);
  p.setPen(QColor(215, 238, 250));
  p.drawText(QRectF(text_left, height * 0.54, width - text_left, height * 0.36),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halyard  SOCKS5 / HTTP"));
}

// A pointing hand, the tip of the index finger at (10, 1) of 32.
void Hand(QPainter& p) {
  // The coordinates are in a 32 unit square, not the 100 of the icons, so the caller scales by 1
  // or 2 instead of going through Render.
  QPainterPath hand;
  hand.moveTo(9, 3);
  hand.quadTo(10.5, 0.5, 12, 3);
  hand.lineTo(12, 13);
  hand.quadTo(13.5, 11, 15, 13);
  hand.lineTo(15, 14);
  hand.quadTo(16.5, 12, 18, 14);
  hand.lineTo(18, 15);
  hand.quadTo(19.5, 13, 21, 15);
  hand.lineTo(21, 22);
  hand.quadTo(21, 27, 18, 29);
  hand.lineTo(11, 29);
  hand.quadTo(8, 25, 4, 19);
  hand.quadTo(3.5, 16.5, 6, 17);
  hand.lineTo(9, 20);
  hand.closeSubpath();
  p.setPen(QPen(Qt::black, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(hand);
  p.setPen(QPen(Qt::black, 0.8));
  // Two thin lines carry the gaps between the fingers down into the palm.
  p.drawLine(QPointF(15, 14), QPointF(15, 20));
  p.drawLine(QPointF(18, 15), QPointF(18, 20));
}

bool WritePng(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

// Returns 2 for a wrong call and 1 if a folder, a picture or the resource file cannot be written.
int main(int argc, char** argv) {
  // Needed before fonts can be used. It also removes Qt's own options from argc, so the count
  // below sees only what is left.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RES_FOLDER\n", argv[0]);
    return 2;
  }
  const QDir res(QString::fromLocal8Bit(argv[1]));
  if (!res.mkpath("icons") || !res.mkpath("app-icon")) return 1;

  // The number becomes part of the file name: 136 at size 16 is written to icons/136-16.png.
  const std::vector<std::pair<int, Drawing>> icons{
      {136, Start},  {137, Stop},    {138, Settings}, {139, Exit},  {146, SaveMark},
      {147, Cancel}, {154, Running}, {155, Stopped},  {171, Close}, {174, Notice}};
  QStringList files;
  bool ok = true;
  for (const auto& [id, draw] : icons) {
    for (int size : kIconSizes) {
      const QString name = QStringLiteral("icons/%1-%2.png").arg(id).arg(size);
      // WritePng stands before "&& ok" so that it still runs after an earlier failure; the other
      // way round, the first error would skip all later pictures.
      ok = WritePng(Render(draw, size), res.filePath(name)) && ok;
      files << name;
    }
  }
  for (int scale : {1, 2}) {
    QImage banner(576 * scale, 96 * scale, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&banner);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Banner(painter, banner.width(), banner.height());
    // The painter has to let go of the image before it is saved.
    painter.end();
    // Qt takes the "@2x" file by itself on screens with a higher pixel ratio.
    const QString name =
        scale == 1 ? QStringLiteral("icons/144.png") : QStringLiteral("icons/144@2x.png");
    ok = WritePng(banner, res.filePath(name)) && ok;
    files << name;

    QImage cursor(32 * scale, 32 * scale, QImage::Format_ARGB32_Premultiplied);
    cursor.fill(Qt::transparent);
    QPainter cursor_painter(&cursor);
    cursor_painter.setRenderHint(QPainter::Antialiasing);
    cursor_painter.scale(scale, scale);
    Hand(cursor_painter);
    cursor_painter.end();
    const QString cursor_name =
        scale == 1 ? QStringLiteral("icons/168.png") : QStringLiteral("icons/168@2x.png");
    ok = WritePng(cursor, res.filePath(cursor_name)) && ok;
    files << cursor_name;
  }

  // The launcher shows the picture the window and the tray show while the service runs.
  for (int size : kAppIconSizes) {
    // These names are not added to files, which keeps them out of the resource file.
    const QString name = QStringLiteral("app-icon/halyard-%1.png").arg(size);
    ok = WritePng(Render(Running, size), res.filePath(name)) && ok;
  }

  QFile qrc(res.filePath("halyard.qrc"));
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return 1;
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
  // The paths are relative to the .qrc file's own folder, where rcc looks for them. A picture that
  // could not be written is listed all the same, and the exit code reports the failure.
  for (const QString& file : files) out << "    <file>" << file << "</file>\n";
  out << "  </qresource>\n</RCC>\n";
  return ok ? 0 : 1;
}
