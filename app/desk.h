#pragma once
// What the station keeps between runs at the operator's desk: the choices
// of Telvoria.ini's [Desk] and the four transmit pages, as PNG pictures in
// the station folder. Pages are written when they have changed, on a worker
// thread, each file replaced whole; the window thread only compares and
// hands over shared copies. No widget.
#include "base/desksettings.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>

class TDesk : public QObject {
    Q_OBJECT
public:
    using Pages = std::array<QImage, 4>;

    explicit TDesk(QObject *parent = nullptr);
    // Waits, bounded, for pages still being written.
    ~TDesk() override;

    // The station folder the settings and the pages live in.
    QString Folder;
    TDeskSettings Settings;

    // Reads Settings from the folder's Telvoria.ini.
    void ReadSettings();
    // Writes Settings; throws TError when the file cannot be written.
    void WriteSettings() const;

    // The file of transmit page n (0 to 3) in the folder.
    QString PagePath(int n) const;
    static QString PageFileName(int n);
    // A kept page: the picture, or a null picture and the reason (the file
    // too large, not a PNG picture, larger than MaxPageSide, unreadable).
    static QImage ReadPageFile(const QString &path, QString *reason);
    // Writes the picture as PNG in place of the file, whole or not at all;
    // returns the reason of a failure, or an empty text.
    static QString WritePageFile(const QString &path, const QImage &picture);
    static constexpr qint64 MaxPageFileBytes = 16 << 20;
    static constexpr int MaxPageSide = 8192;

    // Where the pages stand now (the window's transmit pages, the one being
    // edited included). Set before StartKeeping.
    std::function<Pages()> PagesNow;
    // The pages as they were read: from now on a page is written when it
    // differs from them; PollMs later and every PollMs after, and whenever
    // KeepChangedPages is called.
    void StartKeeping(const Pages &asRead);
    void KeepChangedPages();
    // Until the pages handed to the worker are written (at most TimeoutMs).
    void WaitForWriting(int timeoutMs = 10000);
    int PollMs = 5000;

    // Pages written so far, for the tests.
    int PagesWritten = 0;

signals:
    // The worker's outcome: the reasons of pages that could not be written,
    // or none.
    void Written(const QStringList &failures);

private:
    void WorkerDone();
    Pages Kept;
    bool Keeping = false;
    bool Again = false; // pages changed while the worker was busy
    QTimer Poll;
    QFuture<QStringList> Worker;
    QFutureWatcher<QStringList> Watcher;
};
