#pragma once
// What the gallery window shows, without any widget: the history's pictures
// newest first, narrowed to a callsign and a range of days (answered by the
// history's index in the background), each with its caption and its
// thumbnail. Thumbnails are made by the thumbnail service in the background
// through the same bounded decoders as received pictures, the ones asked for
// last (those on screen) first, and kept in a cache of bounded size, so a
// history of tens of thousands of pictures opens at once and never holds up
// the window.
#include "history/history.h"
#include "pictures/thumbnailservice.h"

#include <QAbstractListModel>
#include <QCache>
#include <QDate>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSize>

class TGalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // THistoryEntry::Id
        PathRole,                  // the picture file
        CallsignRole,
        DirectionRole, // "Received" or "Sent"
        TimeRole,      // QDateTime, UTC
        HasThumbnailRole,
    };
    static constexpr QSize kThumbnailSize{128, 96};
    // Thumbnails kept at once (about 50 KB each), and how far past the last
    // one asked for the model goes on making them while nothing else is
    // wanted.
    static constexpr int kCacheSize = 600;
    static constexpr int kLookAhead = 120;

    explicit TGalleryModel(THistory *history, QObject *parent = nullptr);
    ~TGalleryModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Shows only pictures whose callsign contains the text (case ignored);
    // an empty text shows all.
    void SetFilter(const QString &text);
    // Shows only pictures of these UTC days (inclusive; an invalid date
    // leaves that end open).
    void SetDays(const QDate &from, const QDate &to);
    void SetFilter(const THistoryFilter &filter);
    QString Filter() const { return Filtered.Callsign; }
    const THistoryFilter &CurrentFilter() const { return Filtered; }
    // A question to the index is under way: the rows are those of the
    // filter before; FilterApplied follows.
    bool Filtering() const { return Pending; }
    // Why the index could not answer the last question (the history's list
    // was searched instead); empty when it did.
    QString IndexError() const { return IndexProblem; }
    const THistoryEntry &EntryAt(int row) const { return Rows.at(row); }
    int RowOf(const QString &id) const;
    QString PicturePath(int row) const;
    bool HasThumbnail(int row) const;
    // Thumbnails delivered since start (tests and the benchmark count them).
    int ThumbnailsMade() const { return Made; }
    // Whether a thumbnail is wanted or being made.
    bool Busy() const { return Thumbnails->Busy(); }

    // Three lines: callsign, time (UTC) and direction. The callsign came
    // from the network and is put on its one line (OneLine).
    static QString Caption(const THistoryEntry &e);
    // The tooltip: the caption and where the picture came from or went, as
    // escaped rich text, so nothing a peer sends is read as markup.
    static QString ToolTip(const THistoryEntry &e);
    // Text from the network on one line: every control character (CR and
    // LF included) and line or paragraph separator becomes a blank.
    static QString OneLine(const QString &text);
    // A kept picture decoded whole by the decoder of its port (bounded as
    // for received pictures); null when it cannot be read or decoded.
    static QImage ReadPicture(const QString &path, const QString &extension);
    // A thumbnail of a kept picture, no larger than kThumbnailSize; null when
    // the file cannot be read or does not decode. Runs on any thread.
    static QImage MakeThumbnail(const QString &path, const QString &extension);

signals:
    void ThumbnailReady(int row);
    void FilterApplied();

private:
    bool Matches(const THistoryEntry &e) const;
    void Rebuild();
    void ShowRows(QList<THistoryEntry> rows);
    void EntryAdded(const THistoryEntry &e);
    void EntriesRemoved(const QStringList &ids);
    void Want(int row) const;
    void LookAhead();
    void Deliver(const QString &id, const QImage &thumbnail);

    THistory *History;
    THistoryFilter Filtered;
    bool Pending = false;
    int QueryTicket = 0;
    QString IndexProblem;
    QList<THistoryEntry> Rows; // newest first
    // Thumbnails by id, most recently used kept.
    mutable QCache<QString, QImage> Cache{kCacheSize};
    mutable QSet<QString> Failed;
    mutable int LastAsked = -1;
    mutable int LookAheadFrom = -1;
    int Made = 0;
    // Asked for from const data(): the requests are not the model's state.
    TThumbnailService *Thumbnails = nullptr;
};
