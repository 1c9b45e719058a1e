#pragma once
// The station list's grid. The information column is far wider than the
// grid, so choosing a row must never scroll it sideways: the callsigns would
// leave view. Moving the current cell scrolls rows into view, not columns.
#include <QTableWidget>

#include <functional>

class TStationGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // Marks the rows (0 the first station) of blocked stations: struck
    // through in red, with a tip saying so. Their texts stay as they are.
    void MarkRows(const std::function<bool(int row)> &blocked);
};
