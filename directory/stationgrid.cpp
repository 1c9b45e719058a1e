/*
 * Restyles the station grid's cells for blocked stations and keeps its sideways scroll fixed when
 * Qt scrolls a cell into view. MarkRows asks the predicate once per row; scrollTo wraps the base
 * scroll and restores the horizontal bar afterwards.
 */
#include "directory/stationgrid.h"

#include <QScrollBar>

void TStationGrid::MarkRows(const std::function<bool(int row)> &blocked)
{
    for (int row = 0; row < rowCount(); ++row) {
        const bool mark = blocked(row);
        for (int col = 0; col < columnCount(); ++col) {
            QTableWidgetItem *cell = item(row, col);
            if (!cell)
                continue;
            // A cell already in the wanted state is skipped, so calling this after every reply
            // only touches rows whose state changed.
            if (cell->font().strikeOut() == mark)
                continue;
            if (mark) {
                // The struck font starts from the grid's font, not the cell's, so the reset below
                // returns to the same look.
                QFont struck = font();
                struck.setStrikeOut(true);
                cell->setFont(struck);
                cell->setForeground(Qt::red);
                cell->setToolTip(QStringLiteral("Blocked"));
            } else {
                // Back to the grid's own font and colour.
                cell->setData(Qt::FontRole, QVariant());
                cell->setData(Qt::ForegroundRole, QVariant());
                cell->setToolTip(QString());
            }
        }
    }
}

void TStationGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // The base scroll may move both bars: putting the horizontal value back keeps the callsign
    // column in view while rows still come into view.
    const int across = horizontalScrollBar()->value();
    QTableWidget::scrollTo(index, hint);
    horizontalScrollBar()->setValue(across);
}
