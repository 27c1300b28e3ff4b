#include "ui/report_list.h"

#include <QHeaderView>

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
  for (std::size_t column = 0; column < widths.size(); ++column) {
    list.setColumnWidth(static_cast<int>(column), widths[column]);
  }
}

}  // namespace halyard
