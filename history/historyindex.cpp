#include "history/historyindex.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace HistoryIndex {
namespace {

// The layout of the tables; another number is another layout, replaced.
constexpr int kVersion = 1;
// Longest id and address taken back from a row in Days, so a hand-edited database cannot hand over
// unbounded text.
constexpr int kMaxText = 255;

// Gives every TDatabase a distinct connection name, since QSqlDatabase connections are named
// across the process; atomic so two threads never draw the same number.
std::atomic<int> Connections{0};

QString TimeText(const QDateTime &t)
{
    // UTC with milliseconds, e.g. "2026-12-11T16:22:33.123Z": the same width for every time, so
    // ORDER BY time sorts the text in time order.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString DayText(const QDate &d, bool from)
{
    // Days sort as text; an open end is beyond every day.
    if (!d.isValid())
        return from ? QStringLiteral("0000-00-00") : QStringLiteral("9999-99-99");
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// A null text would go in as NULL, which the columns refuse.
QString NotNull(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

QString FileName()
{
    return QStringLiteral("index.sqlite");
}

TDatabase::TDatabase(const QString &root)
    : Name(QStringLiteral("telvoria-history-%1").arg(Connections.fetch_add(1))), Path(root + u'/' + FileName())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
    db.setDatabaseName(Path);
    // Without the driver, Error stays set for the object's life, and every query method returns
    // early.
    if (!db.isValid()) {
        Error = QStringLiteral("no SQLite driver for the history's index");
        return;
    }
    // No index is made where no history folder exists.
    if (!QFileInfo(root).isDir()) {
        Error = QStringLiteral("the history folder does not exist");
        return;
    }
    // Prepare fails on a file SQLite cannot read as a database, or on a user_version other than 0
    // or kVersion; both fall through to replacing the file.
    if (db.open() && Prepare())
        return;
    // Not a database of ours (or none at all): an empty one in its place.
    db.close();
    QFile::remove(Path);
    // Drops the first attempt's reason, so Ok() reflects only the fresh file.
    Error.clear();
    if (!db.open()) {
        Error = db.lastError().text();
        return;
    }
    Prepare();
}

TDatabase::~TDatabase()
{
    {
        // The handle must leave scope before removeDatabase, or Qt reports that the connection is
        // still in use.
        QSqlDatabase db = QSqlDatabase::database(Name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(Name);
}

bool TDatabase::Exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(Name, false));
    if (q.exec(sql))
        return true;
    Error = q.lastError().text();
    return false;
}

bool TDatabase::Prepare()
{
    // A cache: a crash costs a rebuild, so no journal file and no waiting
    // for the disk on each picture.
    if (!Exec(QStringLiteral("PRAGMA journal_mode=MEMORY")) || !Exec(QStringLiteral("PRAGMA synchronous=OFF")))
        return false;
    QSqlQuery q(QSqlDatabase::database(Name, false));
    // A new, empty file reports 0 here, which leads to the table being created below.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        Error = q.lastError().text();
        return false;
    }
    const int version = q.value(0).toInt();
    q.finish();
    if (version == kVersion)
        return true;
    if (version != 0) {
        Error = QStringLiteral("an index of another layout");
        return false;
    }
    // callsign_key holds the case-folded callsign for Find's substring test; the (day, time) index
    // serves the day ranges of Find and Days.
    return Exec(QStringLiteral("CREATE TABLE pictures (id TEXT PRIMARY KEY, day TEXT NOT NULL, time TEXT NOT NULL,"
                               " sent INTEGER NOT NULL, callsign TEXT NOT NULL, callsign_key TEXT NOT NULL,"
                               " station TEXT NOT NULL, address TEXT NOT NULL, port INTEGER NOT NULL,"
                               " auto INTEGER NOT NULL, size INTEGER NOT NULL, extension TEXT NOT NULL)")) &&
           Exec(QStringLiteral("CREATE INDEX pictures_day ON pictures (day, time)")) &&
           Exec(QStringLiteral("PRAGMA user_version=%1").arg(kVersion));
}

std::optional<QSet<QString>> TDatabase::Ids()
{
    if (!Ok())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Name, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id FROM pictures"))) {
        Error = q.lastError().text();
        return std::nullopt;
    }
    QSet<QString> ids;
    while (q.next())
        ids.insert(q.value(0).toString());
    return ids;
}

bool TDatabase::Sync(const QList<THistoryEntry> &entries, bool *rebuilt)
{
    if (rebuilt)
        *rebuilt = false;
    // When the ids cannot be read, the code falls through to a rebuild instead of failing.
    if (const std::optional<QSet<QString>> ids = Ids()) {
        // Equal counts, with every entry's id present among the held ids, mean the index names
        // exactly these pictures; any difference costs a full rebuild.
        bool same = ids->size() == entries.size();
        for (auto it = entries.begin(); same && it != entries.end(); ++it)
            same = ids->contains(it->Id);
        if (same)
            return true;
    }
    if (rebuilt)
        *rebuilt = true;
    return Rebuild(entries);
}

bool TDatabase::Rebuild(const QList<THistoryEntry> &entries)
{
    QSqlDatabase db = QSqlDatabase::database(Name, false);
    // A fresh file: whatever was wrong with the old one goes with it.
    db.close();
    QFile::remove(Path);
    Error.clear();
    if (!db.open()) {
        Error = db.lastError().text();
        return false;
    }
    // Prepare writes its own reason; a failed transaction() leaves Error empty, so the driver's
    // text is taken then.
    if (!Prepare() || !db.transaction()) {
        if (Error.isEmpty())
            Error = db.lastError().text();
        return false;
    }
    // All inserts go in one transaction; one failure rolls back to the empty table, and Error
    // keeps Ok() false.
    for (const THistoryEntry &e : entries) {
        if (!Add(e)) {
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        Error = db.lastError().text();
        return false;
    }
    return true;
}

bool TDatabase::Add(const THistoryEntry &e)
{
    if (!Ok())
        return false;
    QSqlQuery q(QSqlDatabase::database(Name, false));
    // Adding an id already present replaces its row instead of failing on the primary key.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO pictures VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
    const QDateTime t = e.Time.toUTC();
    q.addBindValue(NotNull(e.Id));
    // The UTC date, e.g. "2026-12-11"; an invalid Time yields "0000-00-00", so only an open From
    // range finds that row.
    q.addBindValue(DayText(t.date(), true));
    q.addBindValue(TimeText(t));
    q.addBindValue(e.Direction == THistoryDirection::Sent ? 1 : 0);
    q.addBindValue(NotNull(e.Callsign));
    q.addBindValue(NotNull(e.Callsign.toCaseFolded()));
    q.addBindValue(NotNull(e.Station));
    q.addBindValue(NotNull(e.Address));
    q.addBindValue(int(e.Port));
    q.addBindValue(e.AutoAnswered ? 1 : 0);
    q.addBindValue(e.Size);
    q.addBindValue(NotNull(e.Extension));
    if (q.exec())
        return true;
    Error = q.lastError().text();
    return false;
}

bool TDatabase::Remove(const QStringList &ids)
{
    if (!Ok())
        return false;
    QSqlDatabase db = QSqlDatabase::database(Name, false);
    if (!db.transaction()) {
        Error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM pictures WHERE id = ?"));
    // Every delete goes in one transaction, so either all go or none; an id not in the table
    // deletes nothing and is no error.
    for (const QString &id : ids) {
        q.addBindValue(id);
        if (!q.exec()) {
            Error = q.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        Error = db.lastError().text();
        return false;
    }
    return true;
}

std::optional<QStringList> TDatabase::Find(const THistoryFilter &filter)
{
    if (!Ok())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Name, false));
    q.setForwardOnly(true);
    // "? = ''" lets an empty callsign match every row; otherwise instr tests for a substring of
    // the folded key, e.g. "n0k" matches "N0KIM". Ties in time fall back to id, newest first.
    q.prepare(QStringLiteral("SELECT id FROM pictures WHERE (? = '' OR instr(callsign_key, ?) > 0)"
                             " AND day >= ? AND day <= ? ORDER BY time DESC, id DESC"));
    const QString key = NotNull(filter.Callsign.trimmed().toCaseFolded());
    q.addBindValue(key);
    q.addBindValue(key);
    q.addBindValue(DayText(filter.From, true));
    q.addBindValue(DayText(filter.To, false));
    if (!q.exec()) {
        Error = q.lastError().text();
        return std::nullopt;
    }
    QStringList ids;
    while (q.next())
        ids << q.value(0).toString();
    return ids;
}

std::optional<QList<THistoryEntry>> TDatabase::Days(const QDate &from, const QDate &to)
{
    if (!Ok())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Name, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, time, sent, callsign, station, address, port, auto, size, extension"
                             " FROM pictures WHERE day >= ? AND day <= ? ORDER BY time, id"));
    q.addBindValue(DayText(from, true));
    q.addBindValue(DayText(to, false));
    if (!q.exec()) {
        Error = q.lastError().text();
        return std::nullopt;
    }
    QList<THistoryEntry> entries;
    while (q.next()) {
        // A file anyone can write: every value checked and bounded.
        THistoryEntry e;
        // Each text read back is cut to a fixed length; left(40) on the time bounds what the
        // parser sees.
        e.Id = q.value(0).toString().left(kMaxText);
        e.Time = QDateTime::fromString(q.value(1).toString().left(40), Qt::ISODateWithMs).toUTC();
        // A row whose time does not parse is skipped rather than returned with an invalid time.
        if (!e.Time.isValid())
            continue;
        e.Direction = q.value(2).toInt() ? THistoryDirection::Sent : THistoryDirection::Received;
        e.Callsign = q.value(3).toString().left(32);
        e.Station = q.value(4).toString().left(32);
        e.Address = q.value(5).toString().left(kMaxText);
        // The stored integer keeps only its low 16 bits as a port, and a negative size becomes 0.
        e.Port = quint16(q.value(6).toInt());
        e.AutoAnswered = q.value(7).toInt() != 0;
        e.Size = std::max<qint64>(0, q.value(8).toLongLong());
        e.Extension = q.value(9).toString().left(8);
        entries << e;
    }
    return entries;
}

} // namespace HistoryIndex
