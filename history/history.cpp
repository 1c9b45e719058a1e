/*
 * Keeps the pictures sent and received on disk under a History folder in the save folder: one
 * folder per UTC day, each picture beside a JSON record of its details, plus a compact index.json
 * that Load trusts only while it names exactly the records on disk. THistoryShares counts pictures
 * and bytes per sender so that THistory can drop the oldest picture of the largest holder until
 * the limits hold. THistory keeps the entries in memory oldest first and posts every disk job to a
 * one-thread pool, in order. Each result comes back on THistory's own thread and is used only
 * while the same folder is still open. Index rewrites wait on a short timer so that a burst of
 * changes writes once.
 */
#include "history/history.h"
#include "base/ports.h"

#include "history/historyindex.h"
#include "exchange/receiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace HistoryFiles {
namespace {

// Lengths that callsign, station and address are cut to when a record or index entry is read back
// by FromJson.
constexpr int kMaxCallsign = 32;
constexpr int kMaxAddress = 255;
// A name may be taken by pictures of the same millisecond at most this often.
constexpr int kMaxSameName = 1000;

// Only the shape is checked, as WriteEntry makes it from the UTC date; the digits are not checked
// as a real date.
const QRegularExpression &DayPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return re;
}

// Our own names only: anything else in the folders is left alone.
const QRegularExpression &BasePattern()
{
    // Matches what WriteEntry makes: HHmmss-zzz, the direction, the NamePart of at most 16
    // characters, and an optional _n suffix of up to four digits, which covers the kMaxSameName
    // suffixes.
    static const QRegularExpression re(QStringLiteral("^\\d{6}-\\d{3}_(RX|TX)_[A-Za-z0-9-]{1,16}(_\\d{1,4})?$"));
    return re;
}

const QStringList &Extensions()
{
    // The order matters: FindPicture and ListIds take the first extension found in this order.
    static const QStringList list{QStringLiteral("jpg"), QStringLiteral("j2k"), QStringLiteral("jp2")};
    return list;
}

QString DirectionText(THistoryDirection d)
{
    return d == THistoryDirection::Sent ? QStringLiteral("sent") : QStringLiteral("received");
}

// Time is stored in UTC with milliseconds, and size is stored as a JSON double. The answered flag
// is written only for received pictures, and station only when set; FromJson reads a missing one
// as false or empty.
QJsonObject ToJson(const THistoryEntry &e)
{
    QJsonObject o;
    o[QStringLiteral("direction")] = DirectionText(e.Direction);
    o[QStringLiteral("time")] = e.Time.toUTC().toString(Qt::ISODateWithMs);
    o[QStringLiteral("callsign")] = e.Callsign;
    o[QStringLiteral("address")] = e.Address;
    o[QStringLiteral("port")] = int(e.Port);
    o[QStringLiteral("kind")] = e.Port == ports::kLargePicture ? QStringLiteral("JPEG 2000") : QStringLiteral("JPEG");
    if (e.Direction == THistoryDirection::Received)
        o[QStringLiteral("answeredAutomatically")] = e.AutoAnswered;
    o[QStringLiteral("picture")] = QFileInfo(e.Id).fileName() + u'.' + e.Extension;
    o[QStringLiteral("size")] = double(e.Size);
    if (!e.Station.isEmpty())
        o[QStringLiteral("station")] = e.Station;
    return o;
}

// The details of a record or an index entry, checked; Id, Extension and
// Size are the caller's.
bool FromJson(const QJsonObject &o, THistoryEntry &e)
{
    // Any direction other than these two exact strings rejects the whole record.
    const QString direction = o.value(QStringLiteral("direction")).toString();
    if (direction == QLatin1String("received"))
        e.Direction = THistoryDirection::Received;
    else if (direction == QLatin1String("sent"))
        e.Direction = THistoryDirection::Sent;
    else
        return false;
    const QString time = o.value(QStringLiteral("time")).toString();
    // An over-long time string is turned away before it is parsed.
    if (time.size() > 40)
        return false;
    e.Time = QDateTime::fromString(time, Qt::ISODateWithMs);
    if (!e.Time.isValid())
        return false;
    // Kept in UTC so that Older and the day filters compare records from any zone alike.
    e.Time = e.Time.toUTC();
    const QJsonValue call = o.value(QStringLiteral("callsign")), address = o.value(QStringLiteral("address"));
    if (!call.isString() || !address.isString())
        return false;
    e.Callsign = call.toString().left(kMaxCallsign);
    e.Address = address.toString().left(kMaxAddress);
    // Read as a double with -1 as the default, so a missing, non-numeric or fractional port fails
    // the exact comparison below.
    const double port = o.value(QStringLiteral("port")).toDouble(-1);
    if (port != ports::kSmallPicture && port != ports::kLargePicture)
        return false;
    e.Port = quint16(port);
    e.AutoAnswered = o.value(QStringLiteral("answeredAutomatically")).toBool(false);
    e.Station = o.value(QStringLiteral("station")).toString().left(kMaxCallsign);
    return true;
}

