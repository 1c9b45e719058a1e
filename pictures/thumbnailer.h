#pragma once
// The thumbnail browser's work, away from the window: which files of a
// folder are listed, and their thumbnails, made by the thumbnail service in
// the background so a folder of hundreds of large photos never holds up the
// event loop.
#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>

class TThumbnailService;

class TThumbnailer : public QObject {
    Q_OBJECT
public:
    explicit TThumbnailer(QObject *parent = nullptr);
    ~TThumbnailer() override;

    static constexpr QSize kThumbnailSize{64, 48};

    // The files of a folder the browser lists, as full names sorted by
    // NaturalNameLess: files only (no folders, hidden or special files), each
    // holding a picture of a known type that its extension names.
    static QStringList ListPictureFiles(const QString &folder);

    // The browser's order of names: letters without regard to case, numbers
    // by their value ("pic2" before "pic10"); names that differ only in case
    // or leading zeros still have a fixed order.
    static bool NaturalNameLess(const QString &a, const QString &b);

    // Forgets any earlier folder (its results are never delivered) and starts
    // on this one: Listed once, then ThumbnailReady for each entry, then
    // Finished.
    void Start(const QString &folder);
    // Forgets the current folder; nothing more is delivered for it.
    void Cancel();
    bool Busy() const { return Running; }

signals:
    void Listed(const QStringList &files);
    // A null picture when the file could not be read after all.
    void ThumbnailReady(int index, const QImage &thumbnail);
    void Finished();

private:
    void Listing(const QStringList &files);
    void Deliver(const QString &key, const QImage &thumbnail);

    TThumbnailService *Service = nullptr;
    int Pending = 0;
    bool Running = false;
};
