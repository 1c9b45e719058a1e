// The program behind a real router daemon, in network namespaces that
// router_test.sh builds: a home side (where this runs), the router with
// address translation, and an outside side standing for the Internet. The
// same binary serves the outside side as a small directory and as a
// sending station ("--directory", "--send"). Only this test lets the
// program ask a router for anything.
#include "formfixture.h"

#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"
#include "network/portmapping.h"
#include "network/routerlinks.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QToolButton>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString kHome = QStringLiteral("192.168.77.2");
const QString kOtherHome = QStringLiteral("192.168.77.3");
const QString kOutside = QStringLiteral("11.22.33.1"); // the router's outside address
const QString kDirectory = QStringLiteral("11.22.33.2");
constexpr quint16 kDirectoryPort = 8080;

QString Env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Runs a command in another namespace; its output, or "" on failure.
QString InNamespace(const QString &ns, const QStringList &command, int waitMs = 10000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + command);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromLocal8Bit(p.readAll());
}

QString RouterRules()
{
    return InNamespace(Env("ROUTER_NS"), {"nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"});
}

// The rule that forwards an outside port, or "".
QString RuleFor(const QString &rules, quint16 port)
{
    for (const QString &line : rules.split('\n'))
        if (line.contains(QStringLiteral("dport %1 ").arg(port)) && line.contains("dnat"))
            return line.trimmed();
    return QString();
}

QString Reachability(TSSTVForm *form)
{
    return form->StationStatus->Label(TStationStatus::Topic::Reachability)->text();
}

QByteArray SmallPicture()
{
    QImage img(320, 256, QImage::Format_RGB888);
    img.fill(QColor(20, 120, 200));
    return exchange::EncodeJpeg(img);
}

// Outside helpers -------------------------------------------------------

// Answers every log-in with the one station row the directory would list:
// the caller's callsign at the address its connection came from.
int ServeDirectory()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(kDirectory), kDirectoryPort))
        return 1;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                const QByteArray request = s->readAll().left(4096);
                const QRegularExpression call(QStringLiteral("call=([A-Za-z0-9]{1,9})"));
                const auto m = call.match(QString::fromLatin1(request));
                QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
                if (m.hasMatch())
                    reply += "#" + m.captured(1).toLatin1() + ";" + s->peerAddress().toString().toLatin1() + ";Testing;";
                s->write(reply);
                s->disconnectFromHost();
            });
        }
    });
    return QCoreApplication::exec();
}

int SendPicture(const QString &address, quint16 port)
{
    QTcpSocket s;
    s.connectToHost(address, port);
    if (!s.waitForConnected(5000))
        return 1;
    s.write(SmallPicture());
    s.disconnectFromHost();
    if (s.state() != QAbstractSocket::UnconnectedState && !s.waitForDisconnected(5000))
        return 1;
    return 0;
}

class Helper {
public:
    Helper(const QString &ns, const QStringList &args)
    {
        P.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns, QCoreApplication::applicationFilePath()} + args);
        P.waitForStarted();
    }
    ~Helper()
    {
        P.kill();
        P.waitForFinished(3000);
    }
    QProcess P;
};

bool SendFromOutside(quint16 port)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {"netns", "exec", Env("OUTSIDE_NS"), QCoreApplication::applicationFilePath(),
                                   "--send", kOutside, QString::number(port)});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

StartOptions RouterStation()
{
    StartOptions o;
    o.ConfigLines = QStringList{"TEST1", "Testing", kDirectory, QString::number(kDirectoryPort), " Header", " Footer", "RXPics"};
    o.PortMapping = true;
    o.LoopbackListeners = false;
    return o;
}

// The ending as the operator chooses it, timed.
qint64 ExitProgram(TSSTVForm *form)
{
    QElapsedTimer t;
    t.start();
    form->Exit1->trigger();
    return t.elapsed();
}

} // namespace

class TestRouterMapping : public QObject {
    Q_OBJECT
private slots:
    // The router maps both ports (by the method it offers); a picture sent
    // from outside to the router's address arrives and is saved; the
    // directory's view agrees; the mapping is gone at the end.
    void mapped()
    {
        const QString method = Env("EXPECT_METHOD");
        Helper directory(Env("OUTSIDE_NS"), {"--directory"});
        FormFixture app(RouterStation());
        QVERIFY(app.Started());
        ModalAnswerer boxes;
        TSSTVForm *form = app.Form();
        QTRY_VERIFY_WITH_TIMEOUT(Reachability(form).startsWith("Reachable"), 20000);
        QVERIFY2(Reachability(form).contains(QStringLiteral("mapped on the router (%1), outside address %2").arg(method, kOutside)),
                 qPrintable(Reachability(form)));
        const QString rules = RouterRules();
        for (quint16 port : {27222, 27223})
            QVERIFY2(RuleFor(rules, port).contains(kHome), qPrintable(rules));

        // The directory lists the station at the router's outside address.
        form->ConnectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->PortMapping->DirectorySaw(), kOutside, 10000);
        QVERIFY2(boxes.Count() == 0, qPrintable(boxes.Texts().join('|')));
        QVERIFY2(Reachability(form).startsWith("Reachable"), qPrintable(Reachability(form)));
        // The README's picture of the indicator comes from here.
        if (const QString shot = Env("ROUTER_TEST_SHOT"); !shot.isEmpty())
            QVERIFY(form->grab().save(shot));

