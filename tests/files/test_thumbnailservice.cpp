// The thumbnail service both thumbnail windows use: one pool for both sizes,
// results on the requester's thread, the last asked for first, stale
// requests dropped, and a clean failure for anything that does not decode.
#include "pictures/pictureio.h"
#include "pictures/thumbnailservice.h"

#include "picturefiles.h"

#include <QBuffer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// A maker that holds the pool's thread until the test lets it go, so what
// is asked for meanwhile waits in the service. A test that fails on the way
// still lets it go, or the pool would wait for it at exit.
struct Gate {
    struct State {
        QSemaphore Started, Open;
    };
    std::shared_ptr<State> Shared = std::make_shared<State>();
    ~Gate() { Shared->Open.release(16); }
    TThumbnailMaker Maker(QColor colour) const
    {
        return [shared = Shared, colour](const TThumbnailRequest &r) {
            shared->Started.release();
            shared->Open.acquire();
            QImage img(r.Size, QImage::Format_RGB32);
            img.fill(colour);
            return img;
        };
    }
    bool Started() const { return Shared->Started.available() > 0; }
    void Open() { Shared->Open.release(); }
};

TThumbnailMaker Solid(QColor colour)
{
    return [colour](const TThumbnailRequest &r) {
        QImage img(r.Size, QImage::Format_RGB32);
        img.fill(colour);
        return img;
    };
}

TThumbnailRequest Asked(const QString &key, TThumbnailMaker maker)
{
    return {key, {}, {}, {}, QSize(16, 12), std::move(maker)};
}

QStringList Keys(const QSignalSpy &spy)
{
    QStringList keys;
    for (const QList<QVariant> &r : spy)
        keys << r[0].toString();
    return keys;
}

} // namespace

class TestThumbnailService : public QObject {
    Q_OBJECT
    QTemporaryDir Dir;

private slots:
    void initTestCase();
    void bothSizesFromOnePool();
    void resultsComeOnTheRequestersThread();
    void lastAskedFirstAndStaleDropped();
    void cancelForgetsEverythingBefore();
    void brokenSourcesFailCleanly_data();
    void brokenSourcesFailCleanly();
};

void TestThumbnailService::initTestCase()
{
    QVERIFY(Dir.isValid());
    // One thread that never retires: work of every service runs on it, the
    // order of the queues shows, and a second pool would show as a second
    // thread.
    TThumbnailService::Pool().setMaxThreadCount(1);
    TThumbnailService::Pool().setExpiryTimeout(-1);
    WritePictureFile(TestPattern(800, 600), Dir.filePath("photo.jpg"));
}

void TestThumbnailService::bothSizesFromOnePool()
{
    // The browser's thumbnail by the picture reader, the gallery's by a
    // decoder of its own: each service records where its work ran.
    std::atomic<QThread *> browserThread{nullptr}, galleryThread{nullptr};
    TThumbnailService browser, gallery;
    QSignalSpy browserReady(&browser, &TThumbnailService::Ready), galleryReady(&gallery, &TThumbnailService::Ready);
    browser.Request({"photo", Dir.filePath("photo.jpg"), {}, {}, QSize(64, 48), [&](const TThumbnailRequest &r) {
                         browserThread = QThread::currentThread();
                         return TThumbnailService::MakeByReader(r);
                     }});
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(TestPattern(200, 100).save(&buffer, "PNG"));
    browser.Request({"bytes", {}, png, "png", QSize(64, 48), {}});
    gallery.Request({"kept", Dir.filePath("photo.jpg"), {}, "jpg", QSize(128, 96), [&](const TThumbnailRequest &r) {
                         galleryThread = QThread::currentThread();
                         return ReadPictureFile(r.Path).scaled(r.Size, Qt::KeepAspectRatio);
                     }});
    QTRY_VERIFY_WITH_TIMEOUT(!browser.Busy() && !gallery.Busy(), 20000);
    QCOMPARE(Keys(browserReady), (QStringList{"bytes", "photo"}));
    QCOMPARE(Keys(galleryReady), QStringList{"kept"});
    QCOMPARE(browserReady[1][1].value<QImage>().size(), QSize(64, 48));
    QCOMPARE(browserReady[0][1].value<QImage>().size(), QSize(64, 32));
    QCOMPARE(galleryReady[0][1].value<QImage>().size(), QSize(128, 96));
    QVERIFY(browserThread && browserThread != QThread::currentThread());
    QCOMPARE(galleryThread.load(), browserThread.load());
}

void TestThumbnailService::resultsComeOnTheRequestersThread()
{
    QThread owner;
    owner.start();
    auto *service = new TThumbnailService;
    service->moveToThread(&owner);
    std::atomic<QThread *> deliveredOn{nullptr};
    connect(service, &TThumbnailService::Ready, service,
            [&](const QString &, const QImage &) { deliveredOn = QThread::currentThread(); }, Qt::DirectConnection);
    QMetaObject::invokeMethod(service, [service] { service->Request(Asked("a", Solid(Qt::red))); });
    QTRY_VERIFY_WITH_TIMEOUT(deliveredOn.load() != nullptr, 10000);
    QCOMPARE(deliveredOn.load(), &owner);
    service->deleteLater();
    owner.quit();
    QVERIFY(owner.wait(10000));
}

