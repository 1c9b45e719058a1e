// Sending through the real window to real loopback listeners: what each
// command sends, where, and what the operator sees.
#include "codectestpictures.h"
#include "formfixture.h"
#include "loopbacksink.h"

#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/receiver.h"
#include "exchange/transfercodec.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <random>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace exchange;

namespace {

// A port nobody listens on.
quint16 DeadPort()
{
    QTcpServer s;
    s.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return s.serverPort();
}

QColor TextColour(const QLineEdit *e)
{
    return e->palette().color(QPalette::Text);
}

enum class Command { Station, Typed, LastSender };

// The reason of the latest failed send, as the status bar shows it.
QString SendNotice(TSSTVForm *f)
{
    return f->StationStatus->Notices().Text(TStationStatus::Topic::Sending);
}

// A receiver whose listening socket takes connections into its queue and
// never reads them: with a tiny receive buffer its window stays shut.
class DeafReceiver {
public:
    explicit DeafReceiver(int receiveBuffer)
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(Fd, 4) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            qFatal("deaf receiver cannot listen");
        Port = ntohs(a.sin_port);
    }
    ~DeafReceiver() { ::close(Fd); }
    int Fd = -1;
    quint16 Port = 0;
};

// Noise: the largest JPEG a picture can make.
QImage Noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    std::mt19937 gen(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            img.scanLine(y)[x] = uchar(gen());
    return img;
}

} // namespace

Q_DECLARE_METATYPE(Command)

class TestSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void sendsOnePictureToItsPort_data();
    void sendsOnePictureToItsPort();
    void badTypedAddressShowsTheBox_data();
    void badTypedAddressShowsTheBox();
    void failuresStayFailed_data();
    void failuresStayFailed();
    void sentMeansDelivered();
    void receiverThatTakesNothingFails_data();
    void receiverThatTakesNothingFails();
    void answersReachIpv6Peers();
    void overlappingSendsEachGetAConnection();
    void windowGoesOnWhileThePictureIsEncoded();
    void leadingZerosAreDecimal();
    void automaticResponseKeepsAutoRespond();

private:
    void Press(Command command, const QString &destination);
    std::unique_ptr<FormFixture> Fx;
    std::unique_ptr<Sink> Small, Large;
};

// One program for all cases (starting it takes a while); every case gets
// fresh listeners and sets what it depends on.
void TestSend::initTestCase()
{
    Fx = std::make_unique<FormFixture>();
    QVERIFY(Fx->Started());
}

void TestSend::cleanupTestCase()
{
    Fx.reset();
}

void TestSend::init()
{
    Small = std::make_unique<Sink>();
    Large = std::make_unique<Sink>();
    qputenv("TELVORIA_TEST_SEND_PORT_SMALL", QByteArray::number(Small->Port()));
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(Large->Port()));
    TSSTVForm *f = Fx->Form();
    f->Image1 = codectest::PhotoLike(512, 384, 77);
    f->RadioButton1->setChecked(true);
    f->TXStatus->setText(QStringLiteral("Ready"));
}

void TestSend::cleanup()
{
    // Lets the last connections close before their listeners go.
    QTest::qWait(50);
    Small.reset();
    Large.reset();
}

void TestSend::Press(Command command, const QString &destination)
{
    TSSTVForm *f = Fx->Form();
    switch (command) {
    case Command::Station:
        f->IP_Address->setText(destination);
        f->SendTo->setEnabled(true);
        QTest::mouseClick(f->SendTo, Qt::LeftButton);
        break;
    case Command::Typed:
        f->IPAddress->setText(destination);
        QTest::mouseClick(f->SendToIP, Qt::LeftButton);
        break;
    case Command::LastSender:
        f->LastRxAddress = destination;
        f->SendToRX->setEnabled(true);
        QTest::mouseClick(f->SendToRX, Qt::LeftButton);
        break;
    }
}

void TestSend::sendsOnePictureToItsPort_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("large");
    QTest::newRow("typed, large") << Command::Typed << "127.0.0.1" << true;
    QTest::newRow("typed, small") << Command::Typed << "127.0.0.1" << false;
    QTest::newRow("typed, leading zeros") << Command::Typed << "127.000.000.001" << true;
    QTest::newRow("station by address") << Command::Station << "127.0.0.1" << false;
    QTest::newRow("station by name") << Command::Station << "localhost" << true;
    QTest::newRow("last sender") << Command::LastSender << "127.0.0.1" << false;
}

