// Valid pictures that would cost a careless receiver dearly, and crowds of
// connections, against the real window on loopback: pictures declaring
// 8000 by 8000 pixels in a few KB, from four addresses at once (with and
// without Auto Respond, with a directory that answers slowly), a
// progressive JPEG of many scans, JP2 palettes expanding one component
// into many, silent connections from more addresses than there are places,
// bursts from one address and from many. The window
// keeps answering, memory stays bounded by what the pages need, and every
// well-behaved picture is saved.
//
// Each scenario runs as its own program (ctest passes its name), so the
// peak memory it reports is its own. The bounds are generous: only a real
// fault breaks them; the figures themselves come from bench/run.sh.
#include "hostilepictures.h"
#include "loopbackpeers.h"

#include "app/setupdlg.h"
#include "exchange/decodeahead.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace exchange;
using namespace peers;

namespace {

// One picture on a blocking socket of its own, from a thread: true when
// the receiver took it (it closed in turn instead of resetting).
bool SendBlocking(const QString &from, quint16 port, const QByteArray &bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from.toLatin1().constData(), &src.sin_addr);
    inet_pton(AF_INET, TestListenAddress().toLatin1().constData(), &dst.sin_addr);
    dst.sin_port = htons(port);
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) == 0 &&
              ::connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) == 0;
    for (qsizetype off = 0; ok && off < bytes.size();) {
        const ssize_t w = send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        ok = w > 0;
        off += std::max<ssize_t>(w, 0);
    }
    if (ok) {
        shutdown(fd, SHUT_WR);
        char c;
        ok = recv(fd, &c, 1, 0) == 0;
    }
    close(fd);
    return ok;
}

