/*
 * Presents the history as a list model with the newest pictures first, narrowed by callsign and
 * UTC days, with thumbnails made by a TThumbnailService. With no filter the rows are the history's
 * entries reversed; with one, THistory::Query answers with ids on its worker, and a ticket drops
 * any answer overtaken by a newer filter. The history's Added and Removed signals insert and
 * remove single rows, while Reset drops the cached thumbnails and rebuilds. A row's thumbnail is
 * asked for when data() is called for its decoration and shows a grey placeholder until it is
 * delivered; when the service reports Starved, rows after the last one asked for are requested
 * ahead.
 */
#include "history/gallerymodel.h"
#include "base/ansitext.h"

#include "exchange/transfercodec.h"

#include <QFile>
#include <QPainter>

#include <algorithm>

namespace {

// Requests kept waiting at most: older ones have scrolled out of sight and
// are asked for again if they come back.
constexpr int kMaxWanted = 300;

// Placeholders have the thumbnail size and the RGB32 format that MakeThumbnail produces, so the
// item does not change when the real image replaces them.
QImage Placeholder(const QColor &colour)
{
    QImage img(TGalleryModel::kThumbnailSize, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// Made once, on first use, and shared by every waiting row.
const QImage &Waiting()
{
    static const QImage img = Placeholder(QColor(224, 224, 224));
    return img;
}

// A grey square with a red cross from corner to corner, shown for ids in Failed.
const QImage &Broken()
{
    static const QImage img = [] {
        QImage i = Placeholder(QColor(160, 160, 160));
        QPainter p(&i);
        p.setPen(QPen(QColor(200, 0, 0), 3));
        p.drawLine(0, 0, i.width() - 1, i.height() - 1);
        p.drawLine(0, i.height() - 1, i.width() - 1, 0);
        return i;
    }();
    return img;
}

// A plain function that is handed to the service in every request to turn a request into its
// thumbnail.
QImage MakeKept(const TThumbnailRequest &request)
{
    return TGalleryModel::MakeThumbnail(request.Path, request.Kind);
}

} // namespace

TGalleryModel::TGalleryModel(THistory *history, QObject *parent) : QAbstractListModel(parent), History(history)
{
    // The service is parented to the model; kMaxWanted caps how many requests wait.
    Thumbnails = new TThumbnailService(this);
    Thumbnails->SetMaxWaiting(kMaxWanted);
    connect(Thumbnails, &TThumbnailService::Ready, this, &TGalleryModel::Deliver);
    connect(Thumbnails, &TThumbnailService::Starved, this, &TGalleryModel::LookAhead);
    connect(History, &THistory::Reset, this, [this] {
        // Everything cached belongs to the history as it was before the reset, so pending work,
        // thumbnails and failures are all dropped before the rows are rebuilt.
        Thumbnails->Cancel();
        Cache.clear();
        Failed.clear();
        Rebuild();
    });
    connect(History, &THistory::Added, this, &TGalleryModel::EntryAdded);
    connect(History, &THistory::Removed, this, &TGalleryModel::EntriesRemoved);
    Rebuild();
}

TGalleryModel::~TGalleryModel() = default;

int TGalleryModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(Rows.size());
}

QString TGalleryModel::OneLine(const QString &text)
{
    return ::OneLine(text);
}

QString TGalleryModel::Caption(const THistoryEntry &e)
{
    // The callsign goes through OneLine, so a callsign holding line breaks cannot push the date
    // and direction out of the three caption lines.
    return OneLine(e.Callsign) + u'\n' + e.Time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC\n") +
           (e.Direction == THistoryDirection::Sent ? QStringLiteral("Sent") : QStringLiteral("Received"));
}

QString TGalleryModel::ToolTip(const THistoryEntry &e)
{
    // A tooltip is rich text whenever it looks like it: the whole of it is
    // made rich text on purpose, with every line escaped.
    const QString where = QStringLiteral("%1 %2, port %3%4")
                              .arg(e.Direction == THistoryDirection::Sent ? QStringLiteral("to") : QStringLiteral("from"),
                                   OneLine(e.Address))
                              .arg(e.Port)
                              .arg(e.AutoAnswered ? QStringLiteral(", answered automatically") : QString());
    QStringList lines = Caption(e).split(u'\n');
    lines << where;
    for (QString &line : lines)
        line = line.toHtmlEscaped();
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

QVariant TGalleryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= Rows.size())
        return {};
    const int row = index.row();
    const THistoryEntry &e = Rows[row];
    switch (role) {
    case Qt::DisplayRole:
        return Caption(e);
    case Qt::ToolTipRole:
        return ToolTip(e);
    case Qt::DecorationRole: {
        // A cached thumbnail wins, a failed one shows the cross, and otherwise drawing the row is
        // what asks for its thumbnail, through Want, which records into LastAsked even from this
        // const method.
        if (const QImage *thumb = Cache.object(e.Id))
            return *thumb;
        if (Failed.contains(e.Id))
            return Broken();
        Want(row);
        return Waiting();
    }
    case IdRole:
        return e.Id;
    case PathRole:
        return History->PicturePath(e);
    case CallsignRole:
        return e.Callsign;
    case DirectionRole:
        return e.Direction == THistoryDirection::Sent ? QStringLiteral("Sent") : QStringLiteral("Received");
    case TimeRole:
        return e.Time;
    case HasThumbnailRole:
        // True only for an image in the cache; a failed thumbnail counts as none.
        return Cache.contains(e.Id);
    default:
        return {};
    }
}