void TestSend::sendsOnePictureToItsPort()
{
    QFETCH(Command, command);
    QFETCH(QString, destination);
    QFETCH(bool, large);
    TSSTVForm *f = Fx->Form();
    (large ? f->RadioButton1 : f->RadioButton2)->setChecked(true);
    SetupDlg->AutoTX->setChecked(true);
    const QImage sent = f->Image1;

    Press(command, destination);
    Sink &to = large ? *Large : *Small;
    Sink &other = large ? *Small : *Large;
    QTRY_COMPARE_WITH_TIMEOUT(to.ClosedCount(), 1, 10000);
    QTRY_COMPARE(f->TXStatus->text(), QStringLiteral("Sent"));
    QCOMPARE(TextColour(f->TXStatus), QColor(Qt::blue));
    QTest::qWait(100);
    QCOMPARE(to.Count(), 1);
    QCOMPARE(other.Count(), 0);
    QVERIFY(!SetupDlg->AutoTX->isChecked());

    // Exactly the encoded picture, nothing before or after it.
    const QByteArray bytes = to.At(0).Bytes;
    QCOMPARE(bytes, f->TxStream);
    if (large) {
        QVERIFY(bytes.startsWith(QByteArray::fromHex("FF4FFF51")));
        QVERIFY(bytes.size() <= 29491);
    } else {
        QVERIFY(bytes.startsWith(QByteArray::fromHex("FFD8")));
    }
    QVERIFY(bytes.endsWith(QByteArray::fromHex("FFD9")));
    const Decoded d = DecodeForPort(large ? kLargePort : kSmallPort, bytes);
    QVERIFY2(d, qPrintable(d.Error));
    const QImage expected = large ? sent : StretchNearest(sent, 320, 256);
    QCOMPARE(d.Picture->size(), expected.size());
    QVERIFY(codectest::Psnr(expected, *d.Picture) > 30);
    if (!large)
        QCOMPARE(f->Image3, expected);
}

void TestSend::badTypedAddressShowsTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("initial prompt") << "Type in IP Address";
    QTest::newRow("two dots") << "1.2.3";
    QTest::newRow("four digits") << "1234.1.1.1";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("empty") << "";
}

void TestSend::badTypedAddressShowsTheBox()
{
    QFETCH(QString, text);
    TSSTVForm *f = Fx->Form();
    SetupDlg->AutoTX->setChecked(true);
    const QString before = f->TXStatus->text();
    ModalAnswerer answerer([](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    Press(Command::Typed, text);
    QCOMPARE(answerer.Count(), 1);
    QCOMPARE(answerer.Titles(), QStringList{"Invalid IP Address entered."});
    QCOMPARE(answerer.Texts(),
             QStringList{"Incorret IP format - should be: xxx.xxx.xxx.xxx (where xxx is 1 to 3 digits)"});
    QTest::qWait(200);
    QCOMPARE(Small->Count() + Large->Count(), 0);
    QCOMPARE(f->TXStatus->text(), before);
    QVERIFY(SetupDlg->AutoTX->isChecked());
}

void TestSend::failuresStayFailed_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason"); // in the status bar, after the address and port
    QTest::newRow("nobody listens") << Command::Typed << "127.0.0.1" << true << "connection refused";
    QTest::newRow("name that cannot be looked up")
        << Command::Station << "no..such..station" << false << "host not found";
    QTest::newRow("dotted but above 255") << Command::Typed << "999.999.999.999" << false << "not an address";
}

void TestSend::failuresStayFailed()
{
    QFETCH(Command, command);
    QFETCH(QString, destination);
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    TSSTVForm *f = Fx->Form();
    const quint16 port = refused ? DeadPort() : Large->Port();
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(port));
    Press(command, destination);
    QTRY_COMPARE_WITH_TIMEOUT(f->TXStatus->text(), QStringLiteral("Failed"), 10000);
    QCOMPARE(TextColour(f->TXStatus), QColor(Qt::red));
    QCOMPARE(SendNotice(f), QString("Send to %1:%2 failed: %3").arg(destination).arg(port).arg(reason));
    QCOMPARE(f->StationStatus->Notices().LevelOf(TStationStatus::Topic::Sending), TStationStatus::Level::Warning);
    // No later close of the failed connection writes "Sent" over it.
    QTest::qWait(300);
    QCOMPARE(f->TXStatus->text(), QStringLiteral("Failed"));

    // The next send goes to its own destination and succeeds.
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(Large->Port()));
    Press(Command::Typed, QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(Large->ClosedCount(), 1, 10000);
    QTRY_COMPARE(f->TXStatus->text(), QStringLiteral("Sent"));
    // The failure's reason is old news once a send succeeds.
    QCOMPARE(SendNotice(f), QString());
}

