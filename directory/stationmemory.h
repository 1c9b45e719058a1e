#pragma once
// What the window remembers of the station list between replies: the
// station the operator chose, by its callsign, so that a fresh list (a
// Refresh, the repeated log-in) that reorders the rows keeps it chosen; and
// since when each listed station has been on line, as far as this station
// has seen it. No widget.
#include "directory/directorycore.h"

#include <QHash>
#include <QString>

class TStationMemory {
public:
    // The chosen station's callsign; empty when none is chosen.
    const QString &Chosen() const { return ChosenCall; }
    void Choose(const QString &callsign) { ChosenCall = callsign; }
    void Forget() { ChosenCall.clear(); }

    // The row (1 to stations) that lists the callsign, or 0 when none does.
    static int RowOf(const TStationList &list, int stations, const QString &callsign);

    // A reply listed rows 1 to stations at the time nowMs (a steady clock):
    // a callsign not seen before is on line from now, one no longer listed
    // is forgotten, so it starts again from zero when it comes back.
    void Listed(const TStationList &list, int stations, qint64 nowMs);
    // Whole minutes the callsign has been listed, or -1 when it is not.
    int MinutesOnLine(const QString &callsign, qint64 nowMs) const;

    // Whether a row shows for the typed filter: an empty filter shows every
    // row, otherwise the callsign or the information holds the text, in
    // any case.
    static bool Matches(const TStationList &list, int row, const QString &filter);

    // The moves of the grid's current cell that a reply makes are the
    // list's doing, not the operator's choice.
    bool ApplyingReply = false;

private:
    QString ChosenCall;
    QHash<QString, qint64> FirstSeen;
};
