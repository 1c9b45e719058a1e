// The receiving listeners over real loopback connections: every connection
// is its own picture, decoded by its listener's decoder, and no peer gets
// past the limits.
#include "codectestpictures.h"
#include "exchange/blocklist.h"
#include "exchange/receiver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace exchange;

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// A sender that connects and writes its bytes in the given pieces.
std::unique_ptr<QTcpSocket> Connect(quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(kLoopback, port);
    if (!s->waitForConnected(5000))
        qWarning() << "no connection" << s->errorString();
    return s;
}

void WriteAll(QTcpSocket &s, const QByteArray &bytes)
{
    s.write(bytes);
    while (s.bytesToWrite() > 0 && s.state() == QAbstractSocket::ConnectedState)
        QTest::qWait(5);
}

struct Pictures {
    QImage Photo = codectest::PhotoLike(512, 384, 21);
    QByteArray J2k = EncodeJ2K(Photo);
    QByteArray Jpeg = EncodeJpeg(StretchNearest(Photo, 320, 256));
};
const Pictures &P()
{
    static const Pictures p;
    return p;
}

// The receiver keeps the bytes; the window decodes them when it files them.
Decoded DecodeOf(const Reception &r)
{
    return r.Kind == PictureKind::Large ? DecodeJ2K(r.Bytes) : DecodeJpeg(r.Bytes);
}

// A sender from its own loopback address (the per-address limits count it
// apart from 127.0.0.1).
std::unique_ptr<QTcpSocket> ConnectFrom(const QString &from, quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->bind(QHostAddress(from), 0);
    s->connectToHost(kLoopback, port);
    if (!s->waitForConnected(5000))
        qWarning() << "no connection" << s->errorString();
    return s;
}

} // namespace

class TestReceiver : public QObject {
    Q_OBJECT
private slots:
    void eachConnectionIsOnePicture_data();
    void eachConnectionIsOnePicture();
    void overlappingConnectionsStaySeparate();
    void oversizedConnectionIsDropped();
    void silentConnectionIsDropped();
    void peerGroups();
    void ipv6PeersAreReceived();
    void blockedPeersAreResetUnread_data();
    void blockedPeersAreResetUnread();
    void burstFromOneAddressIsAllKept();
    void filingQueueStaysBounded_data();
    void filingQueueStaysBounded();
    void idlePlacesGoToNewAddresses();
    void tricklersMakeWayForNewcomers();
    void silentHoardCannotKeepOthersOut_data();
    void silentHoardCannotKeepOthersOut();
    void waitingConnectionsMustSendTheirFirstByte();
    void acceptingResumesAfterRunningOutOfDescriptors();
    void fullReceiverLeavesTheRestToTheSystem();
    void timeLimitsEndIdleAndTricklingConnections();
};

void TestReceiver::eachConnectionIsOnePicture_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("code stream on its port") << true << P().J2k << 1 << true;
    QTest::newRow("JPEG on its port") << false << P().Jpeg << 1 << true;
    QTest::newRow("code stream in pieces") << true << P().J2k << 7 << true;
    QTest::newRow("picture written twice") << false << P().Jpeg + P().Jpeg << 1 << true;
    QTest::newRow("JPEG on the code stream port") << true << P().Jpeg << 1 << false;
    QTest::newRow("code stream on the JPEG port") << false << P().J2k << 1 << false;
    QTest::newRow("cut-off code stream") << true << P().J2k.left(P().J2k.size() / 2) << 1 << false;
    QTest::newRow("empty connection") << false << QByteArray() << 0 << false;
}

