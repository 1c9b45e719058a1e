// The echo station as an operator meets it: the directory service started by
// run.sh with the echo station, a running copy of the program that logs in,
// finds ECHOTEST in its list, sends it pictures and gets them back with a
// caption; a sender that is not registered gets nothing, nor does a
// registered one beyond a few answers a minute, and connections that hold
// a place without sending do not keep anyone else's answer back.
#include "exchange/transfercodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// The station's own loopback address, and one that never registers.
const QString kStationAddress = QStringLiteral("127.0.41.2");
const QString kStranger = QStringLiteral("127.0.41.9");
const QString kHolder = QStringLiteral("127.0.41.7");
constexpr int kPerMinute = 3;

quint16 FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool WaitForPort(quint16 port, QProcess &process)
{
    for (int i = 0; i < 200 && process.state() != QProcess::NotRunning; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// PSNR of two pictures over the rows [top, bottom).
double Psnr(const QImage &a, const QImage &b, int top, int bottom)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size())
        return 0;
    double se = 0;
    for (int r = top; r < bottom; ++r) {
        const uchar *p = x.constScanLine(r), *q = y.constScanLine(r);
        for (int i = 0; i < x.width() * 3; ++i)
            se += (p[i] - q[i]) * (p[i] - q[i]);
    }
    const double mse = se / (x.width() * (bottom - top) * 3.0);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

QImage Pattern(int seed)
{
    QImage img(512, 384, QImage::Format_RGB888);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            img.setPixelColor(x, y, QColor((x / 2 + seed * 40) % 256, (y / 2 + seed * 70) % 256, 128));
    QPainter p(&img);
    p.fillRect(QRect(40 + seed * 30, 60, 120, 90), QColor::fromHsv(seed * 50 % 360, 255, 255));
    return img;
}

QString Digest(const QImage &img)
{
    QCryptographicHash h(QCryptographicHash::Md5);
    for (int y = 0; y < img.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char *>(img.constScanLine(y)), img.width() * 3));
    return QStringLiteral("%1x%2 %3").arg(img.width()).arg(img.height()).arg(QString::fromLatin1(h.result().toHex()));
}

// A running copy of the program, driven through its control socket.
class Station {
public:
    Station(const QString &call, const QString &address, quint16 directoryPort, quint16 echoSmall, quint16 echoLarge)
        : ControlPort(FreePort())
    {
        const QString folder = Dir.path();
        QFile servers(folder + "/Servers.txt");
        servers.open(QIODevice::WriteOnly);
        servers.write("127.0.0.1\r\n");
        servers.close();
        QFile config(folder + "/Config.txt");
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("%1\r\nStation %1\r\n127.0.0.1\r\n%2\r\n Head\r\n Foot\r\n%3\r\n")
                         .arg(call)
                         .arg(directoryPort)
                         .arg(folder + "/RXPics")
                         .toLatin1());
        config.close();
        QFile ini(folder + "/Telvoria.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[Network]\r\nPortMapping=false\r\n");
        ini.close();
        QDir().mkpath(folder + "/RXPics");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TELVORIA_TEST_LISTEN_ADDRESS", address);
        // Its pictures go to the echo station's ports of this test.
        env.insert("TELVORIA_TEST_SEND_PORT_SMALL", QString::number(echoSmall));
        env.insert("TELVORIA_TEST_SEND_PORT_LARGE", QString::number(echoLarge));
        env.insert("TELVORIA_PEER_CONTROL", QString::number(ControlPort));
        Process.setProcessEnvironment(env);
        Process.setWorkingDirectory(folder);
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start(TELVORIA_PEER, {});
    }
    ~Station()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    bool Up()
    {
        if (!WaitForPort(ControlPort, Process))
            return false;
        Control.connectToHost(QHostAddress::LocalHost, ControlPort);
        return Control.waitForConnected(5000) && WaitFor("ready", "1");
    }
    QString Ask(const QString &line)
    {
        Control.write(line.toUtf8() + '\n');
        Control.flush();
        QElapsedTimer t;
        t.start();
        while (!Control.canReadLine() && t.elapsed() < 30000)
            Control.waitForReadyRead(100);
        return QString::fromUtf8(Control.readLine()).trimmed();
    }
    bool WaitFor(const QString &line, const QString &expected, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (Ask(line) == expected)
                return true;
            QTest::qWait(100);
        }
        qWarning("'%s' never answered '%s' (last '%s')", qPrintable(line), qPrintable(expected),
                 qPrintable(Ask(line)));
        return false;
    }
    int RowOf(const QString &call)
    {
        const int rows = Ask("rows").toInt();
        for (int r = 1; r < rows; ++r)
            if (Ask(QStringLiteral("cell 0 %1").arg(r)) == call)
                return r;
        return -1;
    }
    // The row of a callsign, asking the directory again until it is listed.
    int WaitForRow(const QString &call)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (const int row = RowOf(call); row > 0)
                return row;
            Ask("click RefreshButton");
            QTest::qWait(1000);
        }
        return -1;
    }
    QImage Page(const QString &kind, int n)
    {
        const QString file = Dir.filePath(QStringLiteral("page-%1-%2.png").arg(kind).arg(n));
        QFile::remove(file);
        if (Ask(QStringLiteral("save %1 %2 %3").arg(kind).arg(n).arg(file)) != "ok")
            return {};
        return QImage(file);
    }
    // Shows transmit page 1 holding the picture and sends it to the chosen
    // station in the mode given.
    bool SendPage1(const QImage &picture, bool large, int row)
    {
        const QString file = Dir.filePath(QStringLiteral("tx.png"));
        picture.save(file);
        Ask("click SpeedButton5");
        Ask("load " + file);
        if (!WaitFor("digest work", Digest(picture)))
            return false;
        Ask(large ? "click RadioButton1" : "click RadioButton2");
        // The current cell must move for the choice to be made: the grid
        // starts on row 1, where ECHOTEST, listed first, may already be.
        Ask(QStringLiteral("select %1").arg(row == 1 ? 2 : 1));
        Ask(QStringLiteral("select %1").arg(row));
        if (!WaitFor("text Selected", "ECHOTEST") || !WaitFor("text SendTo", "Send To ->|1|0"))
            return false;
        Ask("click SendTo");
        return WaitFor("text TXStatus", "Sent");
    }

    quint16 ControlPort;
    QTemporaryDir Dir;
    QProcess Process;
    QTcpSocket Control;
};

} // namespace

