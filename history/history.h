#pragma once
// The history: every picture received and decoded, and every picture sent,
// kept exactly as it went over the wire (never re-encoded), under the save
// folder where a file manager shows it plainly:
//
//   <save path>/History/2026-12-11/162233-123_RX_N0KIM.j2k   the picture
//   <save path>/History/2026-12-11/162233-123_RX_N0KIM.json  its record
//   <save path>/History/index.json                           the list, at start
//   <save path>/History/index.sqlite                         the index for questions
//   <save path>/Log.adi                                      the contact log
//
// Day folders and times are UTC. Names hold only letters, digits, "-" and
// "_", so they are valid on every desktop system; the sender's address and
// the other details live in the record beside each picture. The index is a
// cache of the records: when it does not name exactly the pictures the
// folders hold, it is rebuilt from the records.
//
// Bounded: at most MaxPictures pictures and MaxBytes bytes of pictures
// (20,000 and 1 GiB unless told otherwise). What goes first is fair, so no
// one sender can push out the others (see THistoryShares).
//
// Files are written and read on a worker thread of the history's own, one
// job after another, so the window never waits for the disk; every write
// goes through a temporary file renamed into place. Records and the index
// come from a folder anyone can write to, so they are read with bounds and
// checked field by field; a picture is always found beside its record under
// the record's own name, never under a name a record gives.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include "contactlog/adif.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QHash>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

enum class THistoryDirection { Received, Sent };

struct THistoryEntry {
    // The picture's place under the history folder without extension:
    // "2026-12-11/162233-123_RX_N0KIM".
    QString Id;
    QString Extension; // "jpg", "j2k" or "jp2"
    THistoryDirection Direction = THistoryDirection::Received;
    QDateTime Time; // UTC
    // The other station's callsign as it was looked up ("Unknown" when not
    // listed); for a sent picture, the destination's.
    QString Callsign;
    // The sender's address, or the destination as it was given.
    QString Address;
    quint16 Port = 0;
    bool AutoAnswered = false; // received pictures: answered automatically
    qint64 Size = 0;           // bytes of the picture file
    // The operator's own callsign at the time, for the contact log (empty
    // in records of earlier versions).
    QString Station;

    bool operator==(const THistoryEntry &) const = default;
};

// Which pictures to show or export: a callsign contained in the entry's
// (case ignored; empty: every one) and a range of UTC days (inclusive; an
// invalid date leaves that end open).
struct THistoryFilter {
    QString Callsign;
    QDate From, To;
    bool IsEmpty() const { return Callsign.trimmed().isEmpty() && !From.isValid() && !To.isValid(); }
    // The same question as the index answers, for one entry.
    bool Matches(const THistoryEntry &e) const;
    bool operator==(const THistoryFilter &) const = default;
};

struct THistoryLimits {
    int MaxPictures = 20000;
    qint64 MaxBytes = qint64(1) << 30;
};

namespace HistoryFiles {

// Largest picture kept or read back (a receiver takes no more).
inline constexpr qint64 kMaxPictureBytes = 8 * 1024 * 1024;
// Largest record and index read back.
inline constexpr qint64 kMaxRecordBytes = 4096;
inline constexpr qint64 kMaxIndexBytes = 64 * 1024 * 1024;

QString FolderName(); // "History"
QString IndexName();  // "index.json"

// A callsign as part of a file name: letters and digits kept, every other
// character "-", at most 16 characters; "Unknown" when nothing is left.
QString NamePart(const QString &callsign);
// The extension for a picture's bytes: "jpg" for the JPEG port, "jp2" for a
// JP2 file, "j2k" for a bare code stream.
QString ExtensionFor(quint16 port, const QByteArray &bytes);

QString PicturePath(const QString &root, const THistoryEntry &e);
QString RecordPath(const QString &root, const THistoryEntry &e);

// Writes the picture and then its record under a new name in the entry's
// day folder (Id and Extension are set here from Time, Direction, Callsign
// and Port; an existing name gets "_2", "_3" ... appended). False with the
// reason when it cannot.
bool WriteEntry(const QString &root, THistoryEntry &entry, const QByteArray &bytes, QString *error = nullptr);

// A record's bytes checked field by field: the details it holds (Id,
// Extension and Size are not taken from it); nothing when the bytes are
// larger than kMaxRecordBytes or malformed.
std::optional<THistoryEntry> ParseRecord(const QByteArray &bytes);
// An index's bytes checked entry by entry; nothing when anything in it is
// malformed (the index is then rebuilt). Oldest first.
std::optional<QList<THistoryEntry>> ParseIndex(const QByteArray &bytes);

// A record read back and checked; nothing when the record or its picture
// is missing, too large or malformed.
std::optional<THistoryEntry> ReadRecord(const QString &root, const QString &id);

// Every entry the folders hold (a record whose picture is there), read from
// the records; oldest first.
QList<THistoryEntry> Scan(const QString &root);
// The ids of the pictures that have a record beside them, from the folder
// listing alone (no file is read).
QStringList ListIds(const QString &root);

std::optional<QList<THistoryEntry>> ReadIndex(const QString &root);
bool WriteIndex(const QString &root, const QList<THistoryEntry> &entries, QString *error = nullptr);

// The history as it is on disk: the index when it names exactly the
// pictures the folders hold, otherwise rebuilt from the records (and the
// index written anew). Oldest first.
QList<THistoryEntry> Load(const QString &root, bool *rebuilt = nullptr);

// Removes the picture and its record, and the day folder once empty.
void Remove(const QString &root, const THistoryEntry &entry);

// The contact log's record of a picture.
ContactLog::TContact ContactOf(const THistoryEntry &e);

// The order of the history: by time, then by id.
bool Older(const THistoryEntry &a, const THistoryEntry &b);

// The ids that must go so the rest keeps within the limits, in the order
// they go (the rule of THistoryShares).
QStringList OverBound(const QList<THistoryEntry> &entries, const THistoryLimits &limits);

} // namespace HistoryFiles