// Written beside the name and renamed into place only when every write and
// the close went well: a full disk leaves nothing under the name. Unbuffered,
// so a write that fails says so at once rather than at a later flush.
bool WriteFile(const QString &path, const QByteArray &bytes, QString *reason = nullptr)
{
    // QSaveFile writes to a file beside the target, and commit() renames it into place.
    QSaveFile f(path);
    const auto writeAll = [&f, &bytes] {
        // A write cut short (the disk filled up) is tried again for the
        // rest, which then fails with the system's reason.
        for (qint64 done = 0, n = 0; done < bytes.size(); done += n)
            if ((n = f.write(bytes.constData() + done, bytes.size() - done)) <= 0)
                return false;
        return true;
    };
    // The error check before commit catches a failure that a write did not report, so that file is
    // never committed.
    const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && writeAll() &&
                    f.error() == QFileDevice::NoError && f.commit();
    if (!ok) {
        if (reason)
            *reason = f.errorString();
        // cancelWriting throws the half-written file away, so the old content (or nothing) stays
        // under the name.
        f.cancelWriting();
    }
    return ok;
}

// At most limit bytes of a regular file; nothing when it is larger or
// cannot be read.
std::optional<QByteArray> ReadBounded(const QString &path, qint64 limit)
{
    // The size is checked before opening. Reading limit + 1 bytes still catches a file that grew
    // between the check and the read.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > limit)
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

// The picture beside a record: its extension and size.
bool FindPicture(const QString &root, THistoryEntry &e)
{
    // The first extension that exists decides. An empty or oversized picture makes the record
    // unusable rather than trying the next extension.
    for (const QString &ext : Extensions()) {
        const QFileInfo info(root + u'/' + e.Id + u'.' + ext);
        if (info.isFile()) {
            if (info.size() <= 0 || info.size() > kMaxPictureBytes)
                return false;
            e.Extension = ext;
            e.Size = info.size();
            return true;
        }
    }
    return false;
}

bool ValidId(const QString &id)
{
    // An id is a day folder and a base name joined by exactly one slash. Only ids shaped like our
    // own names are ever turned into paths.
    const QString day = id.section(u'/', 0, 0), base = id.section(u'/', 1);
    return id.count(u'/') == 1 && DayPattern().match(day).hasMatch() && BasePattern().match(base).hasMatch();
}

} // namespace

// Time first, id as tie-break, so the order is total and the same on every run.
bool Older(const THistoryEntry &a, const THistoryEntry &b)
{
    return a.Time != b.Time ? a.Time < b.Time : a.Id < b.Id;
}

QString FolderName()
{
    return QStringLiteral("History");
}

QString IndexName()
{
    return QStringLiteral("index.json");
}

// ASCII letters and digits are kept and anything else becomes '-', stopping at 16 characters as
// BasePattern allows. For example "DL1/ABC" gives "DL1-ABC", while "äöü" gives "---" and so
// "Unknown". An empty callsign also gives "Unknown", since 0 of 0 characters are substitutes.
QString NamePart(const QString &callsign)
{
    QString out;
    for (const QChar c : callsign) {
        if (out.size() >= 16)
            break;
        const bool plain = c.unicode() < 128 && (c.isLetterOrNumber());
        out += plain ? c : u'-';
    }
    // Nothing but substitutes says nothing.
    if (out.count(u'-') == out.size())
        return QStringLiteral("Unknown");
    return out;
}

// Only the large-picture port gets a JPEG 2000 extension: jp2 when the bytes begin with the eight
// bytes given, j2k otherwise.
QString ExtensionFor(quint16 port, const QByteArray &bytes)
{
    if (port != ports::kLargePicture)
        return QStringLiteral("jpg");
    return bytes.startsWith(QByteArray("\x00\x00\x00\x0CjP  ", 8)) ? QStringLiteral("jp2") : QStringLiteral("j2k");
}