bool TGalleryModel::Matches(const THistoryEntry &e) const
{
    // Used by EntryAdded to decide whether a new picture belongs in the current rows.
    return Filtered.Matches(e);
}

void TGalleryModel::SetFilter(const QString &text)
{
    // Only the callsign changes; the day range is kept.
    THistoryFilter f = Filtered;
    f.Callsign = text.trimmed();
    SetFilter(f);
}

void TGalleryModel::SetDays(const QDate &from, const QDate &to)
{
    // Only the days change; the callsign is kept.
    THistoryFilter f = Filtered;
    f.From = from;
    f.To = to;
    SetFilter(f);
}

void TGalleryModel::SetFilter(const THistoryFilter &filter)
{
    THistoryFilter f = filter;
    // Trimmed here too, so a filter passed in directly compares the same way as one typed.
    f.Callsign = f.Callsign.trimmed();
    if (f == Filtered)
        return;
    Filtered = f;
    Rebuild();
}

void TGalleryModel::Rebuild()
{
    // The ticket is raised on the unfiltered path as well, so an answer still in flight is ignored
    // after the filter is cleared. Example: a query sent with ticket 5 answers after clearing made
    // it 6, and is dropped.
    const int ticket = ++QueryTicket;
    if (Filtered.IsEmpty()) {
        Pending = false;
        IndexProblem.clear();
        const QList<THistoryEntry> &all = History->Entries();
        // With nothing to match, the rows are the whole history taken in reverse, without asking
        // the index.
        ShowRows(QList<THistoryEntry>(all.crbegin(), all.crend()));
        return;
    }
    // The index answers on the history's worker; typing on meanwhile asks
    // again, and only the last answer counts.
    Pending = true;
    History->Query(Filtered, this, [this, ticket](const QStringList &ids, const QString &indexError) {
        if (ticket != QueryTicket)
            return;
        Pending = false;
        IndexProblem = indexError;
        // In the order the history lists them now, without the ones removed
        // since. Jobs run in order, so a picture kept after the question
        // comes in through EntryAdded after this answer.
        const QSet<QString> found(ids.begin(), ids.end());
        QList<THistoryEntry> rows;
        rows.reserve(ids.size());
        // Walking the history's current list, and not the returned ids, keeps the newest-first
        // order and drops ids removed since the query.
        const QList<THistoryEntry> &all = History->Entries();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (found.contains(it->Id))
                rows << *it;
        ShowRows(std::move(rows));
        emit FilterApplied();
    });
}

void TGalleryModel::ShowRows(QList<THistoryEntry> rows)
{
    // A reset is used because row positions change wholesale; the view then asks for decorations
    // of the rows it draws.
    beginResetModel();
    Rows = std::move(rows);
    // What was asked for belongs to rows that are gone or moved.
    Thumbnails->ClearWaiting();
    // Requests and look-ahead restart from nothing until a row is drawn again.
    LastAsked = LookAheadFrom = -1;
    endResetModel();
}

void TGalleryModel::EntryAdded(const THistoryEntry &e)
{
    // A picture that does not match the current filter is not shown, so there is no row to insert.
    if (!Matches(e))
        return;
    int row = 0;
    // Rows are newest first: the new entry moves past each row it is older than, so a picture
    // newer than all of them lands at row 0.
    while (row < Rows.size() && HistoryFiles::Older(e, Rows[row]))
        ++row;
    beginInsertRows({}, row, row);
    Rows.insert(row, e);
    endInsertRows();
}

void TGalleryModel::EntriesRemoved(const QStringList &ids)
{
    const QSet<QString> gone(ids.begin(), ids.end());
    // Caches and the service forget every removed id, including ids not shown under the current
    // filter.
    for (const QString &id : ids) {
        Cache.remove(id);
        Failed.remove(id);
        Thumbnails->Forget(id);
    }
    // Many at once (the oldest over the bound): one reset is cheaper.
    if (ids.size() > 32) {
        QList<THistoryEntry> rows = Rows;
        rows.removeIf([&gone](const THistoryEntry &e) { return gone.contains(e.Id); });
        ShowRows(std::move(rows));
        return;
    }
    // Walking from the end means removing a row never shifts rows still to be checked: rows 5 and
    // 2 go in that order.
    for (int row = int(Rows.size()) - 1; row >= 0; --row) {
        if (gone.contains(Rows[row].Id)) {
            beginRemoveRows({}, row, row);
            Rows.removeAt(row);
            endRemoveRows();
        }
    }
}