void TestReceiver::eachConnectionIsOnePicture()
{
    QFETCH(bool, large);
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieces);
    QFETCH(bool, decodes);
    TPictureReceiver rx;
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy started(&rx, &TPictureReceiver::Started);
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    const PictureKind kind = large ? PictureKind::Large : PictureKind::Small;

    auto s = Connect(rx.Port(kind));
    const qsizetype step = pieces > 0 ? (bytes.size() + pieces - 1) / pieces : 0;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        WriteAll(*s, bytes.mid(at, step));
        QTest::qWait(20);
    }
    s->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(started.at(0).at(2).value<PictureKind>(), kind);

    const auto r = finished.at(0).at(0).value<Reception>();
    QCOMPARE(r.Id, started.at(0).at(0).toInt());
    QCOMPARE(r.Peer, QStringLiteral("127.0.0.1"));
    QCOMPARE(r.Kind, kind);
    QCOMPARE(r.Size, bytes.size());
    QVERIFY(!r.Dropped);
    QCOMPARE(r.Bytes, bytes);
    const Decoded d = DecodeOf(r);
    QCOMPARE(bool(d), decodes);
    if (decodes)
        QCOMPARE(d.Picture->size(), large ? QSize(512, 384) : QSize(320, 256));
    else
        QVERIFY(!d.Error.isEmpty());
    QCOMPARE(rx.OpenConnections(), 0);
}

void TestReceiver::overlappingConnectionsStaySeparate()
{
    // Two senders at once, on both ports, their bytes interleaved and
    // closed in the other order: each connection decodes its own picture.
    TPictureReceiver rx;
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    auto a = Connect(rx.Port(PictureKind::Large));
    auto b = Connect(rx.Port(PictureKind::Small));
    auto c = Connect(rx.Port(PictureKind::Large));
    const QByteArray &j2k = P().J2k, &jpeg = P().Jpeg;
    const QByteArray other = EncodeJ2K(codectest::PhotoLike(512, 384, 22));
    for (int i = 0; i < 4; ++i) {
        WriteAll(*a, j2k.mid(i * j2k.size() / 4, (i + 1) * j2k.size() / 4 - i * j2k.size() / 4));
        WriteAll(*b, jpeg.mid(i * jpeg.size() / 4, (i + 1) * jpeg.size() / 4 - i * jpeg.size() / 4));
        WriteAll(*c, other.mid(i * other.size() / 4, (i + 1) * other.size() / 4 - i * other.size() / 4));
        QTest::qWait(20);
    }
    QTRY_COMPARE(rx.OpenConnections(), 3);
    c->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    b->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    a->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
    const QByteArray expected[3] = {other, jpeg, j2k};
    for (int i = 0; i < 3; ++i) {
        const auto r = finished.at(i).at(0).value<Reception>();
        QCOMPARE(r.Bytes, expected[i]);
    }
}

void TestReceiver::oversizedConnectionIsDropped()
{
    ReceiverLimits limits;
    limits.MaxBytes = P().J2k.size() - 1;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    auto s = Connect(rx.Port(PictureKind::Large));
    s->write(P().J2k);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const auto r = finished.at(0).at(0).value<Reception>();
    QVERIFY(r.Dropped);
    QVERIFY(r.Bytes.isEmpty());
    QVERIFY(r.Size <= limits.MaxBytes);
    // The sender's connection is closed on it.
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), QAbstractSocket::UnconnectedState, 5000);

    // Exactly at the limit is still a picture.
    limits.MaxBytes = P().J2k.size();
    TPictureReceiver exact(limits);
    QVERIFY(exact.Listen(kLoopback, 0, 0));
    QSignalSpy done(&exact, &TPictureReceiver::Finished);
    auto t = Connect(exact.Port(PictureKind::Large));
    WriteAll(*t, P().J2k);
    t->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QVERIFY(DecodeOf(done.at(0).at(0).value<Reception>()));
}

