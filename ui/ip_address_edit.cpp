/*
 * Combines four frameless line edits and three dot labels into one control that looks like a
 * single edit. Typing flows from field to field: a third digit or a dot moves the focus on and
 * selects the next field's text, so that the next digit replaces it. User edits are reported
 * through one callback, while the address is set and read as a whole.
 */
#include "ui/ip_address_edit.h"

#include <arpa/inet.h>

#include <QIntValidator>
#include <QKeyEvent>
#include <cstdio>

namespace halyard {

IpAddressEdit::IpAddressEdit(QWidget* parent)
    : QFrame(parent),
      fields_{QLineEdit(this), QLineEdit(this), QLineEdit(this), QLineEdit(this)},
      dots_{QLabel(QStringLiteral("."), this), QLabel(QStringLiteral("."), this),
            QLabel(QStringLiteral("."), this)} {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    QLineEdit& field = fields_[index];
    field.setFrame(false);
    field.setAlignment(Qt::AlignCenter);
    field.setMaxLength(3);
    field.setValidator(new QIntValidator(0, 255, &field));  // NOLINT: owned by the field
    // Key presses go to the focused field, not to this frame, so the filter is how the frame gets
    // to see a dot.
    field.installEventFilter(this);
    // textEdited fires for user input but not for setText(), so SetAddress() neither moves the
    // focus nor reports a change.
    connect(&field, &QLineEdit::textEdited, this, [this, index](const QString& text) {
      // A full field moves on to the next one.
      if (text.size() == 3 && index + 1 < fields_.size()) {
        fields_[index + 1].setFocus();
        fields_[index + 1].selectAll();
      }
      if (changed_) changed_();
    });
  }
  for (QLabel& dot : dots_) dot.setAlignment(Qt::AlignCenter);
}

void IpAddressEdit::SetAddress(std::uint32_t network_order) {
  const std::uint32_t address = ntohl(network_order);
  for (int index = 0; index < 4; ++index) {
    fields_[static_cast<std::size_t>(index)].setText(
        QString::number((address >> (24 - 8 * index)) & 0xFF));
  }
}

std::string IpAddressEdit::Text() const {
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", fields_[0].text().toInt(),
                fields_[1].text().toInt(), fields_[2].text().toInt(), fields_[3].text().toInt());
  return text;
}

void IpAddressEdit::resizeEvent(QResizeEvent*) {
  const QRect inside = contentsRect();
  const int dot_width = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
  // Division rounds down: 153 pixels with dots of 6 give fields of 33, and 3 pixels stay free at
  // the right.
  const int field_width = (inside.width() - 3 * dot_width) / 4;
  int x = inside.left();
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    fields_[index].setGeometry(x, inside.top(), field_width, inside.height());
    x += field_width;
    if (index < dots_.size()) {
      dots_[index].setGeometry(x, inside.top(), dot_width, inside.height());
      x += dot_width;
    }
  }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  // A dot moves on to the next field, as typing an address expects.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Period) {
    for (std::size_t index = 0; index + 1 < fields_.size(); ++index) {
      if (watched == &fields_[index]) {
        fields_[index + 1].setFocus();
        fields_[index + 1].selectAll();
        return true;
      }
    }
    // In the last field the dot is consumed too, without moving the focus.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace halyard
