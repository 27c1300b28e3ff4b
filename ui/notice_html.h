#pragma once

#include <QString>
#include <string>
#include <string_view>

class QTextDocument;

namespace halyard {

// The balloon text of a server notice, in the notice kit's HTML: the notice icon, the header
// with the close icon and a rule, the title and the body. Title and body go in as they are.
std::string ComposeNoticeHtml(const std::string& title, const std::string& body);

// Puts the kit's HTML into `document` as Qt rich text: <icon idres=N cx= cy= width= height=
// style=g> becomes our picture N at that size (grayed for style g), <font color= size=
// style=b|i|u> a styled span, <center> and <right> aligned blocks, <hr color=> a coloured
// rule; tables, rows, cells and line breaks stay as they are.
void SetKitHtml(QTextDocument& document, std::string_view kit_html, qreal device_pixel_ratio);

// The Qt rich text SetKitHtml makes of `kit_html` (image names "kit-icon:...").
QString KitHtmlToRichText(std::string_view kit_html);

}  // namespace halyard