void TestReceiver::silentConnectionIsDropped()
{
    ReceiverLimits limits;
    limits.SilenceMs = 300;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    // A sender that keeps trickling is not silent...
    auto busy = Connect(rx.Port(PictureKind::Small));
    for (int i = 0; i < 6; ++i) {
        WriteAll(*busy, P().Jpeg.mid(i * 100, 100));
        QTest::qWait(150);
    }
    QCOMPARE(finished.count(), 0);
    // ...one that stops is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    const auto r = finished.at(0).at(0).value<Reception>();
    QVERIFY(r.Dropped);
    QCOMPARE(r.Size, 600);
    QTRY_COMPARE_WITH_TIMEOUT(busy->state(), QAbstractSocket::UnconnectedState, 5000);
}

void TestReceiver::peerGroups()
{
    // IPv4 addresses count one by one (mapped or not); IPv6 by /64 network.
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
    };
    for (const auto &c : cases)
        QVERIFY2((PeerGroup(QHostAddress(c.a)) == PeerGroup(QHostAddress(c.b))) == c.same, c.a);
    QCOMPARE(PeerText(QHostAddress("::ffff:192.0.2.1")), QStringLiteral("192.0.2.1"));
    QCOMPARE(PeerText(QHostAddress("2001:db8::1")), QStringLiteral("2001:db8::1"));
}

void TestReceiver::ipv6PeersAreReceived()
{
    // A dual-stack listener, as the program's: IPv6 peers by their IPv6
    // address, IPv4 peers dotted.
    TPictureReceiver rx;
    if (!rx.Listen(QHostAddress::Any, 0, 0))
        QSKIP("no dual-stack listener here");
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    for (const char *from : {"::1", "127.0.0.1"}) {
        QTcpSocket s;
        s.connectToHost(QHostAddress(from), rx.Port(PictureKind::Large));
        if (!s.waitForConnected(5000)) {
            if (QByteArray(from) == "::1")
                QSKIP("no IPv6 loopback here");
            QFAIL("no IPv4 connection");
        }
        WriteAll(s, P().J2k);
        s.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        const auto r = finished.takeFirst().at(0).value<Reception>();
        QCOMPARE(r.Peer, QString::fromLatin1(from));
        QCOMPARE(r.Bytes, P().J2k);
    }
}

void TestReceiver::blockedPeersAreResetUnread_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("blockedBy"); // empty: the picture is taken
    // On a dual-stack listener IPv4 peers come as IPv4-mapped addresses:
    // they are matched as the IPv4 address, never by an IPv6 network.
    QTest::newRow("listed IPv4") << "127.0.0.2" << "127.0.0.1" << "127.0.0.2";
    QTest::newRow("IPv4 beside a listed one") << "127.0.0.3" << "127.0.0.1" << "";
    QTest::newRow("IPv6 in a listed /64") << "::1" << "::1" << "::/64";
    QTest::newRow("IPv4 is in no IPv6 network") << "127.0.0.1" << "127.0.0.1" << "";
}

void TestReceiver::blockedPeersAreResetUnread()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, blockedBy);
    TBlockList blocks;
    QCOMPARE(blocks.Set({}, {"127.0.0.2", "::/64"}), QStringList());
    TPictureReceiver rx;
    rx.SetRefusal([&blocks](const QHostAddress &peer) { return blocks.BlockedBy(peer); });
    if (!rx.Listen(QHostAddress::Any, 0, 0))
        QSKIP("no dual-stack listener here");
    QSignalSpy refused(&rx, &TPictureReceiver::Refused);
    QSignalSpy started(&rx, &TPictureReceiver::Started);
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    QTcpSocket s;
    s.bind(QHostAddress(from), 0);
    s.connectToHost(QHostAddress(to), rx.Port(PictureKind::Large));
    if (!s.waitForConnected(5000))
        QSKIP("no such loopback address here");
    s.write(P().J2k);
    if (blockedBy.isEmpty()) {
        s.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.at(0).at(0).value<Reception>().Bytes, P().J2k);
        QCOMPARE(refused.count(), 0);
        return;
    }
    // Reset: the sender is cut off before it could finish, and nothing of
    // the connection reaches the queue.
    QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), from);
    QCOMPARE(refused.at(0).at(1).toString(), blockedBy);
    QCOMPARE(rx.RefusedCount(), 1);
    QTest::qWait(100);
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(rx.Queued(), 0);
    QCOMPARE(rx.OpenConnections(), 0);
    QCOMPARE(rx.DroppedCount(), 0);
}

