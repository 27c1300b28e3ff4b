#pragma once

#include <QStringList>
#include <QTableWidget>
#include <vector>

namespace halyard {

// Turns a table into the report-style list the pages use: whole-row single selection, grid
// lines, no row header, left-aligned column headers with the given labels and widths, the
// last column stretched to the list's edge. `row_padding` is added to the font height.
void SetupReportList(QTableWidget& list, const QFont& font, int row_padding,
                     const QStringList& labels, const std::vector<int>& widths);

// Every column as wide as its header and cells, the last one stretched, and the list at least
// as wide as all of them: nothing is cut or needs a sideways scroll. Called again when the rows
// change.
void FitColumnsToContent(QTableWidget& list);

// Sets a cell's text, making a read-only item for it when it has none.
void SetReportCell(QTableWidget& list, int row, int column, const QString& text);

}  // namespace halyard