void TestSend::sentMeansDelivered()
{
    // A receiver that takes every byte and then resets the connection threw
    // the picture away: that is no "Sent". One that closes in turn has it.
    TSSTVForm *f = Fx->Form();
    for (const bool reset : {true, false}) {
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QByteArray got;
        connect(&receiver, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = receiver.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                got += s->readAll();
                // Every byte read, then thrown away.
                if (reset && got.size() >= f->TxStream.size())
                    ResetConnection(s);
            });
            // Qt closes in turn once the sender's end has arrived.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
        qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(receiver.serverPort()));
        Press(Command::Typed, QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(f->TXStatus->text(), QString(reset ? "Failed" : "Sent"), 10000);
        QCOMPARE(got, f->TxStream);
        QCOMPARE(SendNotice(f), reset ? QString("Send to 127.0.0.1:%1 failed: connection reset")
                                            .arg(receiver.serverPort())
                                      : QString());
    }
}

void TestSend::receiverThatTakesNothingFails_data()
{
    QTest::addColumn<int>("receiveBuffer"); // 0: the system's own
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("noise");        // noise: a small picture of some 70 KB
    QTest::addColumn<bool>("sent");
    QTest::newRow("shut window, wire picture") << 1 << true << false << false;
    QTest::newRow("shut window, largest small picture") << 1 << false << true << false;
    // Never read, but its system took every byte: the picture is there.
    QTest::newRow("open window, never read") << 0 << true << false << true;
}

// A receiver that never reads: "Sent" only when its system took every byte
// within the wait (shortened here from 30 s).
void TestSend::receiverThatTakesNothingFails()
{
    QFETCH(int, receiveBuffer);
    QFETCH(bool, large);
    QFETCH(bool, noise);
    QFETCH(bool, sent);
    TSSTVForm *f = Fx->Form();
    DeafReceiver deaf(receiveBuffer);
    qputenv(large ? "TELVORIA_TEST_SEND_PORT_LARGE" : "TELVORIA_TEST_SEND_PORT_SMALL", QByteArray::number(deaf.Port));
    qputenv("TELVORIA_TEST_SEND_WAIT_MS", "1500");
    (large ? f->RadioButton1 : f->RadioButton2)->setChecked(true);
    if (noise)
        f->Image1 = Noise(512, 384);
    Press(Command::Typed, QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(f->TXStatus->text() != QLatin1String("Sending"), 15000);
    qunsetenv("TELVORIA_TEST_SEND_WAIT_MS");
    if (noise)
        QVERIFY2(f->TxStream.size() > 65536, qPrintable(QString::number(f->TxStream.size())));
    QCOMPARE(f->TXStatus->text(), QString(sent ? "Sent" : "Failed"));
    if (sent) {
        QCOMPARE(SendNotice(f), QString());
    } else {
        const QString prefix = QString("Send to 127.0.0.1:%1 failed: timed out").arg(deaf.Port);
        QVERIFY2(SendNotice(f).startsWith(prefix), qPrintable(SendNotice(f)));
    }
}

void TestSend::answersReachIpv6Peers()
{
    // A peer that came over IPv6 is known by its IPv6 address; the answer
    // and "Send To Last Received" reach it there.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    probe.close();
    Sink v6(QStringLiteral("::1"));
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(v6.Port()));
    Press(Command::LastSender, QStringLiteral("::1"));
    QTRY_COMPARE_WITH_TIMEOUT(v6.ClosedCount(), 1, 10000);
    QCOMPARE(v6.At(0).Bytes, Fx->Form()->TxStream);
    QTRY_COMPARE(Fx->Form()->TXStatus->text(), QStringLiteral("Sent"));
}