void TestReceiver::burstFromOneAddressIsAllKept()
{
    // Far more connections at once than one address may have read at a
    // time: the others wait, accepted and unread, and every picture arrives.
    ReceiverLimits limits;
    limits.MaxSending = 4;
    limits.MaxPerPeer = 2;
    limits.MaxOpen = 12;
    limits.MaxQueued = 8;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    constexpr int kBurst = 40;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < kBurst; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(kLoopback, rx.Port(PictureKind::Small));
        s->write(P().Jpeg);
        s->disconnectFromHost();
        senders.push_back(std::move(s));
    }
    // The window's side: takes pictures as it files them.
    int taken = 0, wrong = 0, overPlaces = 0;
    QVERIFY(QTest::qWaitFor([&] {
        while (auto r = rx.Take()) {
            wrong += r->Dropped || r->Bytes != P().Jpeg;
            ++taken;
        }
        overPlaces += rx.SendingConnections() > limits.MaxSending || rx.Queued() > limits.MaxQueued;
        return taken == kBurst;
    }, 30000));
    QCOMPARE(taken, kBurst);
    QCOMPARE(wrong, 0);
    QCOMPARE(overPlaces, 0);
    QCOMPARE(dropped.count(), 0);
}

void TestReceiver::filingQueueStaysBounded_data()
{
    QTest::addColumn<int>("maxQueued");
    QTest::addColumn<qint64>("maxQueuedBytes");
    const qint64 size = P().Jpeg.size();
    QTest::newRow("in pictures") << 2 << qint64(32 * 1024 * 1024);
    QTest::newRow("in bytes") << 128 << size;
}

void TestReceiver::filingQueueStaysBounded()
{
    // Complete pictures arrive faster than the window files them: the
    // queue stays within its bounds, the rest wait unread, and none is lost.
    QFETCH(int, maxQueued);
    QFETCH(qint64, maxQueuedBytes);
    ReceiverLimits limits;
    limits.MaxSending = 4;
    limits.MaxPerPeer = 4;
    limits.MaxBytes = P().Jpeg.size();
    limits.MaxQueued = maxQueued;
    limits.MaxQueuedBytes = maxQueuedBytes;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    int mostQueued = 0;
    qint64 mostBytes = 0;
    const auto note = [&] {
        mostQueued = std::max(mostQueued, rx.Queued());
        mostBytes = std::max(mostBytes, rx.QueuedBytes());
    };
    connect(&rx, &TPictureReceiver::Finished, &rx, note);
    constexpr int kPictures = 12;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < kPictures; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(kLoopback, rx.Port(PictureKind::Small));
        s->write(P().Jpeg);
        s->disconnectFromHost();
        senders.push_back(std::move(s));
    }
    // Everything accepted, and nothing more being read.
    QTRY_VERIFY_WITH_TIMEOUT(rx.Queued() > 0 && rx.Queued() + rx.OpenConnections() == kPictures &&
                                 rx.SendingConnections() == 0,
                             10000);
    QVERIFY(rx.OpenConnections() > 0);
    // The window files them one by one.
    int taken = 0, wrong = 0;
    QVERIFY(QTest::qWaitFor([&] {
        if (auto r = rx.Take()) {
            wrong += r->Dropped || r->Bytes != P().Jpeg;
            ++taken;
        }
        return taken == kPictures;
    }, 30000));
    QCOMPARE(wrong, 0);
    QCOMPARE(rx.DroppedCount(), 0);
    QVERIFY2(mostQueued <= maxQueued, qPrintable(QString::number(mostQueued)));
    QVERIFY2(mostBytes <= maxQueuedBytes + limits.MaxSending * limits.MaxBytes, qPrintable(QString::number(mostBytes)));
}

