#include "directory/stationgrid.h"

#include <QScrollBar>

void TStationGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const int across = horizontalScrollBar()->value();
    QTableWidget::scrollTo(index, hint);
    horizontalScrollBar()->setValue(across);
}
