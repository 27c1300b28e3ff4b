/*
 * Builds a server notice in the kit's HTML and turns such HTML into rich text for a QTextDocument.
 * KitHtmlToRichText cuts the input at angle brackets and feeds text and parsed tags in order to a
 * RichTextWriter, whose Finish comes last because it closes a right block left open. An icon
 * travels as a name: IconImage writes id, size and look into the image address, and SetKitHtml
 * reads that name back and registers the picture IconPicture finds for it. A change to the name's
 * format therefore concerns all three.
 */
#include "ui/notice_html.h"

#include <QIcon>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <cctype>
#include <map>
#include <optional>

#include "ui/resources.h"

namespace halyard {

namespace {

// The image pattern in SetKitHtml spells this scheme out, so a change here has to be made there
// too.
constexpr char kIconScheme[] = "kit-icon";
constexpr int kDefaultIconSide = 32;

struct Tag {
  bool closing = false;
  std::string name;
  std::map<std::string, std::string> attributes;  // a bare attribute has an empty value
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Takes what stands between the angle brackets. For icon idres=174 cx=40 mask the result is the
// name icon with idres set to 174, cx to 40 and mask to an empty value. A slash before the name
// marks a closing tag; one where an attribute would start ends the parse, so br/ gives br.
Tag ParseTag(std::string_view inside) {
  Tag tag;
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < inside.size() && std::isspace(static_cast<unsigned char>(inside[at]))) ++at;
  };
  skip_space();
  if (at < inside.size() && inside[at] == '/') {
    tag.closing = true;
    ++at;
  }
  const std::size_t name_start = at;
  while (at < inside.size() && !std::isspace(static_cast<unsigned char>(inside[at])) &&
         inside[at] != '/') {
    ++at;
  }
  tag.name = Lower(inside.substr(name_start, at - name_start));
  // Each pass takes at least one character, an equals sign or part of a key, so the loop also ends
  // on malformed input.
  while (true) {
    skip_space();
    if (at >= inside.size() || inside[at] == '/') break;
    const std::size_t key_start = at;
    while (at < inside.size() && inside[at] != '=' &&
           !std::isspace(static_cast<unsigned char>(inside[at]))) {
      ++at;
    }
    std::string key = Lower(inside.substr(key_start, at - key_start));
    std::string value;
    if (at < inside.size() && inside[at] == '=') {
      ++at;
      if (at < inside.size() && (inside[at] == '"' || inside[at] == '\'')) {
        const char quote = inside[at++];
        const std::size_t end = inside.find(quote, at);
        value = std::string(inside.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? inside.size() : end + 1;
      } else {
        const std::size_t value_start = at;
        while (at < inside.size() && !std::isspace(static_cast<unsigned char>(inside[at]))) ++at;
        value = std::string(inside.substr(value_start, at - value_start));
      }
    }
    tag.attributes[key] = value;
  }
  return tag;
}

std::optional<std::string> Attribute(const Tag& tag, const std::string& key) {
  auto found = tag.attributes.find(key);
  if (found == tag.attributes.end()) return std::nullopt;
  return found->second;
}

// A size in pixels: a plain number; a percentage or nothing gives no size.
std::optional<int> Pixels(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->back() == '%') return std::nullopt;
  bool ok = false;
  const int pixels = QString::fromStdString(*value).toInt(&ok);
  // Sizes from 1 to 512 pass; 0, -5, 600 and text such as 40px count as no size, and the caller's
  // fallback applies.
  if (!ok || pixels <= 0 || pixels > 512) return std::nullopt;
  return pixels;
}

QString Escaped(const std::string& value) { return QString::fromStdString(value).toHtmlEscaped(); }

// Each side is looked up on its own: cx or cy first, then width or height, then 32. With cx=40 and
// width=100% the width is 40; idres=171 width=20 height=20 style=g gives the address
// kit-icon:171/20x20/g. A tag without idres leaves nothing in the text.
QString IconImage(const Tag& tag) {
  const std::optional<std::string> id = Attribute(tag, "idres");
  if (!id) return {};
  const int width = Pixels(Attribute(tag, "cx"))
                        .value_or(Pixels(Attribute(tag, "width")).value_or(kDefaultIconSide));
  const int height = Pixels(Attribute(tag, "cy"))
                         .value_or(Pixels(Attribute(tag, "height")).value_or(kDefaultIconSide));
  const bool grayed = Attribute(tag, "style").value_or("").find('g') != std::string::npos;
  return QStringLiteral("<img src=\"%1:%2/%3x%4/%5\" width=\"%3\" height=\"%4\">")
      .arg(QString::fromLatin1(kIconScheme), Escaped(*id))
      .arg(width)
      .arg(height)
      .arg(grayed ? QStringLiteral("g") : QStringLiteral("n"));
}

QString FontSpan(const Tag& tag) {
  QString style;
  if (auto color = Attribute(tag, "color"))
    style += QStringLiteral("color:%1;").arg(Escaped(*color));
  if (auto size = Attribute(tag, "size")) {
    // "12pt", "14px", or a bare number of points.
    QString text = QString::fromStdString(*size);
    // A size of 12 becomes 12pt, while 11pt ends in a letter and stays.
    if (!text.isEmpty() && text.back().isDigit()) text += QStringLiteral("pt");
    style += QStringLiteral("font-size:%1;").arg(text.toHtmlEscaped());
  }
  if (auto look = Attribute(tag, "style")) {
    if (look->find('b') != std::string::npos) style += QStringLiteral("font-weight:bold;");
    if (look->find('i') != std::string::npos) style += QStringLiteral("font-style:italic;");
    if (look->find('u') != std::string::npos) style += QStringLiteral("text-decoration:underline;");
  }
  return QStringLiteral("<span style=\"%1\">").arg(style);
}

QString Rule(const Tag& tag) {
  const std::string color = Attribute(tag, "color").value_or("gray");
  // A one-pixel table row in the colour: Qt's own rule ignores colours.
  return QStringLiteral(
             "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:3px;"
             "margin-bottom:3px\"><tr><td bgcolor=\"%1\" height=\"1\" style=\"font-size:1px\">"
             "&nbsp;</td></tr></table>")
      .arg(Escaped(color));
}

// The tags that begin or end a line of their own: Element drops a break just before one and counts
// the current line from behind it.
bool IsBlock(const std::string& name) {
  return name == "table" || name == "tr" || name == "td" || name == "center" || name == "right" ||
         name == "hr" || name == "p" || name == "div";
}

// Translates the kit's tags one by one. Two things of the kit's layout need care in Qt's:
// a line break right before a block (a rule, an aligned block, the end of a cell) does not
// open an empty line, and a <right> block of nothing but icons puts them at the right end of
// the line it follows (as floating images, which Qt places on a line only from its start).
class RichTextWriter {
 public:
  void Text(std::string_view text) {
    if (right_depth_ > 0) {
      right_content_ += QString::fromStdString(std::string(text));
    } else {
      rich_ += QString::fromStdString(std::string(text));
    }
  }

