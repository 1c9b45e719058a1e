#pragma once
// The history's index for questions: which pictures of a callsign, of a
// range of days, the contacts of a range of days for the log. A SQLite
// database beside the day folders:
//
//   <save path>/History/index.sqlite
//
// Like index.json it is a cache of the records: it is checked against the
// pictures the folders hold when the history is loaded and rebuilt from
// the records when it does not name exactly those, so a picture copied in
// or deleted by hand, or a database that is not ours, costs a rebuild and
// nothing else.
//
// A database connection belongs to the thread that opened it and the
// history's worker may end its thread between jobs, so each job opens its
// own (a few hundred microseconds) and closes it again.
#include "history/history.h"

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace HistoryIndex {

QString FileName(); // "index.sqlite"

class TDatabase {
public:
    // Opens (or makes) the index under the history folder; a file that is
    // not a database of ours is replaced by an empty one. Ok() tells.
    explicit TDatabase(const QString &root);
    ~TDatabase();
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    bool Ok() const { return Error.isEmpty(); }
    // Why the last step failed.
    QString LastError() const { return Error; }

    // Every id the index holds; nothing when it cannot be read.
    std::optional<QSet<QString>> Ids();
    // Makes the index name exactly these entries, rebuilding it whole when
    // the ids it holds differ. rebuilt tells whether it had to.
    bool Sync(const QList<THistoryEntry> &entries, bool *rebuilt = nullptr);
    bool Rebuild(const QList<THistoryEntry> &entries);
    bool Add(const THistoryEntry &e);
    bool Remove(const QStringList &ids);
    // The ids of the entries the filter lets through, newest first.
    std::optional<QStringList> Find(const THistoryFilter &filter);
    // The entries of a range of days, oldest first (Id, details, Size).
    std::optional<QList<THistoryEntry>> Days(const QDate &from, const QDate &to);

private:
    bool Prepare();
    bool Exec(const QString &sql);
    QString Name;
    QString Path;
    QString Error;
};

} // namespace HistoryIndex
