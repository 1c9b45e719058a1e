/*
 * Answers the station memory's lookups from the list's texts. Each scan reads the callsign cells
 * of rows 1 up to the smaller of the given station count and MaxStations. FirstSeen keeps each
 * callsign's first-listed steady-clock time: Listed adds new ones and drops those missing from the
 * latest reply, and MinutesOnLine reads it back.
 */
#include "directory/stationmemory.h"

#include <QSet>

int TStationMemory::RowOf(const TStationList &list, int stations, const QString &callsign)
{
    // An empty callsign matches no row, not even a blank one.
    if (callsign.isEmpty())
        return 0;
    const int last = std::min(stations, TStationList::MaxStations);
    for (int row = 1; row <= last; ++row)
        if (list.Cell(0, row) == callsign)
            return row;
    return 0;
}

void TStationMemory::Listed(const TStationList &list, int stations, qint64 nowMs)
{
    QSet<QString> now;
    const int last = std::min(stations, TStationList::MaxStations);
    for (int row = 1; row <= last; ++row) {
        const QString call = list.Cell(0, row);
        if (call.isEmpty())
            continue;
        now.insert(call);
        // A callsign already held keeps its first time, so its minutes keep counting across
        // replies.
        if (!FirstSeen.contains(call))
            FirstSeen.insert(call, nowMs);
    }
    for (auto it = FirstSeen.begin(); it != FirstSeen.end();)
        it = now.contains(it.key()) ? std::next(it) : FirstSeen.erase(it);
}

int TStationMemory::MinutesOnLine(const QString &callsign, qint64 nowMs) const
{
    const auto it = FirstSeen.constFind(callsign);
    if (it == FirstSeen.constEnd())
        return -1;
    // A time before the stored one counts as 0; 150000 ms after first seen gives 2 minutes.
    return int(std::max<qint64>(0, nowMs - it.value()) / 60000);
}

bool TStationMemory::Matches(const TStationList &list, int row, const QString &filter)
{
    // Surrounding spaces in the filter are ignored, so a filter of only spaces shows every row.
    const QString wanted = filter.trimmed();
    if (wanted.isEmpty())
        return true;
    return list.Cell(0, row).contains(wanted, Qt::CaseInsensitive) ||
           list.Cell(2, row).contains(wanted, Qt::CaseInsensitive);
}