  // Content between right tags is held back in right_content_ until the outermost closing tag,
  // since only then is it known whether it holds nothing but icons. Until then no breaks are
  // dropped and no line starts noted, because both concern rich_ alone.
  void Element(const Tag& tag, std::string_view original) {
    const std::string& name = tag.name;
    if (name == "right") {
      if (!tag.closing) {
        ++right_depth_;
      } else if (right_depth_ > 0 && --right_depth_ == 0) {
        EndRight();
      }
      return;
    }
    if (right_depth_ > 0) {
      right_content_ += Translated(tag, original);
      return;
    }
    if (IsBlock(name)) DropTrailingBreak();
    rich_ += Translated(tag, original);
    if (IsBlock(name) || name == "br") line_start_ = rich_.size();
  }

  QString Finish() {
    if (right_depth_ > 0) {
      right_depth_ = 0;
      EndRight();
    }
    return rich_;
  }

 private:
  static QString Translated(const Tag& tag, std::string_view original) {
    const std::string& name = tag.name;
    if (name == "icon") return tag.closing ? QString() : IconImage(tag);
    if (name == "font") return tag.closing ? QStringLiteral("</span>") : FontSpan(tag);
    if (name == "center") {
      return tag.closing ? QStringLiteral("</div>") : QStringLiteral("<div align=\"center\">");
    }
    if (name == "hr") return Rule(tag);
    if (name == "a") return {};  // an anchor without a target: its content is shown plainly
    return QString::fromStdString(std::string(original));
  }

  // In the composed header the center tag sets the line start, the heading text follows, and the
  // right block then holds a single image, as the anchor around it translates to nothing. The
  // image is inserted at the line start, ahead of the text. Other content, or an empty block,
  // becomes a right-aligned div of its own.
  void EndRight() {
    static const QRegularExpression only_images(QStringLiteral("^(\\s*<img [^>]*>\\s*)+$"));
    if (only_images.match(right_content_).hasMatch()) {
      QString floating = right_content_;
      floating.replace(QStringLiteral("<img "), QStringLiteral("<img align=\"right\" "));
      rich_.insert(line_start_, floating);
    } else {
      DropTrailingBreak();
      rich_ += QStringLiteral("<div align=\"right\">") + right_content_ + QStringLiteral("</div>");
      line_start_ = rich_.size();
    }
    right_content_.clear();
  }