int TGalleryModel::RowOf(const QString &id) const
{
    // A linear scan; -1 when the id is filtered out or gone.
    for (int row = 0; row < Rows.size(); ++row)
        if (Rows[row].Id == id)
            return row;
    return -1;
}

QString TGalleryModel::PicturePath(int row) const
{
    return row >= 0 && row < Rows.size() ? History->PicturePath(Rows[row]) : QString();
}

bool TGalleryModel::HasThumbnail(int row) const
{
    return row >= 0 && row < Rows.size() && Cache.contains(Rows[row].Id);
}

void TGalleryModel::Want(int row) const
{
    const THistoryEntry &e = Rows[row];
    // LastAsked remembers the deepest row drawn so far, where the look-ahead begins.
    LastAsked = std::max(LastAsked, row);
    Thumbnails->Request({e.Id, History->PicturePath(e), {}, e.Extension, kThumbnailSize, &MakeKept});
}

void TGalleryModel::LookAhead()
{
    // While nothing on screen waits, the rows after the last one shown.
    if (LastAsked < 0)
        return;
    // Requests are added only while fewer than Slots() are waiting, so look-ahead never fills the
    // queue beyond what the service handles.
    const int room = Thumbnails->Slots();
    // LookAheadFrom only moves forward, so each row is considered once until ShowRows resets it.
    // With LastAsked at 19 the scan covers rows 20 up to 20 + kLookAhead, stopped by the row
    // count.
    LookAheadFrom = std::max(LookAheadFrom, LastAsked + 1);
    const int end = std::min<int>(int(Rows.size()), LastAsked + 1 + kLookAhead);
    while (LookAheadFrom < end && Thumbnails->Waiting() < room) {
        const THistoryEntry &e = Rows[LookAheadFrom++];
        // Rows already cached, failed or requested are skipped.
        if (!Cache.contains(e.Id) && !Failed.contains(e.Id) && !Thumbnails->Has(e.Id))
            Thumbnails->Request({e.Id, History->PicturePath(e), {}, e.Extension, kThumbnailSize, &MakeKept}, true);
    }
}

void TGalleryModel::Deliver(const QString &id, const QImage &thumbnail)
{
    // Made counts every delivery, failures included.
    ++Made;
    // A null image marks the id as failed so it is not asked for again; otherwise the cache takes
    // ownership of a heap copy.
    if (thumbnail.isNull())
        Failed.insert(id);
    else
        Cache.insert(id, new QImage(thumbnail));
    // The row may have gone since the request, for example after a filter change; the thumbnail is
    // still kept for later.
    const int row = RowOf(id);
    if (row >= 0) {
        const QModelIndex at = index(row);
        // Only the decoration and the HasThumbnail flag changed, so only those roles are named.
        emit dataChanged(at, at, {Qt::DecorationRole, HasThumbnailRole});
        emit ThumbnailReady(row);
    }
}

namespace {

// The picture by the decoder of its port; JPEG 2000 at 1/2^reduce the size.
QImage ReadKept(const QString &path, const QString &extension, int reduce)
{
    QFile f(path);
    // A file over the limit is refused before reading, and the read is capped again in case the
    // file grew meanwhile.
    if (!f.open(QIODevice::ReadOnly) || f.size() > HistoryFiles::kMaxPictureBytes)
        return {};
    const QByteArray bytes = f.read(HistoryFiles::kMaxPictureBytes);
    exchange::Decoded d =
        extension == QLatin1String("jpg") ? exchange::DecodeJpeg(bytes) : exchange::DecodeJ2K(bytes, reduce);
    // A failed decode yields a null image, which Deliver turns into a failed thumbnail.
    return d ? *d.Picture : QImage();
}

} // namespace

QImage TGalleryModel::ReadPicture(const QString &path, const QString &extension)
{
    // Reduction 0 decodes JPEG 2000 at full size, for the transmit page.
    return ReadKept(path, extension, 0);
}

QImage TGalleryModel::MakeThumbnail(const QString &path, const QString &extension)
{
    // A code stream's lower levels are a thumbnail already (512 by 384 at
    // level 2 is 128 by 96), for a fraction of the decoding.
    const QImage picture = ReadKept(path, extension, 2);
    // Unreadable or undecodable pictures give a null image, the failure signal for Deliver.
    if (picture.isNull())
        return {};
    // Scaling keeps the aspect ratio inside the thumbnail size, and RGB32 matches the
    // placeholders; a JPEG is decoded in full first, since the reduction applies only to JPEG
    // 2000.
    return picture.scaled(kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}