void TestReceiver::idlePlacesGoToNewAddresses()
{
    ReceiverLimits limits;
    limits.MaxSending = 2;
    limits.MaxPerPeer = 2;
    limits.MinIdleToTakeOverMs = 100;
    limits.FirstByteMs = 60000;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    // Two silent connections hold every place...
    auto a = ConnectFrom("127.0.0.1", rx.Port(PictureKind::Large));
    auto b = ConnectFrom("127.0.0.1", rx.Port(PictureKind::Large));
    QTRY_COMPARE(rx.SendingConnections(), 2);
    // ...a third from the same address waits for one...
    auto c = ConnectFrom("127.0.0.1", rx.Port(PictureKind::Large));
    QTRY_COMPARE(rx.OpenConnections(), 3);
    QCOMPARE(rx.SendingConnections(), 2);
    QTest::qWait(150);
    // ...while a station from an address that holds none takes the place of
    // the longest idle, which is reset.
    auto good = ConnectFrom("127.0.0.9", rx.Port(PictureKind::Large));
    WriteAll(*good, P().J2k);
    good->disconnectFromHost();
    std::optional<Reception> r;
    QVERIFY(QTest::qWaitFor([&] { return bool(r = rx.Take()); }, 10000));
    QCOMPARE(r->Peer, QStringLiteral("127.0.0.9"));
    QCOMPARE(r->Bytes, P().J2k);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(a->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(a->error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(b->state(), QAbstractSocket::ConnectedState);
    // The waiting one got the place the picture left.
    QTRY_COMPARE(rx.SendingConnections(), 2);
    QCOMPARE(rx.OpenConnections(), 2);
    Q_UNUSED(c);
}

void TestReceiver::tricklersMakeWayForNewcomers()
{
    // Two connections hold every place with a byte every 100 ms: never idle
    // for a second, far too slow to bring a picture. A station from another
    // address gets a place as soon as they have been judged, not when their
    // whole-picture limit ends.
    ReceiverLimits limits;
    limits.MaxSending = 2;
    limits.MaxPerPeer = 2;
    limits.SlowAfterMs = 500;
    limits.FirstByteMs = limits.SilenceMs = limits.WholePictureMs = 60000;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    std::vector<std::unique_ptr<QTcpSocket>> tricklers;
    for (int i = 0; i < 3; ++i)
        tricklers.push_back(ConnectFrom("127.0.0.1", rx.Port(PictureKind::Large)));
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &rx, [&] {
        for (auto &t : tricklers)
            if (t->state() == QAbstractSocket::ConnectedState)
                t->write("\xFF", 1);
    });
    trickle.start(100);
    QTRY_COMPARE(rx.SendingConnections(), 2);
    auto good = ConnectFrom("127.0.0.9", rx.Port(PictureKind::Large));
    WriteAll(*good, P().J2k);
    good->disconnectFromHost();
    // The trickler that made way ends in a dropped reception of its own.
    std::optional<Reception> r;
    QVERIFY(QTest::qWaitFor([&] {
        while ((r = rx.Take()))
            if (!r->Dropped)
                return true;
        return false;
    }, 5000));
    QCOMPARE(r->Peer, QStringLiteral("127.0.0.9"));
    QCOMPARE(r->Bytes, P().J2k);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(1).toString(), QStringLiteral("made way for another station"));
}

void TestReceiver::silentHoardCannotKeepOthersOut_data()
{
    QTest::addColumn<bool>("aByteEach");
    QTest::newRow("silent") << false;
    QTest::newRow("a byte each, never finished") << true;
}