QString PicturePath(const QString &root, const THistoryEntry &e)
{
    return root + u'/' + e.Id + u'.' + e.Extension;
}

QString RecordPath(const QString &root, const THistoryEntry &e)
{
    return root + u'/' + e.Id + QStringLiteral(".json");
}

// Fills in Time (as UTC), Extension, Id and Size of e. Root is the History folder, so its parent
// is the save folder that must already exist.
bool WriteEntry(const QString &root, THistoryEntry &e, const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (bytes.isEmpty() || bytes.size() > kMaxPictureBytes)
        return fail(QStringLiteral("a picture of %1 bytes is not kept").arg(bytes.size()));
    // The history lives in the save folder; a folder that is not there
    // (a path still being typed in the settings) is not made for it.
    const QString saveFolder = QFileInfo(root).absolutePath();
    if (!QFileInfo(saveFolder).isDir())
        return fail(QStringLiteral("the save folder %1 does not exist").arg(QDir::toNativeSeparators(saveFolder)));
    e.Time = e.Time.toUTC();
    // The day folder comes from the UTC date, so a picture taken near local midnight can land in
    // the neighbouring day.
    const QString day = e.Time.toString(QStringLiteral("yyyy-MM-dd"));
    const QString folder = root + u'/' + day;
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(folder)));
    e.Extension = ExtensionFor(e.Port, bytes);
    // For example, a picture sent at 14:03:07.045 UTC to DL1ABC gets "140307-045_TX_DL1ABC".
    const QString base = e.Time.toString(QStringLiteral("HHmmss-zzz")) +
                         (e.Direction == THistoryDirection::Sent ? QStringLiteral("_TX_") : QStringLiteral("_RX_")) +
                         NamePart(e.Callsign);
    // A name is free when neither a picture nor a record carries it.
    const auto taken = [&folder](const QString &name) {
        if (QFileInfo::exists(folder + u'/' + name + QStringLiteral(".json")))
            return true;
        for (const QString &ext : Extensions())
            if (QFileInfo::exists(folder + u'/' + name + u'.' + ext))
                return true;
        return false;
    };
    QString name = base;
    // Tries base, then base_2 and on up to base_1000. The next number past kMaxSameName gives up
    // with no file written.
    for (int n = 2; taken(name); ++n) {
        if (n > kMaxSameName)
            return fail(QStringLiteral("no free name for %1").arg(base));
        name = base + u'_' + QString::number(n);
    }
    e.Id = day + u'/' + name;
    e.Size = bytes.size();
    // The picture first: a record always has its picture beside it.
    QString reason;
    // Should the record fail, the picture is removed again; ListIds would not list a lone picture
    // anyway, since it needs both.
    if (!WriteFile(PicturePath(root, e), bytes, &reason))
        return fail(reason);
    if (!WriteFile(RecordPath(root, e), QJsonDocument(ToJson(e)).toJson(QJsonDocument::Indented), &reason)) {
        QFile::remove(PicturePath(root, e));
        return fail(reason);
    }
    return true;
}

// Id, Extension and Size stay default; ReadRecord and ParseIndex fill them.
std::optional<THistoryEntry> ParseRecord(const QByteArray &bytes)
{
    if (bytes.size() > kMaxRecordBytes)
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    THistoryEntry e;
    if (err.error != QJsonParseError::NoError || !doc.isObject() || !FromJson(doc.object(), e))
        return std::nullopt;
    return e;
}

std::optional<THistoryEntry> ReadRecord(const QString &root, const QString &id)
{
    if (!ValidId(id))
        return std::nullopt;
    THistoryEntry where;
    where.Id = id;
    // The record path is built from an entry holding only the id.
    const std::optional<QByteArray> bytes = ReadBounded(RecordPath(root, where), kMaxRecordBytes);
    if (!bytes)
        return std::nullopt;
    std::optional<THistoryEntry> e = ParseRecord(*bytes);
    if (!e)
        return std::nullopt;
    e->Id = id;
    if (!FindPicture(root, *e))
        return std::nullopt;
    return e;
}