void TestSend::overlappingSendsEachGetAConnection()
{
    // Three sends started back to back, the later ones while the first is
    // still being encoded: each takes the picture and mode of its own
    // moment, and goes out whole on its own connection.
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "150");
    TSSTVForm *f = Fx->Form();
    f->SetSendDestination(QStringLiteral("127.0.0.1"), true);
    f->RadioButton1->setChecked(true);
    f->SendPicture();
    const QByteArray first = EncodeJ2K(f->Image1);
    f->Image1 = codectest::PhotoLike(512, 384, 78);
    f->SendPicture();
    const QByteArray second = EncodeJ2K(f->Image1);
    f->RadioButton2->setChecked(true);
    f->SendPicture();
    f->Image1 = codectest::PhotoLike(512, 384, 79); // after the command: not sent
    qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
    QTRY_COMPARE_WITH_TIMEOUT(Large->ClosedCount(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Small->ClosedCount(), 1, 10000);
    QTRY_COMPARE(f->TXStatus->text(), QStringLiteral("Sent"));
    QTest::qWait(100);
    QCOMPARE(Large->Count(), 2);
    QCOMPARE(Small->Count(), 1);
    const QSet<QByteArray> got{Large->At(0).Bytes, Large->At(1).Bytes};
    QCOMPARE(got, (QSet<QByteArray>{first, second}));
    // The last send's picture is the one kept.
    QCOMPARE(Small->At(0).Bytes, f->TxStream);
    const Decoded small = DecodeJpeg(f->TxStream);
    QVERIFY(small);
    const auto stretched = [](int seed) { return StretchNearest(codectest::PhotoLike(512, 384, seed), 320, 256); };
    QVERIFY(codectest::Psnr(stretched(78), *small.Picture) > codectest::Psnr(stretched(79), *small.Picture) + 3);
}

void TestSend::windowGoesOnWhileThePictureIsEncoded()
{
    // The encoding is held up on its worker; meanwhile the window's own
    // timers keep running, "Sending" stays in view, and nothing has gone
    // out yet. Then the one connection, and "Sent".
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "400");
    TSSTVForm *f = Fx->Form();
    f->TxStream.clear();
    QStringList shown;
    const QMetaObject::Connection watch =
        connect(f->TXStatus, &QLineEdit::textChanged, this, [&shown](const QString &text) { shown << text; });
    int ticksBeforeReady = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (f->TxStream.isEmpty() && Large->Count() == 0 && f->TXStatus->text() == QLatin1String("Sending"))
            ++ticksBeforeReady;
    });
    tick.start(10);
    Press(Command::Typed, QStringLiteral("127.0.0.1"));
    qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
    QCOMPARE(f->TXStatus->text(), QStringLiteral("Sending"));
    QTRY_COMPARE_WITH_TIMEOUT(Large->ClosedCount(), 1, 10000);
    QTRY_COMPARE(f->TXStatus->text(), QStringLiteral("Sent"));
    disconnect(watch);
    QVERIFY2(ticksBeforeReady >= 5, qPrintable(QString::number(ticksBeforeReady)));
    QCOMPARE(shown, (QStringList{"Sending", "Sent"}));
    QCOMPARE(Large->Count(), 1);
    QCOMPARE(Large->At(0).Bytes, f->TxStream);
}

void TestSend::leadingZerosAreDecimal()
{
    // Read as octal, 127.0.0.010 would be 127.0.0.8.
    Sink ten(QStringLiteral("127.0.0.10"));
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(ten.Port()));
    Press(Command::Typed, QStringLiteral("127.0.0.010"));
    QTRY_COMPARE_WITH_TIMEOUT(ten.ClosedCount(), 1, 10000);
    QTRY_COMPARE(Fx->Form()->TXStatus->text(), QStringLiteral("Sent"));
}

void TestSend::automaticResponseKeepsAutoRespond()
{
    TSSTVForm *f = Fx->Form();
    SetupDlg->AutoTX->setChecked(true);
    f->SetSendDestination(QStringLiteral("127.0.0.1"), true);
    f->SendPicture();
    QTRY_COMPARE_WITH_TIMEOUT(Large->ClosedCount(), 1, 10000);
    QVERIFY(SetupDlg->AutoTX->isChecked());
}

QTEST_MAIN(TestSend)
#include "test_send.moc"