void TestReceiver::silentHoardCannotKeepOthersOut()
{
    // One address opens more connections than may be open at all, silent
    // or with a byte each; another station's picture still gets through
    // long before any silence limit would free a place.
    QFETCH(bool, aByteEach);
    ReceiverLimits limits;
    limits.MaxSending = 4;
    limits.MaxPerPeer = 2;
    limits.MaxOpen = 16;
    limits.MinIdleToTakeOverMs = 100;
    limits.FirstByteMs = 60000;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    int mostOpen = 0;
    connect(&rx, &TPictureReceiver::Started, &rx, [&] { mostOpen = std::max(mostOpen, rx.OpenConnections()); });
    std::vector<std::unique_ptr<QTcpSocket>> hoard;
    for (int i = 0; i < limits.MaxOpen + 8; ++i) {
        hoard.push_back(ConnectFrom("127.0.0.1", rx.Port(i % 2 ? PictureKind::Small : PictureKind::Large)));
        if (aByteEach)
            WriteAll(*hoard.back(), "\xFF");
    }
    auto good = ConnectFrom("127.0.0.9", rx.Port(PictureKind::Large));
    WriteAll(*good, P().J2k);
    good->disconnectFromHost();
    std::optional<Reception> r;
    QVERIFY(QTest::qWaitFor([&] { return bool(r = rx.Take()); }, 20000));
    QCOMPARE(r->Peer, QStringLiteral("127.0.0.9"));
    QCOMPARE(r->Bytes, P().J2k);
    QVERIFY(!dropped.isEmpty());
    for (const auto &d : dropped)
        QCOMPARE(d.at(0).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(rx.OpenConnections() <= limits.MaxOpen);
    QVERIFY(mostOpen <= limits.MaxOpen);
}

void TestReceiver::waitingConnectionsMustSendTheirFirstByte()
{
    // The only place is held by a slow sender. A silent connection waiting
    // behind it is reset by the first-byte limit from its accept; a complete
    // picture waiting behind it is kept, however long it waits.
    ReceiverLimits limits;
    limits.MaxSending = 1;
    limits.FirstByteMs = 300;
    limits.SilenceMs = 60000;
    limits.WholePictureMs = 60000;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    const QByteArray &jpeg = P().Jpeg;
    auto slow = Connect(rx.Port(PictureKind::Small));
    WriteAll(*slow, jpeg.left(10));
    QTRY_COMPARE(rx.SendingConnections(), 1);
    auto silent = Connect(rx.Port(PictureKind::Small));
    auto complete = Connect(rx.Port(PictureKind::Small));
    WriteAll(*complete, jpeg);
    complete->disconnectFromHost();
    QTRY_COMPARE(rx.OpenConnections(), 3);
    qsizetype at = 10;
    for (int i = 0; i < 100 && dropped.isEmpty(); ++i, ++at) {
        WriteAll(*slow, jpeg.mid(at, 1));
        QTest::qWait(50);
    }
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(1).toString(), QStringLiteral("sender sent nothing"));
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(rx.OpenConnections(), 2);
    WriteAll(*slow, jpeg.mid(at));
    slow->disconnectFromHost();
    int taken = 0, wrong = 0;
    QVERIFY(QTest::qWaitFor([&] {
        while (auto r = rx.Take()) {
            wrong += r->Dropped || r->Bytes != jpeg;
            ++taken;
        }
        return taken == 2;
    }, 10000));
    QCOMPARE(wrong, 0);
    QCOMPARE(dropped.count(), 1);
}