        // From outside, to the router's public address.
        QVERIFY(QDir().mkpath(app.FilePath("RXPics")));
        form->AutoSave->setChecked(true);
        const int before = form->ReceptionsEnded;
        QVERIFY(SendFromOutside(27222));
        QTRY_VERIFY_WITH_TIMEOUT(form->ReceptionsEnded > before, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(app.FilePath("RXPics")).entryList({"*.JPG"}, QDir::Files).isEmpty(), 5000);

        // The listeners take IPv6 too (dual-stack): a picture to ::1.
        QCOMPARE(SendPicture(QStringLiteral("::1"), 27222), 0);
        QTRY_VERIFY_WITH_TIMEOUT(form->ReceptionsEnded > before + 1, 10000);

        QVERIFY(ExitProgram(form) < 10000);
        QVERIFY2(boxes.Count() == 0, qPrintable(boxes.Texts().join('|')));
        const QString after = RouterRules();
        QVERIFY2(RuleFor(after, 27222).isEmpty() && RuleFor(after, 27223).isEmpty(), qPrintable(after));
    }

    // Another home machine holds the ports: they are not taken, and the
    // station says it cannot be reached.
    void heldByAnotherMachine()
    {
        {
            auto upnp = network::MakeUpnpLink({});
            QString lan;
            QCOMPARE(upnp->Discover(lan), network::TUpnpLink::Found::Connected);
            for (quint16 port : {27222, 27223})
                QCOMPARE(upnp->Add(port, kOtherHome, 0), 0);
        }
        FormFixture app(RouterStation());
        QVERIFY(app.Started());
        TSSTVForm *form = app.Form();
        QTRY_VERIFY_WITH_TIMEOUT(Reachability(form).startsWith("Not reachable"), 20000);
        QVERIFY2(Reachability(form).contains("the router already forwards TCP 27222 to " + kOtherHome),
                 qPrintable(Reachability(form)));
        QCOMPARE(form->StationStatus->Notices().LevelOf(TStationStatus::Topic::Reachability), TStationStatus::Level::Warning);
        ExitProgram(form);
        const QString rules = RouterRules();
        for (quint16 port : {27222, 27223})
            QVERIFY2(RuleFor(rules, port).contains(kOtherHome), qPrintable(rules));
        QVERIFY2(!rules.contains(kHome + ":"), qPrintable(rules));
    }

    // A router that answers nothing: the window works all along, the
    // station says why it is not reachable, and the end does not wait long.
    void silentRouter()
    {
        FormFixture app(RouterStation());
        QVERIFY(app.Started());
        TSSTVForm *form = app.Form();
        QVERIFY(Reachability(form).startsWith("Asking the router"));
        // The event loop never stalls while the worker waits for answers.
        QElapsedTimer whole, step;
        whole.start();
        qint64 longest = 0;
        while (!Reachability(form).startsWith("Not reachable") && whole.elapsed() < 20000) {
            step.restart();
            form->TxButtons[1]->click();
            QTest::qWait(20);
            longest = std::max(longest, step.elapsed());
        }
        QVERIFY2(Reachability(form).contains("no router answered"), qPrintable(Reachability(form)));
        QVERIFY2(longest < StallLimitMs(), qPrintable(QString::number(longest)));
        // Pictures still arrive on this side.
        const int before = form->ReceptionsEnded;
        QCOMPARE(SendPicture(QStringLiteral("127.0.0.1"), 27222), 0);
        QTRY_VERIFY_WITH_TIMEOUT(form->ReceptionsEnded > before, 10000);
        QVERIFY(ExitProgram(form) < 2000);
    }

    // Turned off while the router is still silent: the end stays bounded.
    void silentRouterEndsEarly()
    {
        FormFixture app(RouterStation());
        QVERIFY(app.Started());
        QTest::qWait(300);
        QVERIFY(ExitProgram(app.Form()) < app.Form()->PortMapping->EndWaitMs + 1000);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 2 && QByteArray(argv[1]) == "--directory") {
        QCoreApplication app(argc, argv);
        return ServeDirectory();
    }
    if (argc >= 4 && QByteArray(argv[1]) == "--send") {
        QCoreApplication app(argc, argv);
        return SendPicture(QString::fromLatin1(argv[2]), quint16(QByteArray(argv[3]).toUShort()));
    }
    QApplication app(argc, argv);
    TestRouterMapping test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_router_mapping.moc"