// Sorted by day, then file name. A record counts only with a picture of a known extension beside
// it, and folders or files not shaped like our names are skipped.
QStringList ListIds(const QString &root)
{
    QStringList ids;
    const QDir dir(root);
    for (const QString &day : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!DayPattern().match(day).hasMatch())
            continue;
        const QStringList files = QDir(dir.filePath(day)).entryList(QDir::Files, QDir::Name);
        const QSet<QString> names(files.begin(), files.end());
        for (const QString &file : files) {
            if (!file.endsWith(QStringLiteral(".json")))
                continue;
            const QString base = file.chopped(5);
            if (!BasePattern().match(base).hasMatch())
                continue;
            for (const QString &ext : Extensions()) {
                if (names.contains(base + u'.' + ext)) {
                    ids << day + u'/' + base;
                    break;
                }
            }
        }
    }
    return ids;
}

// Unreadable records are dropped silently; the result is oldest first.
QList<THistoryEntry> Scan(const QString &root)
{
    QList<THistoryEntry> entries;
    for (const QString &id : ListIds(root))
        if (std::optional<THistoryEntry> e = ReadRecord(root, id))
            entries << *e;
    std::sort(entries.begin(), entries.end(), Older);
    return entries;
}

std::optional<QList<THistoryEntry>> ReadIndex(const QString &root)
{
    const std::optional<QByteArray> bytes = ReadBounded(root + u'/' + IndexName(), kMaxIndexBytes);
    if (!bytes)
        return std::nullopt;
    // A missing, oversized or unreadable index gives nothing, which makes Load rebuild from the
    // records.
    return ParseIndex(*bytes);
}

std::optional<QList<THistoryEntry>> ParseIndex(const QByteArray &bytes)
{
    // All or nothing: one bad entry or a version other than 1 rejects the whole index, so the
    // caller rebuilds rather than losing pictures.
    if (bytes.size() > kMaxIndexBytes)
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject top = doc.object();
    if (top.value(QStringLiteral("version")).toInt() != 1)
        return std::nullopt;
    QList<THistoryEntry> entries;
    const QJsonArray list = top.value(QStringLiteral("entries")).toArray();
    entries.reserve(list.size());
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        THistoryEntry e;
        e.Id = o.value(QStringLiteral("id")).toString();
        e.Extension = o.value(QStringLiteral("extension")).toString();
        const double size = o.value(QStringLiteral("size")).toDouble(-1);
        // A whole number of bytes: 0.2 would pass as a picture of none.
        if (!ValidId(e.Id) || !Extensions().contains(e.Extension) || size < 1 || size > kMaxPictureBytes ||
            size != std::floor(size) || !FromJson(o, e))
            return std::nullopt;
        e.Size = qint64(size);
        entries << e;
    }
    std::sort(entries.begin(), entries.end(), Older);
    return entries;
}

// Each entry is its record without picture and kind, plus id and extension, so ParseIndex can run
// FromJson on it unchanged.
bool WriteIndex(const QString &root, const QList<THistoryEntry> &entries, QString *error)
{
    QJsonArray list;
    for (const THistoryEntry &e : entries) {
        QJsonObject o = ToJson(e);
        o.remove(QStringLiteral("picture"));
        o.remove(QStringLiteral("kind"));
        o[QStringLiteral("id")] = e.Id;
        o[QStringLiteral("extension")] = e.Extension;
        list.append(o);
    }
    QJsonObject top;
    top[QStringLiteral("version")] = 1;
    top[QStringLiteral("entries")] = list;
    if (!QDir().mkpath(root)) {
        if (error)
            *error = QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(root));
        return false;
    }
    return WriteFile(root + u'/' + IndexName(), QJsonDocument(top).toJson(QJsonDocument::Compact), error);
}

// The index is used only when its ids are distinct and are exactly the ids found on disk. The
// details inside entries are not compared with the records.
QList<THistoryEntry> Load(const QString &root, bool *rebuilt)
{
    const QStringList ids = ListIds(root);
    if (std::optional<QList<THistoryEntry>> index = ReadIndex(root)) {
        QSet<QString> named;
        for (const THistoryEntry &e : *index)
            named.insert(e.Id);
        // Comparing sizes catches an index that names one id twice, which the set comparison alone
        // would miss.
        if (named.size() == index->size() && named == QSet<QString>(ids.begin(), ids.end())) {
            if (rebuilt)
                *rebuilt = false;
            return *index;
        }
    }
    if (rebuilt)
        *rebuilt = true;
    QList<THistoryEntry> entries;
    for (const QString &id : ids)
        if (std::optional<THistoryEntry> e = ReadRecord(root, id))
            entries << *e;
    std::sort(entries.begin(), entries.end(), Older);
    // An empty history with no index yet writes none, so WriteIndex does not create the History
    // folder for nothing.
    if (!entries.isEmpty() || QFileInfo::exists(root + u'/' + IndexName()))
        WriteIndex(root, entries);
    return entries;
}