// A directory that answers every request after a delay, listing nobody.
class SlowDirectory : public QObject {
public:
    explicit SlowDirectory(int delayMs) : Delay(delayMs)
    {
        Server.listen(QHostAddress::LocalHost, 0);
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = Server.nextPendingConnection()) {
                ++Requests;
                connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
                QTimer::singleShot(Delay, s, [s] {
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n#QZZ;127.9.9.9;Nobody you know;\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return Server.serverPort(); }
    int Requests = 0;

private:
    QTcpServer Server;
    int Delay;
};

} // namespace

class TestHostilePictures : public QObject {
    Q_OBJECT
private slots:
    void windowStaysResponsive_data();
    void windowStaysResponsive();
};

void TestHostilePictures::windowStaysResponsive_data()
{
    QTest::addColumn<QString>("picture");  // fixture name, or "" for marked pictures
    QTest::addColumn<int>("addresses");    // sending addresses
    QTest::addColumn<int>("each");         // pictures per address, all at once
    QTest::addColumn<bool>("respond");     // Auto Respond ticked
    QTest::addColumn<bool>("slowList");    // logged in, a directory taking 2 s per answer
    QTest::addColumn<int>("silentAddresses"); // addresses holding 8 silent connections each
    QTest::addColumn<bool>("trickling");   // those connections send a byte every 300 ms

    QTest::newRow("huge-j2k") << "flat8000.j2k" << 4 << 4 << false << false << 0 << false;
    QTest::newRow("huge-j2k-respond") << "flat8000.j2k" << 4 << 4 << true << false << 0 << false;
    QTest::newRow("huge-j2k-slow-directory") << "flat8000.j2k" << 4 << 3 << false << true << 0 << false;
    QTest::newRow("huge-jpeg") << "flat8000.jpg.qz" << 4 << 4 << false << false << 0 << false;
    QTest::newRow("limit-j2k") << "limit2300_n1.j2k" << 2 << 2 << false << false << 0 << false;
    QTest::newRow("many-scans") << "many8192.jpg.qz" << 4 << 4 << false << false << 0 << false;
    // JP2 files of 95 KB and less whose palette expands one component of
    // 4096 by 4096 into 4 or 255 channels: 320 MB or 17 GB of planes.
    QTest::newRow("palette4-j2k") << "palette4" << 2 << 2 << false << false << 0 << false;
    QTest::newRow("palette255-j2k") << "palette255" << 2 << 2 << false << false << 0 << false;
    QTest::newRow("burst-one-address") << "" << 1 << 50 << false << false << 0 << false;
    QTest::newRow("burst-many-addresses") << "" << 8 << 25 << false << false << 0 << false;
    QTest::newRow("silent-crowd") << "" << 1 << 6 << false << false << 8 << false;
    QTest::newRow("trickle-crowd") << "" << 1 << 6 << false << false << 10 << true;
}

void TestHostilePictures::windowStaysResponsive()
{
    QFETCH(QString, picture);
    QFETCH(int, addresses);
    QFETCH(int, each);
    QFETCH(bool, respond);
    QFETCH(bool, slowList);
    QFETCH(int, silentAddresses);
    QFETCH(bool, trickling);

    SlowDirectory directory(2000);
    std::unique_ptr<FormFixture> fx = slowList ? std::make_unique<FormFixture>(DirectoryAt(directory.Port()))
                                               : std::make_unique<FormFixture>();
    QVERIFY(fx->Started());
    TSSTVForm *f = fx->Form();
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    if (respond) {
        SetupDlg->AutoTX->setChecked(true);
        SetupDlg->AutoTXPage->setCurrentIndex(0);
        // The answers go nowhere (a port nobody listens on): the senders'
        // neighbour addresses may be another test's listeners.
        qputenv("TELVORIA_TEST_SEND_PORT_LARGE", "1");
        qputenv("TELVORIA_TEST_SEND_PORT_SMALL", "1");
    }
    if (slowList) {
        QTest::mouseClick(f->ConnectButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([f] { return !f->ConnectButton->isEnabled() && !f->DirectoryBusy; }, 10000));
    }
    // Silent connections are reset sooner than an operator's 10 s, so the
    // test stays short; the places stay as many as the program has.
    ReceiverLimits limits;
    limits.FirstByteMs = 3000;
    // Tricklers are never idle long enough to be pushed out; they make way
    // once judged too slow, and the whole-picture limit ends the rest
    // (both shortened from an operator's 5 s and 2 minutes).
    if (trickling) {
        limits.SlowAfterMs = 1000;
        limits.WholePictureMs = 3000;
    }
    f->SetReceiveLimits(limits);

    const bool marked = picture.isEmpty();
    const bool palette = picture.startsWith("palette");
    const QByteArray fixture =
        marked    ? QByteArray()
        : palette ? hostile::PaletteJp2(hostile::EmptyCodeStream({.W = 4096, .H = 4096, .Levels = 0}), 4096, 4096,
                                        picture.mid(7).toInt(), 256, [](int i, int c) { return (i + 60 * c) & 0xFF; })
                  : hostile::Picture(picture.toLatin1().constData());
    QVERIFY(marked || !fixture.isEmpty());
    const bool largePort = !picture.endsWith(".jpg.qz");

    // Silent crowd: more connections, from more addresses, than places.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int a = 0; a < silentAddresses; ++a)
        for (int i = 0; i < 8; ++i) {
            silent.emplace_back(new QTcpSocket);
            silent.back()->bind(QHostAddress(NeighbourAddress(10 + a)));
            silent.back()->connectToHost(QHostAddress(TestListenAddress()), kLargePort);
        }
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&silent] {
        for (auto &s : silent)
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write("\xFF", 1);
    });
    if (trickling)
        trickle.start(300);
    if (silentAddresses)
        QTRY_VERIFY_WITH_TIMEOUT(f->PictureReceiver->SendingConnections() >= f->PictureReceiver->Limits().MaxSending ||
                                     f->PictureReceiver->OpenConnections() >= 8 * silentAddresses,
                                 10000);