void TestReceiver::acceptingResumesAfterRunningOutOfDescriptors()
{
    // Connections arrive while the program has no descriptor left: the
    // accept fails, and once descriptors are free again they are received.
    TPictureReceiver rx;
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    constexpr int kSenders = 3;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < kSenders; ++i) {
        // Blocking calls: the receiver's side does not run meanwhile.
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(kLoopback, rx.Port(PictureKind::Small));
        QVERIFY(s->waitForConnected(5000));
        s->write(P().Jpeg);
        while (s->bytesToWrite() > 0)
            QVERIFY(s->waitForBytesWritten(5000));
        s->disconnectFromHost();
        senders.push_back(std::move(s));
    }
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // The lowest free descriptor becomes the limit: none can be opened.
    const int lowest = ::dup(0);
    QVERIFY(lowest >= 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &none) == 0);
    QSignalSpy refused(&rx, &TPictureReceiver::Finished);
    QTest::qWait(300);
    const bool acceptFailed = ::dup(0) < 0 && refused.isEmpty();
    QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
    QVERIFY(acceptFailed);
    int taken = 0, wrong = 0;
    QVERIFY(QTest::qWaitFor([&] {
        while (auto r = rx.Take()) {
            wrong += r->Dropped || r->Bytes != P().Jpeg;
            ++taken;
        }
        return taken == kSenders;
    }, 10000));
    QCOMPARE(wrong, 0);
}

void TestReceiver::fullReceiverLeavesTheRestToTheSystem()
{
    // Thirty pictures queue at the system while the receiver has room for
    // two: the program takes only a few more descriptors than it admits,
    // and every picture still arrives.
    ReceiverLimits limits;
    limits.MaxOpen = 2;
    limits.MaxSending = 1;
    TPictureReceiver rx(limits);
    TListener small, large;
    rx.Attach(&small, &large);
    QVERIFY(small.listen(kLoopback, 0) && large.listen(kLoopback, 0));
    constexpr int kSenders = 30;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < kSenders; ++i) {
        // Blocking calls: the receiver's side does not run meanwhile.
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(kLoopback, small.serverPort());
        QVERIFY(s->waitForConnected(5000));
        s->write(P().Jpeg);
        while (s->bytesToWrite() > 0)
            QVERIFY(s->waitForBytesWritten(5000));
        s->disconnectFromHost();
        senders.push_back(std::move(s));
    }
    // Counted at every connection the listener takes from the system.
    int mostHeld = 0, taken = 0, wrong = 0;
    connect(&small, &QTcpServer::newConnection, &rx, [&] { mostHeld = std::max(mostHeld, small.Held()); });
    QVERIFY(QTest::qWaitFor([&] {
        while (auto r = rx.Take()) {
            wrong += r->Dropped || r->Bytes != P().Jpeg;
            ++taken;
        }
        return taken == kSenders;
    }, 30000));
    QCOMPARE(wrong, 0);
    QVERIFY2(mostHeld <= TListener::MaxHeld, qPrintable(QString::number(mostHeld)));
}

void TestReceiver::timeLimitsEndIdleAndTricklingConnections()
{
    ReceiverLimits limits;
    limits.FirstByteMs = 200;
    limits.SilenceMs = 5000;
    limits.WholePictureMs = 800;
    TPictureReceiver rx(limits);
    QVERIFY(rx.Listen(kLoopback, 0, 0));
    QSignalSpy dropped(&rx, &TPictureReceiver::Dropped);
    QSignalSpy finished(&rx, &TPictureReceiver::Finished);
    // Nothing at all: reset and counted, but no picture to file.
    auto silent = Connect(rx.Port(PictureKind::Small));
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 5000);
    QCOMPARE(dropped.at(0).at(1).toString(), QStringLiteral("sender sent nothing"));
    QCOMPARE(finished.count(), 0);
    // A byte now and then does not extend the whole-picture limit.
    auto trickle = Connect(rx.Port(PictureKind::Small));
    for (int i = 0; i < 12 && dropped.count() < 2; ++i) {
        WriteAll(*trickle, P().Jpeg.mid(i, 1));
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 2, 5000);
    QCOMPARE(dropped.at(1).at(1).toString(), QStringLiteral("sender did not finish its picture in time"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(finished.at(0).at(0).value<Reception>().Dropped);
    QCOMPARE(rx.DroppedCount(), 2);
}

QTEST_GUILESS_MAIN(TestReceiver)
#include "test_receiver.moc"