// Removes the record and any picture under the id, whatever its extension.
void Remove(const QString &root, const THistoryEntry &e)
{
    if (!ValidId(e.Id))
        return;
    QFile::remove(RecordPath(root, e));
    for (const QString &ext : Extensions())
        QFile::remove(root + u'/' + e.Id + u'.' + ext);
    // Fails, as it should, while anything else is left in the day folder.
    QDir(root).rmdir(e.Id.section(u'/', 0, 0));
}

ContactLog::TContact ContactOf(const THistoryEntry &e)
{
    ContactLog::TContact c;
    c.Time = e.Time.toUTC();
    c.Sent = e.Direction == THistoryDirection::Sent;
    c.Callsign = e.Callsign;
    c.Station = e.Station;
    c.Size = e.Size;
    c.Large = e.Port == 27223;
    c.AutoAnswered = e.AutoAnswered;
    return c;
}

// Which ids the limits would drop from these entries, worked out on a scratch THistoryShares
// without touching any file.
QStringList OverBound(const QList<THistoryEntry> &entries, const THistoryLimits &limits)
{
    THistoryShares shares;
    for (const THistoryEntry &e : entries)
        shares.Add(e);
    return shares.TakeOverBound(limits);
}

} // namespace HistoryFiles

// The callsign text is trimmed and case-folded and matched as a substring. Days are compared in
// UTC, and an invalid From or To leaves that end open.
bool THistoryFilter::Matches(const THistoryEntry &e) const
{
    const QString key = Callsign.trimmed().toCaseFolded();
    if (!key.isEmpty() && !e.Callsign.toCaseFolded().contains(key))
        return false;
    const QDate day = e.Time.toUTC().date();
    return (!From.isValid() || day >= From) && (!To.isValid() || day <= To);
}

// ---------------------------------------------------------------- shares

QString THistoryShares::SenderOf(const THistoryEntry &e)
{
    // Every sent picture shares the empty key, which TakeOverBound treats as the operator's own.
    // Received ones are keyed with '@', so their key is never empty.
    if (e.Direction == THistoryDirection::Sent)
        return QString();
    const QHostAddress address(e.Address);
    // A record may hold anything: what does not parse counts as itself.
    return u'@' + (address.isNull() ? e.Address : exchange::PeerGroup(address));
}

void THistoryShares::Clear()
{
    Senders.clear();
    Pictures = 0;
    TotalBytes = 0;
}

void THistoryShares::Add(const THistoryEntry &e)
{
    // Entries are keyed by time then id. A key already present is ignored, so adding the same
    // picture twice does not count it twice.
    Holding &h = Senders[SenderOf(e)];
    if (!h.Entries.emplace(Key(e.Time, e.Id), e.Size).second)
        return;
    ++h.Count;
    h.Bytes += e.Size;
    ++Pictures;
    TotalBytes += e.Size;
}

void THistoryShares::Remove(const THistoryEntry &e)
{
    // The size subtracted is the one stored at Add, not e.Size, so the totals always return to
    // what they were.
    const QString sender = SenderOf(e);
    const auto it = Senders.find(sender);
    if (it == Senders.end())
        return;
    const auto at = it->Entries.find(Key(e.Time, e.Id));
    if (at == it->Entries.end())
        return;
    --it->Count;
    it->Bytes -= at->second;
    --Pictures;
    TotalBytes -= at->second;
    it->Entries.erase(at);
    if (it->Entries.empty())
        Senders.erase(it);
}