    const int total = addresses * each;
    // Encoded before the clock starts, so the senders cost the window no CPU.
    constexpr int kDistinct = 12;
    QList<QByteArray> markedLarge, markedSmall;
    for (int id = 0; marked && id < kDistinct; ++id) {
        markedLarge << EncodedMarked(id, PictureKind::Large);
        markedSmall << EncodedMarked(id, PictureKind::Small);
    }
    std::atomic<int> taken{0}, finished{0};
    const qint64 peakBefore = PeakKiB();
    auto meter = std::make_unique<StallMeter>();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> senders;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < each; ++i)
            senders.emplace_back([&, a, i] {
                const int id = a * each + i;
                const PictureKind kind = marked ? (id % 2 ? PictureKind::Small : PictureKind::Large)
                                                : (largePort ? PictureKind::Large : PictureKind::Small);
                const QByteArray bytes =
                    !marked ? fixture : (kind == PictureKind::Large ? markedLarge : markedSmall)[id % kDistinct];
                taken += SendBlocking(NeighbourAddress(1 + a), PortOf(kind), bytes);
                ++finished;
            });
    // Every picture ends, and every trickler is let go: once placed, judged
    // too slow; while waiting, pushed out unread (which ends no reception of
    // its own, so the receptions are not counted for them). The bound stays
    // under the test function's own limit, so a failure says what is left.
    const auto silentLeft = [&silent] {
        return int(std::count_if(silent.begin(), silent.end(),
                                 [](const auto &s) { return s->state() != QAbstractSocket::UnconnectedState; }));
    };
    const bool allEnded = QTest::qWaitFor(
        [&] {
            return f->ReceptionsEnded >= total && finished == total &&
                   (!trickling || (silentLeft() == 0 && f->PictureReceiver->OpenConnections() == 0));
        },
        150000);
    QVERIFY2(allEnded, qPrintable(QString("%1 of %2 pictures ended, %3 of them taken, %4 dropped, %5 tricklers still "
                                          "connected, %6 open")
                                      .arg(f->ReceptionsEnded).arg(total).arg(taken.load())
                                      .arg(f->PictureReceiver->DroppedCount()).arg(silentLeft())
                                      .arg(f->PictureReceiver->OpenConnections())));
    trickle.stop();
    for (auto &t : senders)
        t.join();
    QVERIFY(QTest::qWaitFor([&] { return !f->FilingReception && f->PictureReceiver->Queued() == 0 && f->DecodeAhead->Held() == 0; }, 20000));
    const qint64 stall = meter->LongestMs();
    meter.reset();
    const qint64 peak = PeakKiB();
    qInfo("%s: %d pictures in %lld ms, longest stall %lld ms, peak memory %lld MiB, %d taken, %d dropped, "
          "%d list requests",
          QTest::currentDataTag(), total, clock.elapsed(), stall, peak / 1024, taken.load(),
          f->PictureReceiver->DroppedCount(), directory.Requests);

    // Every sender saw its picture taken, and every picture was filed and
    // saved once under its own number.
    QCOMPARE(taken.load(), total);
    // The many-scans and palette pictures are refused: they fail, and
    // nothing is saved.
    const int saves = picture == "many8192.jpg.qz" || palette ? 0 : total;
    QCOMPARE(f->SaveCounter, saves + 1);
    QCOMPARE(int(QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")).size()), saves);
    if (marked) {
        // Each saved picture is one that was sent, whole.
        QMap<int, int> ids;
        for (const QString &name : QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")))
            ++ids[ReadMarker(QImage(QDir(folder).filePath(name)))];
        QVERIFY(!ids.contains(-1));
        QCOMPARE(ids.size(), std::min(total, kDistinct));
    }
    if (respond) {
        qunsetenv("TELVORIA_TEST_SEND_PORT_LARGE");
        qunsetenv("TELVORIA_TEST_SEND_PORT_SMALL");
    }
    if (slowList) // one refresh serves every reception that waited for it
        QVERIFY2(directory.Requests <= 1 + total / 2, qPrintable(QString::number(directory.Requests)));
    // Decoding a huge picture on the window's thread held it for seconds; a
    // loaded machine's scheduling alone stays well under this.
    QVERIFY2(stall < 3 * StallLimitMs(), qPrintable(QString("longest stall %1 ms").arg(stall)));
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 kPeakMiB = 2048; // shadow memory and quarantine on top
#else
    constexpr qint64 kPeakMiB = 600; // one 8000 by 8000 decode alone took 1 GB
#endif
    QVERIFY2(peak < kPeakMiB * 1024, qPrintable(QString("peak memory %1 MiB").arg(peak / 1024)));
    // A palette's planes are refused before they are taken: one decoded
    // within the bound costs at most a few times 64 MB, the 4-channel one
    // unbounded took 386 MB.
    if (palette)
        QVERIFY2(peak - peakBefore < 200 * 1024,
                 qPrintable(QString("peak memory rose by %1 MiB").arg((peak - peakBefore) / 1024)));
}

QTEST_MAIN(TestHostilePictures)
#include "test_hostile_pictures.moc"