  // Takes away one break and the white space after it, so two breaks before a rule leave one.
  void DropTrailingBreak() {
    static const QRegularExpression trailing_break(QStringLiteral("<br\\s*/?>\\s*$"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = trailing_break.match(rich_);
    if (match.hasMatch()) rich_.truncate(match.capturedStart());
    if (line_start_ > rich_.size()) line_start_ = rich_.size();
  }

  QString rich_;
  // Offset in rich_ just behind the last block or break, where floating images go in; it never
  // lies beyond the end of rich_.
  qsizetype line_start_ = 0;
  int right_depth_ = 0;
  QString right_content_;
};

// A name of another form, for instance with an idres that is not a number, gives a null pixmap.
// The size is in logical pixels, and the ratio decides how many device pixels fill it.
QPixmap IconPicture(const QString& name, qreal device_pixel_ratio) {
  // "<id>/<w>x<h>/<n|g>"
  static const QRegularExpression form(QStringLiteral("^(\\d+)/(\\d+)x(\\d+)/([ng])$"));
  const QRegularExpressionMatch match = form.match(name);
  if (!match.hasMatch()) return {};
  const QIcon icon = ResourceIcon(match.captured(1).toInt());
  const QSize size(match.captured(2).toInt(), match.captured(3).toInt());
  return icon.pixmap(size, device_pixel_ratio,
                     match.captured(4) == QStringLiteral("g") ? QIcon::Disabled : QIcon::Normal);
}

}  // namespace

// The pieces balance only in this order: the cell opened in the first is closed in the second, and
// the font tag opened before the body is closed in the last.
std::string ComposeNoticeHtml(const std::string& title, const std::string& body) {
  static constexpr std::string_view kOpening =
      "<table><tr><td><icon idres=174 cx=40 cy=40 mask width=100% height=100%><br><font color=red "
      "size=12pt style=b>";
  static constexpr std::string_view kHeader =
      "</font></td><td><center><font color=green size=11pt style=b>        青岚代理软件 提示您     "
      "   </font><right><a><icon idres=171 width=20 height=20 style=g hotstyle></a></right><br><hr "
      "color=blue></center><br>";
  static constexpr std::string_view kTitleOpening = "<center><font color=blue size=11pt style=b>";
  static constexpr std::string_view kTitleClosing = "</font></center>";
  static constexpr std::string_view kBodyOpening = "<font color=blue size=11pt>";
  static constexpr std::string_view kClosing = "</font></td></tr>\r\n</table>";

  std::string html;
  for (std::string_view piece : {kOpening, kHeader, kTitleOpening, std::string_view(title),
                                 kTitleClosing, kBodyOpening, std::string_view(body), kClosing}) {
    html += piece;
  }
  return html;
}

QString KitHtmlToRichText(std::string_view kit_html) {
  RichTextWriter writer;
  std::size_t at = 0;
  while (at < kit_html.size()) {
    const std::size_t open = kit_html.find('<', at);
    const std::size_t close = open == std::string_view::npos ? open : kit_html.find('>', open);
    if (close == std::string_view::npos) {  // no more tags; a lone "<" is text
      writer.Text(kit_html.substr(at));
      break;
    }
    writer.Text(kit_html.substr(at, open - at));
    // With the brackets at 2 and 5, the tag's inside is the 2 characters from 3, the original the
    // 4 characters from 2, and reading goes on at 6.
    writer.Element(ParseTag(kit_html.substr(open + 1, close - open - 1)),
                   kit_html.substr(open, close - open + 1));
    at = close + 1;
  }
  return writer.Finish();
}

void SetKitHtml(QTextDocument& document, std::string_view kit_html, qreal device_pixel_ratio) {
  const QString rich = KitHtmlToRichText(kit_html);
  static const QRegularExpression images(QStringLiteral("src=\"kit-icon:([^\"]+)\""));
  // Pictures are registered before setHtml so that their names are known once Qt lays out the
  // images.
  for (QRegularExpressionMatchIterator it = images.globalMatch(rich); it.hasNext();) {
    const QString name = it.next().captured(1);
    document.addResource(QTextDocument::ImageResource,
                         QUrl(QStringLiteral("%1:%2").arg(QString::fromLatin1(kIconScheme), name)),
                         IconPicture(name, device_pixel_ratio));
  }
  document.setHtml(rich);
}

}  // namespace halyard
