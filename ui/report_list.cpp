/*
 * Sets up, sizes and fills table widgets used as read-only lists. SetupReportList comes first,
 * since it creates the columns; SetCell then fills rows the caller has made, and
 * FitColumnsToContent measures what the cells hold at that moment.
 */
#include "ui/report_list.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>
#include <memory>

namespace halyard {

void SetupReportList(QTableWidget& list, const QFont& font, int row_padding,
                     const QStringList& labels, const std::vector<int>& widths) {
  list.setFont(font);
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setSelectionMode(QAbstractItemView::SingleSelection);
  list.setEditTriggers(QAbstractItemView::NoEditTriggers);
  list.setShowGrid(true);
  list.verticalHeader()->hide();
  list.verticalHeader()->setDefaultSectionSize(list.fontMetrics().height() + row_padding);
  list.setColumnCount(static_cast<int>(labels.size()));
  list.setHorizontalHeaderLabels(labels);
  list.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list.horizontalHeader()->setHighlightSections(false);
  list.horizontalHeader()->setStretchLastSection(true);
  list.horizontalHeader()->setMinimumSectionSize(16);  // the widths given hold, also 40
  // Columns beyond the end of widths keep Qt's default width, and a width for the last column
  // gives way to the stretching.
  for (std::size_t column = 0; column < widths.size(); ++column) {
    list.setColumnWidth(static_cast<int>(column), widths[column]);
  }
}

void FitColumnsToContent(QTableWidget& list) {
  QHeaderView* header = list.horizontalHeader();
  // Starts with both frame edges and the scroll bar, so a bar that appears does not cover the last
  // column.
  int width = 2 * list.frameWidth() + list.verticalScrollBar()->sizeHint().width();
  const int last = list.columnCount() - 1;
  for (int column = 0; column <= last; ++column) {
    // QTableView makes sizeHintForColumn protected; through the base class it is public, and the
    // virtual call still reaches the table's own version.
    const int needed =
        std::max(header->sectionSizeHint(column),
                 static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column));
    width += needed;
    if (column < last) {
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    } else {
      // The stretched last column never shrinks below the size it was given: give it only
      // what it needs.
      header->setSectionResizeMode(column, QHeaderView::Interactive);
      header->resizeSection(column, needed);
      header->setStretchLastSection(true);
    }
  }
  list.setMinimumWidth(width);
}

void SetCell(QTableWidget& list, int row, int column, const QString& text) {
  if (QTableWidgetItem* item = list.item(row, column)) {
    if (item->text() != text) item->setText(text);
    return;
  }
  auto item = std::make_unique<QTableWidgetItem>(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  list.setItem(row, column, item.release());  // the list owns its items
}

}  // namespace halyard
