#pragma once

#include <QStringList>
#include <QTableWidget>
#include <string>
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

// Shows `text` in a cell of a list the user reads but does not edit; an unchanged text is left
// alone, so a refresh does not disturb a selection.
void SetCell(QTableWidget& list, int row, int column, const QString& text);
inline void SetCell(QTableWidget& list, int row, int column, const std::string& text) {
  SetCell(list, row, column, QString::fromStdString(text));
}

}  // namespace halyard
