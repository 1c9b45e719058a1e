#pragma once
// The station list's grid. The information column is far wider than the
// grid, so choosing a row must never scroll it sideways: the callsigns would
// leave view. Moving the current cell scrolls rows into view, not columns.
#include <QTableWidget>

class TStationGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
};