// Takes out one picture at a time until both limits hold. When there are too many pictures,
// senders are compared by (count, bytes); otherwise by (bytes, count). Example: MaxPictures 3 with
// @a holding 3, @b 1 and own 2 makes 6, so @a loses its oldest twice and then stops at 4. The
// taken pictures leave the counts here, so THistory::Remove later finds them gone and changes
// nothing.
QStringList THistoryShares::TakeOverBound(const THistoryLimits &limits)
{
    QStringList gone;
    for (;;) {
        // A negative MaxPictures counts as zero.
        const bool tooMany = Pictures > std::max(0, limits.MaxPictures);
        if (Pictures == 0 || (!tooMany && TotalBytes <= limits.MaxBytes))
            return gone;
        // The received sender holding the most; the operator's own only
        // when nothing received is left.
        auto victim = Senders.end();
        for (auto it = Senders.begin(); it != Senders.end(); ++it) {
            if (it.key().isEmpty())
                continue;
            if (victim == Senders.end()) {
                victim = it;
                continue;
            }
            const Holding &a = *it, &b = *victim;
            const auto first = tooMany ? std::pair(qint64(a.Count), a.Bytes) : std::pair(a.Bytes, qint64(a.Count));
            const auto second = tooMany ? std::pair(qint64(b.Count), b.Bytes) : std::pair(b.Bytes, qint64(b.Count));
            if (first != second) {
                if (first > second)
                    victim = it;
                continue;
            }
            // On a tie, the sender whose oldest picture is older loses, then the smaller key, so
            // the choice does not depend on hash order.
            const Key &oldestA = a.Entries.begin()->first, &oldestB = b.Entries.begin()->first;
            if (oldestA != oldestB ? oldestA < oldestB : it.key() < victim.key())
                victim = it;
        }
        if (victim == Senders.end())
            victim = Senders.find(QString());
        if (victim == Senders.end())
            return gone; // cannot happen while Pictures > 0
        const auto oldest = victim->Entries.begin();
        gone << oldest->first.second;
        --victim->Count;
        victim->Bytes -= oldest->second;
        --Pictures;
        TotalBytes -= oldest->second;
        victim->Entries.erase(oldest);
        if (victim->Entries.empty())
            Senders.erase(victim);
    }
}

// ---------------------------------------------------------------- THistory

THistory::THistory(THistoryLimits limits, QObject *parent) : QObject(parent), Lim(limits)
{
    // Registered once per process, however many THistory objects are made.
    static const int registered = qRegisterMetaType<THistoryEntry>();
    Q_UNUSED(registered);
    // One job after another, in the order they were posted.
    Worker.setMaxThreadCount(1);
    IndexTimer = new QTimer(this);
    IndexTimer->setSingleShot(true);
    IndexTimer->setInterval(500);
    connect(IndexTimer, &QTimer::timeout, this, &THistory::WriteIndexNow);
}

// Waits out every job and its result, since both capture this.
THistory::~THistory()
{
    WaitForIdle();
}