void TestThumbnailService::lastAskedFirstAndStaleDropped()
{
    Gate gate;
    TThumbnailService service;
    service.SetMaxWaiting(4);
    QSignalSpy ready(&service, &TThumbnailService::Ready);
    service.Request(Asked("busy", gate.Maker(Qt::red)));
    QTRY_VERIFY_WITH_TIMEOUT(gate.Started(), 10000);
    // Scrolling: five rows come into sight one after the other; the first
    // has scrolled out again by the time the pool is free.
    for (const char *key : {"k1", "k2", "k3", "k4", "k5"})
        service.Request(Asked(key, Solid(Qt::green)));
    QVERIFY(!service.Has("k1"));
    // Painted again: made before the others. Asked for once only.
    service.Request(Asked("k3", Solid(Qt::green)));
    // Work ahead of need goes first when the queue is full.
    service.Request(Asked("ahead", Solid(Qt::green)), true);
    // A row that went away.
    service.Forget("k4");
    // Being made already: not asked for twice.
    service.Request(Asked("busy", Solid(Qt::green)));
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!service.Busy(), 10000);
    QCOMPARE(Keys(ready), (QStringList{"busy", "k3", "k5", "k2"}));
    QVERIFY(!service.Has("k3"));
}

void TestThumbnailService::cancelForgetsEverythingBefore()
{
    Gate gate;
    TThumbnailService service;
    QSignalSpy ready(&service, &TThumbnailService::Ready);
    service.Request(Asked("0", gate.Maker(Qt::red)));
    QTRY_VERIFY_WITH_TIMEOUT(gate.Started(), 10000);
    service.Request(Asked("1", Solid(Qt::red)));
    bool listed = false;
    service.Run([&listed]() -> std::function<void()> { return [&listed] { listed = true; }; });
    // Another folder: the same keys mean other pictures now.
    service.Cancel();
    QVERIFY(!service.Has("0") && !service.Has("1"));
    service.Request(Asked("0", Solid(Qt::green)));
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!service.Busy(), 10000);
    QCOMPARE(Keys(ready), QStringList{"0"});
    QCOMPARE(ready[0][1].value<QImage>().pixelColor(0, 0), QColor(Qt::green));
    QVERIFY(!listed);
}

void TestThumbnailService::brokenSourcesFailCleanly_data()
{
    QTest::addColumn<QString>("file");     // in the test folder, or none
    QTest::addColumn<QByteArray>("bytes"); // else these
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("maker"); // 0 the reader, 1 one that throws, 2 one that ignores the box
    QTest::addColumn<QSize>("expected"); // invalid: a failure

    const QByteArray jpeg = ReadAll(Dir.filePath("photo.jpg"));
    WriteAll(Dir.filePath("notes.jpg"), "not a picture\n");
    WriteAll(Dir.filePath("cut.jpg"), jpeg.left(jpeg.size() / 3));
    WriteAll(Dir.filePath("huge.jpg"), WithJpegSize(jpeg, 60000, 60000));
    QTest::newRow("missing file") << "gone.jpg" << QByteArray() << "" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("text named jpg") << "notes.jpg" << QByteArray() << "" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("cut short") << "cut.jpg" << QByteArray() << "" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("oversize header") << "huge.jpg" << QByteArray() << "" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("no bytes") << "" << QByteArray() << "jpg" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("garbage bytes") << "" << QByteArray(500, '\x17') << "tga" << QSize(64, 48) << 0 << QSize();
    QTest::newRow("empty box") << "photo.jpg" << QByteArray() << "" << QSize(0, 0) << 0 << QSize();
    QTest::newRow("maker throws") << "photo.jpg" << QByteArray() << "jpg" << QSize(128, 96) << 1 << QSize();
    QTest::newRow("maker ignores the box") << "photo.jpg" << QByteArray() << "jpg" << QSize(128, 96) << 2 << QSize(128, 96);
    QTest::newRow("good bytes") << "" << jpeg << "jpg" << QSize(64, 48) << 0 << QSize(64, 48);
}

void TestThumbnailService::brokenSourcesFailCleanly()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QSize, box);
    QFETCH(int, maker);
    QFETCH(QSize, expected);
    TThumbnailMaker make;
    if (maker == 1)
        make = [](const TThumbnailRequest &) -> QImage { throw std::runtime_error("decoder fault"); };
    else if (maker == 2)
        make = [](const TThumbnailRequest &r) { return ReadPictureFile(r.Path); };
    TThumbnailService service;
    QSignalSpy ready(&service, &TThumbnailService::Ready);
    service.Request({"x", file.isEmpty() ? QString() : Dir.filePath(file), bytes, kind, box, make});
    QTRY_VERIFY_WITH_TIMEOUT(!service.Busy(), 20000);
    QCOMPARE(ready.count(), 1);
    const QImage thumbnail = ready[0][1].value<QImage>();
    QCOMPARE(thumbnail.isNull(), !expected.isValid());
    if (expected.isValid())
        QCOMPARE(thumbnail.size(), expected);
}

QTEST_MAIN(TestThumbnailService)
#include "test_thumbnailservice.moc"