// Who holds how much of the history, kept up to date entry by entry, and
// which pictures go when a bound is reached:
//  1. Pictures the operator sent stay while any received picture is left.
//  2. Of the received ones, the sender holding the most goes first: the
//     most pictures when the number is over its bound, the most bytes when
//     only the size is. A sender is an address; IPv6 addresses count by
//     their /64 network, so one subscriber's block is one sender.
//  3. Equal holdings: the sender with the older oldest picture, then the
//     one whose address sorts first.
//  4. Within a sender, and among sent pictures, the oldest goes first.
// So a sender only ever loses pictures to one that holds fewer, and a flood
// from one address pushes out its own pictures. Each step costs the number
// of senders, never the number of pictures.
class THistoryShares {
public:
    void Clear();
    void Add(const THistoryEntry &e);
    // Unknown ids are ignored.
    void Remove(const THistoryEntry &e);
    int Count() const { return Pictures; }
    qint64 Bytes() const { return TotalBytes; }
    // Takes out, and returns in the order they go, the ids that must go so
    // the rest keeps within the limits.
    QStringList TakeOverBound(const THistoryLimits &limits);
    // The sender an entry counts for ("" for the operator's own pictures).
    static QString SenderOf(const THistoryEntry &e);

private:
    using Key = std::pair<QDateTime, QString>; // time, id: the history's order
    struct Holding {
        int Count = 0;
        qint64 Bytes = 0;
        std::map<Key, qint64> Entries; // oldest first, with their sizes
    };
    QHash<QString, Holding> Senders;
    int Pictures = 0;
    qint64 TotalBytes = 0;
};

class THistory : public QObject {
    Q_OBJECT
public:
    explicit THistory(THistoryLimits limits = {}, QObject *parent = nullptr);
    // Finishes the writes under way and brings the index up to date.
    ~THistory() override;

    // Opens the history kept under this save folder (its "History"
    // folder), loading it in the background; Reset follows.
    void Open(const QString &saveFolder);
    QString Root() const { return RootFolder; }
    QString SaveFolder() const { return Save; }
    bool Loaded() const { return IsLoaded; }
    // Oldest first.
    const QList<THistoryEntry> &Entries() const { return List; }
    const THistoryEntry *Find(const QString &id) const;
    QString PicturePath(const THistoryEntry &e) const { return HistoryFiles::PicturePath(RootFolder, e); }
    const THistoryLimits &Limits() const { return Lim; }

    // Keeps a picture: its bytes exactly, with the details of the entry
    // (Id, Extension and Size are filled in). Written in the background;
    // Added follows, or Failed with the reason (no file is left behind then,
    // and the picture is not listed). Failed also reports an index that
    // could not be written. The picture's record is appended to the contact
    // log in the same job, whether or not the picture could be kept (the
    // exchange took place; the log is never bounded): LogWritten or
    // LogFailed follows.
    void Record(const THistoryEntry &details, const QByteArray &bytes);
    void Remove(const QStringList &ids);
    QString LogPath() const;

    // The ids the filter lets through, newest first, answered by the index
    // in the background; done runs on this thread unless context is gone
    // or another folder was opened meanwhile. When the index cannot answer,
    // the entries listed at the time of asking are searched instead and
    // the reason comes along.
    using TFound = std::function<void(const QStringList &ids, const QString &indexError)>;
    void Query(const THistoryFilter &filter, QObject *context, TFound done);
    // Writes the contact log of a range of UTC days (inclusive) from the
    // index to a file; Exported follows with the number of records, or the
    // reason it failed.
    void ExportLog(const QDate &from, const QDate &to, const QString &path);

    // Blocks until every job is done and its result delivered, the index
    // written included (tests, benchmarks, the end of the run).
    void WaitForIdle();

signals:
    void Reset();
    void Added(const THistoryEntry &entry);
    void Removed(const QStringList &ids);
    void Failed(const QString &message);
    void LogWritten();
    void LogFailed(const QString &message);
    void Exported(const QString &path, int records, const QString &error);

private:
    template <class Work, class Done>
    void Post(Work work, Done done);
    void Added_(const THistoryEntry &entry);
    void DropOverBound();
    void IndexChanged();
    void WriteIndexNow();

    THistoryLimits Lim;
    QString Save;
    QString RootFolder;
    QList<THistoryEntry> List;
    bool IsLoaded = false;
    bool Opened = false;
    THistoryShares Shares;
    int Generation = 0;
    int Outstanding = 0;
    bool IndexDirty = false;
    QTimer *IndexTimer = nullptr;
    // Set on the worker when the index missed a change: the next question
    // rebuilds it from the records first. One per folder opened.
    std::shared_ptr<std::atomic<bool>> IndexStale = std::make_shared<std::atomic<bool>>(false);
    QThreadPool Worker;
};

Q_DECLARE_METATYPE(THistoryEntry)