// Work runs on the pool thread and must touch no member; done runs queued on THistory's thread.
// Outstanding drops for every job, but a result whose generation is old is thrown away.
template <class Work, class Done>
void THistory::Post(Work work, Done done)
{
    ++Outstanding;
    const int generation = Generation;
    Worker.start([this, work = std::move(work), done = std::move(done), generation]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), result = std::move(result), generation]() mutable {
                --Outstanding;
                // Results for a folder no longer open are of no use.
                if (generation == Generation)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void THistory::Open(const QString &saveFolder)
{
    // An empty save folder means no history: the lists are cleared and nothing is loaded.
    const QString root = saveFolder.isEmpty() ? QString() : QDir(saveFolder).filePath(HistoryFiles::FolderName());
    // Opening the folder that is open (or still loading) keeps it.
    if (Opened && saveFolder == Save)
        return;
    Opened = true;
    // The pending index write goes to the old folder before RootFolder changes.
    if (IndexDirty)
        WriteIndexNow();
    ++Generation;
    Save = saveFolder;
    RootFolder = root;
    List.clear();
    Shares.Clear();
    IsLoaded = false;
    // A new stale flag for each folder, so the jobs of the folder before cannot mark this one.
    IndexStale = std::make_shared<std::atomic<bool>>(false);
    emit Reset();
    if (root.isEmpty())
        return;
    Post(
        [root, stale = IndexStale] {
            // Load and the index sync happen off the thread. A failed sync marks the index stale,
            // so the next Query or ExportLog rebuilds it first.
            QList<THistoryEntry> entries = HistoryFiles::Load(root);
            // No index made for a history that holds nothing yet.
            if (!entries.isEmpty() || QFileInfo::exists(root + u'/' + HistoryIndex::FileName())) {
                HistoryIndex::TDatabase index(root);
                if (!index.Sync(entries))
                    stale->store(true);
            }
            return entries;
        },
         [this](QList<THistoryEntry> entries) {
             List = std::move(entries);
             Shares.Clear();
             for (const THistoryEntry &e : List)
                 Shares.Add(e);
             IsLoaded = true;
             emit Reset();
             // The limits are applied to what was found on disk, which may already be over them.
             DropOverBound();
         });
}

// The pointer is valid only until List next changes.
const THistoryEntry *THistory::Find(const QString &id) const
{
    for (const THistoryEntry &e : List)
        if (e.Id == id)
            return &e;
    return nullptr;
}

void THistory::Record(const THistoryEntry &details, const QByteArray &bytes)
{
    // Without a History folder, neither the picture nor the contact log is written.
    if (RootFolder.isEmpty())
        return;
    const QString root = RootFolder, log = LogPath();
    struct Result {
        std::optional<THistoryEntry> Kept;
        QString Error;
        QString LogError; // empty: the log has the record
    };
    Post(
        [root, log, details, bytes, stale = IndexStale] {
            Result r;
            THistoryEntry e = details;
            if (HistoryFiles::WriteEntry(root, e, bytes, &r.Error)) {
                r.Kept = e;
                // The index is a cache: one that misses a picture is
                // rebuilt before it answers next.
                HistoryIndex::TDatabase index(root);
                if (!index.Add(e))
                    stale->store(true);
            }
            // The log gets the contact even when keeping the picture failed, with its size taken
            // from the bytes.
            THistoryEntry logged = details;
            logged.Size = bytes.size();
            // A failure without a reason is given one, so an empty LogError means only success.
            if (!ContactLog::Append(log, HistoryFiles::ContactOf(logged), &r.LogError) && r.LogError.isEmpty())
                r.LogError = QStringLiteral("unknown reason");
            return r;
        },
        [this](Result r) {
            if (r.Kept)
                Added_(*r.Kept);
            else
                emit Failed(r.Error);
            if (r.LogError.isEmpty())
                emit LogWritten();
            else
                emit LogFailed(r.LogError);
        });
}

void THistory::Added_(const THistoryEntry &entry)
{
    // Usually the newest; a clock set back puts it in its place.
    auto at = List.end();
    while (at != List.begin() && HistoryFiles::Older(entry, *(at - 1)))
        --at;
    List.insert(at, entry);
    Shares.Add(entry);
    emit Added(entry);
    IndexChanged();
    DropOverBound();
}

void THistory::DropOverBound()
{
    // The returned ids have already left Shares; Remove takes them from List and the disk.
    const QStringList ids = Shares.TakeOverBound(Lim);
    if (!ids.isEmpty())
        Remove(ids);
}

void THistory::Remove(const QStringList &ids)
{
    // Ids not in List are ignored, and nothing is posted when none matched.
    const QSet<QString> wanted(ids.begin(), ids.end());
    QList<THistoryEntry> gone;
    QStringList goneIds;
    List.removeIf([&](const THistoryEntry &e) {
        if (!wanted.contains(e.Id))
            return false;
        gone << e;
        goneIds << e.Id;
        Shares.Remove(e);
        return true;
    });
    if (gone.isEmpty())
        return;
    // Listeners hear of the removal before the files are gone; the files and the index entries go
    // in the background.
    emit Removed(goneIds);
    const QString root = RootFolder;
    Post(
        [root, gone, goneIds, stale = IndexStale] {
            for (const THistoryEntry &e : gone)
                HistoryFiles::Remove(root, e);
            HistoryIndex::TDatabase index(root);
            if (!index.Remove(goneIds))
                stale->store(true);
            return true;
        },
        [](bool) {});
    IndexChanged();
}

QString THistory::LogPath() const
{
    // The contact log lives in the save folder itself, not in History.
    return Save.isEmpty() ? QString() : QDir(Save).filePath(ContactLog::FileName());
}

namespace {

// The index, brought up to date from the records first when it missed a
// change; nothing (and the reason) when it cannot be used.
std::unique_ptr<HistoryIndex::TDatabase> FreshIndex(const QString &root, std::atomic<bool> &stale, QString *error)
{
    // The stale flag is cleared only when the rebuild succeeded, so a failed rebuild is tried
    // again on the next question.
    auto index = std::make_unique<HistoryIndex::TDatabase>(root);
    if (index->Ok() && stale.load()) {
        if (index->Rebuild(HistoryFiles::Load(root)))
            stale.store(false);
    }
    if (!index->Ok()) {
        *error = index->LastError();
        return nullptr;
    }
    return index;
}

} // namespace

void THistory::Query(const THistoryFilter &filter, QObject *context, TFound done)
{
    const QString root = RootFolder;
    // The list is read here, because the worker must not read List.
    const QList<THistoryEntry> snapshot = List; // shared, copied only if changed meanwhile
    Post(
        [root, filter, snapshot, stale = IndexStale] {
            QString error;
            std::optional<QStringList> ids;
            // A History folder that does not exist yet answers with no ids and no error.
            if (root.isEmpty() || !QFileInfo(root).isDir())
                ids = QStringList(); // nothing kept yet
            else if (auto index = FreshIndex(root, *stale, &error))
                if (!(ids = index->Find(filter)))
                    error = index->LastError();
            // When the index cannot answer, the snapshot is searched newest first and the index's
            // reason goes back with the ids.
            if (!ids) {
                ids = QStringList();
                for (auto it = snapshot.crbegin(); it != snapshot.crend(); ++it)
                    if (filter.Matches(*it))
                        *ids << it->Id;
            }
            return std::make_pair(*ids, error);
        },
        [context = QPointer<QObject>(context), done = std::move(done)](std::pair<QStringList, QString> r) {
            // Dropped when the context is gone, or, through Post, when another folder was opened
            // meanwhile.
            if (context)
                done(r.first, r.second);
        });
}

void THistory::ExportLog(const QDate &from, const QDate &to, const QString &path)
{
    const QString root = RootFolder;
    Post(
        [root, from, to, path, stale = IndexStale] {
            QString error;
            QList<THistoryEntry> entries;
            // Unlike Query, a failed index gives no fallback: the export fails with -1, which the
            // signal reports as 0 contacts. A missing History folder exports an empty log.
            if (!root.isEmpty() && QFileInfo(root).isDir()) {
                auto index = FreshIndex(root, *stale, &error);
                std::optional<QList<THistoryEntry>> days = index ? index->Days(from, to) : std::nullopt;
                if (!days)
                    return std::make_pair(-1, QStringLiteral("the history's index cannot be read: %1")
                                                  .arg(index ? index->LastError() : error));
                entries = *days;
            }
            QList<ContactLog::TContact> contacts;
            contacts.reserve(entries.size());
            for (const THistoryEntry &e : entries)
                contacts << HistoryFiles::ContactOf(e);
            if (!ContactLog::WriteLog(path, contacts, QDateTime::currentDateTimeUtc(), &error))
                return std::make_pair(-1, error.isEmpty() ? QStringLiteral("unknown reason") : error);
            return std::make_pair(int(contacts.size()), QString());
        },
        [this, path](std::pair<int, QString> r) { emit Exported(path, std::max(0, r.first), r.second); });
}

// The timer is not restarted by later changes, so the index is written at most 500 ms after the
// first unsaved change.
void THistory::IndexChanged()
{
    IndexDirty = true;
    if (!IndexTimer->isActive())
        IndexTimer->start();
}

void THistory::WriteIndexNow()
{
    IndexTimer->stop();
    if (!IndexDirty || RootFolder.isEmpty())
        return;
    // Cleared before the job, so a change during the write schedules another one.
    IndexDirty = false;
    const QString root = RootFolder;
    const QList<THistoryEntry> snapshot = List; // shared, copied only if changed meanwhile
    Post(
        [root, snapshot] {
            QString error;
            return HistoryFiles::WriteIndex(root, snapshot, &error) ? QString() : error;
        },
        [this](const QString &error) {
            // Not fatal: the next run rebuilds the index from the records.
            if (!error.isEmpty())
                emit Failed(error);
        });
}

void THistory::WaitForIdle()
{
    // Loops, because results delivered here can post further jobs, for example Added_ through
    // DropOverBound and Remove.
    for (;;) {
        if (IndexDirty)
            WriteIndexNow();
        if (Outstanding == 0)
            return;
        Worker.waitForDone();
        // Runs the queued result callbacks for this object now, which also lowers Outstanding.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}