class TestEchoStation : public QObject {
    Q_OBJECT
private:
    QTemporaryDir ServiceDir;
    QProcess Service;
    quint16 ServicePort = 0, EchoSmall = 0, EchoLarge = 0;
    std::unique_ptr<Station> Alpha;

    QByteArray DirectoryList()
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, ServicePort);
        if (!s.waitForConnected(5000))
            return "no service";
        s.write("GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: 80\n\n");
        QByteArray reply;
        while (s.waitForReadyRead(5000))
            reply += s.readAll();
        return reply + s.readAll();
    }
    QString EchoLog() const
    {
        QFile f(ServiceDir.filePath("echo.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool WaitForLog(const QString &text, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (EchoLog().contains(text))
                return true;
            QTest::qWait(100);
        }
        qWarning("the echo station's log never said '%s':\n%s", qPrintable(text), qPrintable(EchoLog()));
        return false;
    }

private slots:
    void initTestCase()
    {
        ServicePort = FreePort();
        EchoSmall = FreePort();
        EchoLarge = FreePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RODIX_ECHO", "1");
        env.insert("RODIX_ECHO_PROGRAM", RODIX_ECHO_PROGRAM);
        env.insert("RODIX_ECHO_PER_MINUTE", QString::number(kPerMinute));
        env.insert("TELVORIA_TEST_ECHO_PORT_SMALL", QString::number(EchoSmall));
        env.insert("TELVORIA_TEST_ECHO_PORT_LARGE", QString::number(EchoLarge));
        Service.setProcessEnvironment(env);
        Service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Service.start("sh", {RODIX_SERVICE_DIR "/run.sh", QString::number(ServicePort), ServiceDir.path(), "127.0.0.1"});
        if (!WaitForPort(ServicePort, Service))
            QSKIP("the directory service (nginx and its FastCGI service) cannot run here");
        // The echo station lists itself with the service's address. (Its
        // log-ins come from the address this test asks from, which shares
        // its request rate: no asking in a tight loop.)
        QVERIFY(WaitForLog("listed as ECHOTEST at 127.0.0.1"));
        QVERIFY(DirectoryList().contains("\nECHOTEST;"));
    }
    void cleanupTestCase()
    {
        Alpha.reset();
        Service.terminate();
        if (!Service.waitForFinished(15000))
            Service.kill();
        // It logged out on its way.
        QVERIFY2(EchoLog().contains("logged out"), qPrintable(EchoLog()));
    }

    // Asked for an echo station it cannot start as asked, run.sh says why
    // and starts nothing.
    void runShRefusesWhatItCannotStart_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("no such program") << QStringList{"RODIX_ECHO=1", "RODIX_ECHO_PROGRAM=/nonexistent/rodix-echo"}
                                         << 1 << "no echo station program";
        QTest::newRow("a folder for a program") << QStringList{"RODIX_ECHO=1", "RODIX_ECHO_PROGRAM=/"} << 1
                                                << "no echo station program";
        QTest::newRow("neither 0 nor 1") << QStringList{"RODIX_ECHO=yes"} << 2 << "RODIX_ECHO must be 0 or 1";
        QTest::newRow("rate not a number") << QStringList{"RODIX_ECHO=1", "RODIX_ECHO_PER_MINUTE=3x"} << 2
                                           << "RODIX_ECHO_PER_MINUTE must be a whole number";
        QTest::newRow("address with other characters")
            << QStringList{"RODIX_ECHO=1", "RODIX_ECHO_ADDRESS=127.0.0.1;x"} << 2 << "RODIX_ECHO_ADDRESS";
    }
    void runShRefusesWhatItCannotStart()
    {
        QFETCH(QStringList, env);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir data;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("RODIX_ECHO_PROGRAM", RODIX_ECHO_PROGRAM);
        for (const QString &kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QProcess run;
        run.setProcessEnvironment(e);
        run.start("sh", {RODIX_SERVICE_DIR "/run.sh", QString::number(FreePort()), data.path(), "127.0.0.1"});
        QVERIFY(run.waitForFinished(10000));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QCOMPARE(run.exitCode(), status);
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY(!QFile::exists(data.filePath("nginx.conf")));
    }

    // A registered station sends a large and a small picture and gets each
    // back, in its own format, from ECHOTEST, with the caption at the bottom
    // and the rest as it sent it; connections from elsewhere that hold
    // places without sending change nothing.
    void answersRegisteredStation()
    {
        std::vector<std::unique_ptr<QTcpSocket>> holders;
        for (int i = 0; i < 20; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->bind(QHostAddress(kHolder), 0);
            s->connectToHost(QHostAddress::LocalHost, i % 2 ? EchoLarge : EchoSmall);
            holders.push_back(std::move(s));
        }

        Alpha = std::make_unique<Station>("K1ECH", kStationAddress, ServicePort, EchoSmall, EchoLarge);
        QVERIFY(Alpha->Up());
        Alpha->Ask("click ConnectButton");
        QVERIFY(Alpha->WaitFor("text Connected", "Ready"));
        const int row = Alpha->WaitForRow("ECHOTEST");
        QVERIFY(row > 0);
        QCOMPARE(Alpha->Ask(QStringLiteral("cell 1 %1").arg(row)), QStringLiteral("127.0.0.1"));

        const QImage large = Pattern(1);
        QVERIFY(Alpha->SendPage1(large, true, row));
        QVERIFY(Alpha->WaitFor("ended", "1"));
        QVERIFY(Alpha->WaitFor("text Connected", "Received"));
        QVERIFY(Alpha->WaitFor("text LastRX", "ECHOTEST"));
        QVERIFY(WaitForLog("large answer of"));
        const QImage back = Alpha->Page("rx", 1);
        QCOMPARE(back.size(), QSize(512, 384));
        // The caption fills the bottom rows; above them, the picture sent.
        QVERIFY2(Psnr(back, large, 0, 290) > 24, qPrintable(QString::number(Psnr(back, large, 0, 290))));
        QVERIFY2(Psnr(back, large, 364, 384) < 15, qPrintable(QString::number(Psnr(back, large, 364, 384))));

        const QImage small = Pattern(2);
        QVERIFY(Alpha->SendPage1(small, false, Alpha->RowOf("ECHOTEST")));
        QVERIFY(Alpha->WaitFor("ended", "2"));
        QVERIFY(Alpha->WaitFor("text Connected", "Received"));
        QVERIFY(WaitForLog("small answer of"));
        // A small picture comes back small: the page shows it stretched.
        const QImage smallBack = Alpha->Page("rx", 2);
        const QImage sentSmall = exchange::StretchNearest(exchange::StretchNearest(small, 320, 256), 512, 384);
        QVERIFY2(Psnr(smallBack, sentSmall, 0, 290) > 22, qPrintable(QString::number(Psnr(smallBack, sentSmall, 0, 290))));
        QVERIFY2(Psnr(smallBack, sentSmall, 364, 384) < 15,
                 qPrintable(QString::number(Psnr(smallBack, sentSmall, 364, 384))));
    }

    // Two answers have gone: the third of the minute goes, the fourth not.
    void atMostAFewAnswersAMinute()
    {
        QVERIFY(Alpha);
        const int row = Alpha->RowOf("ECHOTEST");
        QVERIFY(Alpha->SendPage1(Pattern(3), true, row));
        QVERIFY(Alpha->WaitFor("ended", "3"));
        QVERIFY(Alpha->SendPage1(Pattern(4), true, Alpha->RowOf("ECHOTEST")));
        QVERIFY(WaitForLog(QStringLiteral("%1: not answered: at most %2 answers a minute").arg(kStationAddress).arg(kPerMinute)));
        QTest::qWait(1500);
        QCOMPARE(Alpha->Ask("ended"), QStringLiteral("3"));
    }

    // A picture from an address where no station is registered is never
    // answered.
    void noAnswerToUnregisteredAddress()
    {
        QTcpServer strangerPort;
        QVERIFY(strangerPort.listen(QHostAddress(kStranger), exchange::kLargePort));
        QTcpSocket s;
        QVERIFY(s.bind(QHostAddress(kStranger), 0));
        s.connectToHost(QHostAddress::LocalHost, EchoLarge);
        QVERIFY(s.waitForConnected(5000));
        s.write(exchange::EncodeJ2K(Pattern(5)));
        s.disconnectFromHost();
        QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
        QVERIFY(WaitForLog(QStringLiteral("%1: not answered: no station is registered at this address").arg(kStranger)));
        QTest::qWait(1500);
        QVERIFY(!strangerPort.hasPendingConnections());
        // Nothing above made it start again.
        QCOMPARE(EchoLog().count("listening on"), 1);
    }

    // Killed outright, the echo station is started again by run.sh, lists
    // itself again and answers again.
    void startedAgainAfterKill()
    {
        QVERIFY(Alpha);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("process (\\d+) listening")).match(EchoLog());
        QVERIFY(m.hasMatch());
        QCOMPARE(::kill(pid_t(m.captured(1).toLongLong()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(EchoLog().count("listening on"), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(EchoLog().count("listed as ECHOTEST"), 2, 30000);
        const QString before = Alpha->Ask("ended");
        QVERIFY(Alpha->SendPage1(Pattern(6), true, Alpha->RowOf("ECHOTEST")));
        QVERIFY(Alpha->WaitFor("ended", QString::number(before.toInt() + 1)));
        QVERIFY(Alpha->WaitFor("text LastRX", "ECHOTEST"));
    }

    // A stranger's flood of empty and broken pictures neither keeps a
    // station's answer back nor writes more than a minute's share of lines
    // into the log.
    void floodFromAStranger()
    {
        QVERIFY(Alpha);
        const QString flooder = QStringLiteral("127.0.41.8");
        for (int i = 0; i < 150; ++i) {
            QTcpSocket s;
            s.bind(QHostAddress(flooder), 0);
            s.connectToHost(QHostAddress::LocalHost, i % 2 ? EchoLarge : EchoSmall);
            if (!s.waitForConnected(5000))
                continue;
            if (i % 3)
                s.write(QByteArray(200 + i, char(i)));
            s.disconnectFromHost();
            if (s.state() != QAbstractSocket::UnconnectedState)
                s.waitForDisconnected(2000);
        }
        const QString before = Alpha->Ask("ended");
        QVERIFY(Alpha->SendPage1(Pattern(7), false, Alpha->RowOf("ECHOTEST")));
        QVERIFY(Alpha->WaitFor("ended", QString::number(before.toInt() + 1)));
        QVERIFY(Alpha->WaitFor("text LastRX", "ECHOTEST"));
        const int lines = EchoLog().count(flooder + ": ");
        QVERIFY2(lines > 0 && lines <= 60, qPrintable(QString::number(lines)));
    }
};

QTEST_GUILESS_MAIN(TestEchoStation)
#include "test_echo_station.moc"
