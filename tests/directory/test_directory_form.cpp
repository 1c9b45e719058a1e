// The server buttons, the exchanges and the station list, driven through the
// real window against the real directory service on loopback, and against
// small fake services that answer as told or misbehave.
#include "fakedirectory.h"
#include "formfixture.h"

#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QColor kSilver(192, 192, 192);
const QColor kSkyBlue(166, 202, 240);
const QColor kGreen(0, 128, 0);

quint16 FreePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return s.serverPort();
}

// One exchange with a service, as a client would make it.
QByteArray Exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(request);
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        reply += s.readAll();
    return reply + s.readAll();
}

QByteArray LogInRequest(const QByteArray &call, const QByteArray &text, quint16 port)
{
    return "GET /cgi-bin/rodix.pl?call=" + call + "&text=" + text + " HTTP/1.0\nREFERER: " +
           QByteArray::number(port) + "\nHost: 127.0.0.1\n\n";
}
QByteArray LogOutRequest(const QByteArray &call)
{
    return "GET /cgi-bin/rodix.pl?call=" + call + "&text=logout HTTP/1.0\nREFERER: off\nHost: 127.0.0.1\n\n";
}
QByteArray ListRequest(quint16 port)
{
    return "GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: " + QByteArray::number(port) + "\nHost: 127.0.0.1\n\n";
}

// The real service, run by its own start script in a fresh folder.
class Service {
public:
    Service()
    {
        for (int attempt = 0; attempt < 5 && !Up; ++attempt) {
            Port = FreePort();
            Process.setProcessChannelMode(QProcess::MergedChannels);
            Process.start(QStringLiteral("sh"), {QStringLiteral(RODIX_SERVICE_DIR "/run.sh"),
                                                 QString::number(Port), Data.path()});
            for (int i = 0; i < 150 && !Up && Process.state() != QProcess::NotRunning; ++i) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, Port);
                Up = probe.waitForConnected(100);
                if (!Up)
                    QTest::qWait(50);
            }
            if (!Up)
                Stop();
        }
    }
    ~Service() { Stop(); }
    void Stop()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(5000))
                Process.kill();
            Process.waitForFinished(2000);
        }
    }
    // The register as the list request shows it: "call;info;" lines.
    QStringList Listed() const
    {
        const QByteArray reply = Exchange(Port, ListRequest(Port));
        QStringList lines = QString::fromLatin1(reply.mid(reply.indexOf("\r\n\r\n") + 4)).split(u'\n');
        lines.removeFirst(); // the count line
        lines.removeAll(QString());
        return lines;
    }

    bool Up = false;
    quint16 Port = 0;

private:
    QTemporaryDir Data;
    QProcess Process;
};

using FakeService = FakeDirectory;

// A station-format reply listing the calls, each at its own address.
QByteArray StationReply(const QStringList &calls)
{
    QByteArray r = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    int n = 0;
    for (const QString &c : calls)
        r += "#" + c.toLatin1() + ";192.0.2." + QByteArray::number(++n) + ";info " + c.toLatin1() + ";\n";
    return r;
}
QByteArray ListReply(const QStringList &calls)
{
    QByteArray r = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + QByteArray::number(calls.size()) + ";\n";
    for (const QString &c : calls)
        r += c.toLatin1() + ";info " + c.toLatin1() + ";\n";
    return r;
}

StartOptions OptionsFor(quint16 port)
{
    StartOptions o;
    o.ConfigLines = QStringList{"TEST1", "Testing now", "127.0.0.1", QString::number(port), " Header", " Footer",
                                "RXPics"};
    o.ServerLines = QStringList{"127.0.0.1"};
    return o;
}

// The directory's notice in the status bar: its text, and whether it is
// shown as a warning.
QString DirectoryNotice(TSSTVForm *f)
{
    return f->StationStatus->Notices().Text(TStationStatus::Topic::Directory);
}
bool DirectoryWarned(TSSTVForm *f)
{
    return f->StationStatus->Notices().LevelOf(TStationStatus::Topic::Directory) == TStationStatus::Level::Warning;
}

QStringList Rows(TSSTVForm *f)
{
    QStringList out;
    for (int r = 1; r < f->CallListRowCount(); ++r)
        out << f->CallListCell(0, r) + u'|' + f->CallListCell(1, r) + u'|' + f->CallListCell(2, r);
    return out;
}

QColor TextColour(QLineEdit *e)
{
    return e->palette().color(QPalette::Text);
}

// Off line, as at start and after a log-out.
void VerifyOffLine(TSSTVForm *f)
{
    QVERIFY(f->ConnectButton->isEnabled());
    QVERIFY(f->MonitorButton->isEnabled());
    QVERIFY(!f->RefreshButton->isEnabled());
    QVERIFY(!f->DisconnectButton->isEnabled());
    QVERIFY(SetupDlg->EditServer->isEnabled());
    QCOMPARE(f->Connected->text(), QString("OFF LINE"));
    QCOMPARE(f->TXStatus->text(), QString("Off Line"));
    QCOMPARE(TextColour(f->TXStatus), QColor(Qt::blue));
    QCOMPARE(f->CallListRowCount(), 2);
    QCOMPARE(Rows(f), QStringList{"||NOT Connected !"});
    QCOMPARE(f->CallListColour, kSilver);
    QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line"));
    QCOMPARE(f->CallListCell(0, 0), QString("Callsign"));
    QCOMPARE(f->CallListCell(2, 0), QString("Information"));
    QVERIFY(!f->DirectoryBusy);
}

} // namespace

class TestDirectoryForm : public QObject {
    Q_OBJECT
private slots:
    void stationSession()
    {
        Service service;
        QVERIFY(service.Up);
        Exchange(service.Port, LogInRequest("QZB", "Another%20one", service.Port));
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(service.Port));
        TSSTVForm *f = fx.Form();

        // Off line, a tick of the timer does nothing.
        f->Timer1Timer();
        QVERIFY(!f->DirectoryBusy);

        f->ConnectButton->click();
        QCOMPARE(f->CallListCell(2, 1), QString("Connecting to Server .............."));
        QCOMPARE(f->CallListColour, kSilver);
        QVERIFY(f->ConnectButton->isEnabled() && f->MonitorButton->isEnabled());
        QTRY_COMPARE(f->CallListColour, QColor(Qt::white));

        // The service takes each address from the connection; this program's
        // connections leave from the test's own loopback address.
        QCOMPARE(Rows(f), (QStringList{"QZB|127.0.0.1|Another one", "TEST1|" + TestListenAddress() + "|Testing now"}));
        QCOMPARE(f->StationCount, 2);
        QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line = 2"));
        QCOMPARE(f->Connected->text(), QString("Ready"));
        QCOMPARE(TextColour(f->Connected), kGreen);
        QCOMPARE(f->TXStatus->text(), QString("Ready"));
        QCOMPARE(f->Selected->text(), QString("Select"));
        QVERIFY(!f->ConnectButton->isEnabled() && !f->MonitorButton->isEnabled());
        QVERIFY(f->RefreshButton->isEnabled() && f->DisconnectButton->isEnabled());
        QVERIFY(!SetupDlg->EditServer->isEnabled());
        QCOMPARE(f->CallList1->height(), 390);
        QVERIFY(!f->DirectoryBusy);
        QVERIFY(f->LogMemo->toPlainText().contains("#TEST1;" + TestListenAddress() + ";Testing now;"));

        // Choosing QZB's row.
        f->CallList1->setCurrentCell(0, 2);
        QCOMPARE(f->Selected->text(), QString("QZB"));
        QCOMPARE(f->SelectedAddress, QString("127.0.0.1"));
        QCOMPARE(f->IP_Address->text(), QString("127.0.0.1"));
        QVERIFY(f->StationSelected && f->SendTo->isEnabled());

        // Refresh logs in again: the new information text reaches the
        // register, and the chosen station, still listed, stays chosen.
        SetupDlg->InfoText->setText("Changed text");
        f->RefreshButton->click();
        QVERIFY(f->DirectoryBusy);
        QTRY_VERIFY(!f->DirectoryBusy);
        QCOMPARE(f->Selected->text(), QString("QZB"));
        QVERIFY(f->StationSelected && f->SendTo->isEnabled());
        QCOMPARE(f->SelectedAddress, QString("127.0.0.1"));
        QCOMPARE(f->CallListCell(2, 2), QString("Changed text"));

        // Disconnect logs out and goes off line.
        f->DisconnectButton->click();
        VerifyOffLine(f);
        QCOMPARE(service.Listed(), QStringList{"QZB;Another one;"});
        QCOMPARE(boxes.Count(), 0);
    }

    void monitorSession()
    {
        Service service;
        QVERIFY(service.Up);
        Exchange(service.Port, LogInRequest("QZB", "Watching", service.Port));
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(service.Port));
        TSSTVForm *f = fx.Form();

        f->MonitorButton->click();
        QCOMPARE(f->CallListCell(2, 1), QString("Connecting to Server ............"));
        QTRY_COMPARE(f->CallListColour, kSkyBlue);
        QCOMPARE(Rows(f), QStringList{"QZB||Watching"});
        QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line = 1"));
        QCOMPARE(f->Connected->text(), QString("OFF LINE"));
        QCOMPARE(f->TXStatus->text(), QString("Off Line"));
        QVERIFY(!f->ConnectButton->isEnabled() && !f->MonitorButton->isEnabled());
        QVERIFY(f->RefreshButton->isEnabled() && f->DisconnectButton->isEnabled());
        // Watching does not register.
        QCOMPARE(service.Listed(), QStringList{"QZB;Watching;"});

        // Choosing a row while monitoring changes nothing.
        f->CallList1->setCurrentCell(0, 1);
        f->CallList1->setCurrentCell(0, 0);
        QCOMPARE(f->Selected->text(), QString());
        QVERIFY(!f->StationSelected && !f->SendTo->isEnabled());
        QCOMPARE(f->TXStatus->text(), QString("Off Line"));

        f->DisconnectButton->click();
        VerifyOffLine(f);
        QCOMPARE(boxes.Count(), 0);
    }

    // The real service refuses a callsign that another address holds: the
    // window shows the directory failure, not a list without its station.
    // Once that address has logged it out, the same Connect registers it.
    void callsignHeldElsewhere()
    {
        Service service;
        QVERIFY(service.Up);
        QVERIFY(Exchange(service.Port, LogInRequest("TEST1", "Somebody%20else", service.Port)).contains("#TEST1;"));
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(service.Port));
        TSSTVForm *f = fx.Form();

        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(Rows(f), QStringList{"||Server NOT Responding !!!"});
        QCOMPARE(f->DirectoryBeeps, 1);
        QVERIFY(!f->DirectoryBusy);
        QCOMPARE(service.Listed(), QStringList{"TEST1;Somebody else;"});
        // A refused repeat passes silently, as every failed repeat does.
        f->RefreshButton->click();
        QTRY_VERIFY(!f->DirectoryBusy);
        QCOMPARE(f->DirectoryBeeps, 1);
        f->DisconnectButton->click();
        VerifyOffLine(f);
        QCOMPARE(service.Listed(), QStringList{"TEST1;Somebody else;"});

        Exchange(service.Port, LogOutRequest("TEST1"));
        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::white));
        QCOMPARE(Rows(f), QStringList{"TEST1|" + TestListenAddress() + "|Testing now"});
        QCOMPARE(boxes.Count(), 0);
    }

    // The requests each way of working sends, byte for byte.
    void requestsSent_data()
    {
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<bool>("endProgram"); // else Disconnect
        QTest::newRow("station, disconnect") << false << false;
        QTest::newRow("station, program end") << false << true;
        QTest::newRow("monitor, disconnect") << true << false;
        QTest::newRow("monitor, program end") << true << true;
    }
    void requestsSent()
    {
        QFETCH(bool, monitor);
        QFETCH(bool, endProgram);
        FakeService fake({{FakeService::Answer, monitor ? ListReply({"QZB"}) : StationReply({"QZB", "TEST1"})}});
        const quint16 port = fake.Port();
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(port));
        TSSTVForm *f = fx.Form();

        (monitor ? f->MonitorButton : f->ConnectButton)->click();
        QTRY_COMPARE(fake.Requests.size(), 1);
        QTRY_VERIFY(!f->DirectoryBusy);
        f->RefreshButton->click();
        QTRY_COMPARE(fake.Requests.size(), 2);
        QTRY_VERIFY(!f->DirectoryBusy);
        if (endProgram) {
            f->Exit1->trigger();
            QVERIFY(f->Terminated());
        } else {
            f->DisconnectButton->click();
            VerifyOffLine(f);
        }
        QTest::qWait(100);
        const QByteArray first = monitor ? ListRequest(port) : LogInRequest("TEST1", "Testing%20now", port);
        const QByteArray last = monitor ? ListRequest(port) : LogOutRequest("TEST1");
        QCOMPARE(fake.Requests, (QList<QByteArray>{first, first, last}));
        QCOMPARE(boxes.Count(), 0);
    }

    void endWhileOffLineSendsNothing()
    {
        FakeService fake({{FakeService::Answer, StationReply({})}});
        FormFixture fx(OptionsFor(fake.Port()));
        fx.Form()->Exit1->trigger();
        QVERIFY(fx.Form()->Terminated());
        QTest::qWait(50);
        QCOMPARE(fake.Connections, 0);
    }

    // Services that do not answer: each ends the exchange, and the buttons
    // still work.
    void failingService_data()
    {
        QTest::addColumn<int>("kind"); // -1: nothing listens
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason"); // as the status bar gives it
        QTest::newRow("refused") << -1 << QByteArray() << "connection refused";
        QTest::newRow("never answers") << int(FakeService::Silent) << QByteArray() << "no reply within 400 ms";
        QTest::newRow("closes without reply") << int(FakeService::CloseAtOnce) << QByteArray()
                                              << "closed without a reply";
        QTest::newRow("error status") << int(FakeService::Answer)
                                      << QByteArray("HTTP/1.0 503 Service Unavailable\r\n\r\n")
                                      << "HTTP status 503";
        QTest::newRow("reply shorter than its Content-Length")
            << int(FakeService::Answer) << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n#QZB;192.0.2.1;x;\n")
            << "reply cut short: 18 of 900 bytes";
    }
    void failingService()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        std::unique_ptr<FakeService> fake;
        quint16 port = 0;
        if (kind < 0) {
            port = FreePort();
        } else {
            fake = std::make_unique<FakeService>(QList<FakeService::Behaviour>{{FakeService::Kind(kind), reply}});
            port = fake->Port();
        }
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(port));
        TSSTVForm *f = fx.Form();
        // Short only where the silence is the case: a loaded machine may take
        // longer than that to answer the others.
        f->DirectoryTimeoutMs = kind == int(FakeService::Silent) ? 400 : 20000;
        const QString notice = QStringLiteral("Directory 127.0.0.1:%1: %2").arg(port).arg(reason);

        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(Rows(f), QStringList{"||Server NOT Responding !!!"});
        QCOMPARE(f->DirectoryBeeps, 1);
        QVERIFY(!f->DirectoryBusy);
        // The list keeps its text; the bar names the service and the cause.
        QCOMPARE(DirectoryNotice(f), notice);
        QVERIFY(DirectoryWarned(f));
        QLabel *bar = f->StationStatus->Label(TStationStatus::Topic::Directory);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), notice);
        if (kind < 0) {
            // Still off line: another try is possible.
            QVERIFY(f->ConnectButton->isEnabled() && f->MonitorButton->isEnabled());
            QVERIFY(!f->RefreshButton->isEnabled() && !f->DisconnectButton->isEnabled());
            f->MonitorButton->click();
            QCOMPARE(f->CallListCell(2, 1), QString("Connecting to Server ............"));
            QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
            QCOMPARE(f->DirectoryBeeps, 2);
        } else {
            // The connection was up: Refresh tries again, and a failed
            // repeat passes silently.
            QVERIFY(f->RefreshButton->isEnabled() && f->DisconnectButton->isEnabled());
            f->RefreshButton->click();
            QVERIFY(f->DirectoryBusy);
            QTRY_VERIFY(!f->DirectoryBusy);
            QCOMPARE(f->DirectoryBeeps, 1);
            // The silent repeat still says in the bar why it failed.
            QCOMPARE(DirectoryNotice(f), notice);
            QVERIFY(DirectoryWarned(f));
            // Disconnect ends even though the log-out is not answered.
            f->DisconnectButton->click();
            VerifyOffLine(f);
            QCOMPARE(f->DirectoryBeeps, 2);
            QCOMPARE(fake->Requests.size(), 3);
        }
        QCOMPARE(boxes.Count(), 0);
    }

    // A refused connection leaves nothing behind: the next Connect to a
    // service that answers comes on line without a failure.
    void goodExchangeAfterRefused()
    {
        FakeService fake({{FakeService::Answer, StationReply({"TEST1"})}});
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(FreePort()));
        TSSTVForm *f = fx.Form();
        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(f->DirectoryBeeps, 1);

        SetupDlg->EditPort->setText(QString::number(fake.Port()));
        f->ConnectButton->click();
        QTRY_VERIFY(!f->DirectoryBusy);
        QCOMPARE(f->CallListColour, QColor(Qt::white));
        QCOMPARE(Rows(f), QStringList{"TEST1|192.0.2.1|info TEST1"});
        QCOMPARE(f->Connected->text(), QString("Ready"));
        QCOMPARE(f->DirectoryBeeps, 1);
        QCOMPARE(fake.Requests.size(), 1);
        QCOMPARE(boxes.Count(), 0);
        // The answer replaces the failure with the service in use; off line
        // again, no service is in use.
        QCOMPARE(DirectoryNotice(f), QStringLiteral("Directory 127.0.0.1:%1").arg(fake.Port()));
        QVERIFY(!DirectoryWarned(f));
        f->DisconnectButton->click();
        QTRY_VERIFY(f->ConnectButton->isEnabled());
        QCOMPARE(DirectoryNotice(f), QString());
    }

    // No server given (a first start's dialog left empty): the bar says so
    // rather than blame a host.
    void noServerGiven()
    {
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(FreePort()));
        TSSTVForm *f = fx.Form();
        f->DirectoryTimeoutMs = 2000;
        SetupDlg->EditServer->setEditText(QString());
        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(DirectoryNotice(f), QString("Directory: no server given (Setup > Callsign)"));
        QVERIFY(DirectoryWarned(f));
    }

    // What the operator sees of the list: both headings at the left in the
    // info-tip colour before and after a reply, a row chosen by a click in
    // its information cell without scrolling the callsigns away, and a
    // 9-character callsign shown whole.
    void stationListOnScreen()
    {
        FakeService fake({{FakeService::Answer, StationReply({"QZ9ABCDEF", "QZB"})}});
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        QHeaderView *header = f->CallList1->horizontalHeader();
        auto headingDrawn = [&] {
            // Dark text pixels in the visible part of each heading cell.
            const QImage shot = header->grab().toImage();
            auto inkIn = [&](int x0, int x1) {
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = x0; x < std::min(x1, shot.width()); ++x)
                        if (qGray(shot.pixel(x, y)) < 100)
                            return true;
                return false;
            };
            return inkIn(0, 64) && inkIn(68, header->width());
        };
        auto headingColour = [&] { return header->grab().toImage().pixelColor(header->width() - 3, 3); };
        QVERIFY(headingDrawn());
        QCOMPARE(headingColour(), QColor(255, 255, 225));

        f->ConnectButton->click();
        QTRY_COMPARE(f->StationCount, 2);
        QTRY_VERIFY(!f->DirectoryBusy);
        QVERIFY(headingDrawn());
        QCOMPARE(headingColour(), QColor(255, 255, 225));

        QWidget *cells = f->CallList1->viewport();
        const QRect info = f->CallList1->visualItemRect(f->CallList1->item(0, 2));
        QTest::mouseClick(cells, Qt::LeftButton, {}, QPoint(200, info.center().y()));
        QCOMPARE(f->CallList1->horizontalScrollBar()->value(), 0);
        QCOMPARE(f->Selected->text(), QString("QZ9ABCDEF"));
        QCOMPARE(f->SelectedAddress, QString("192.0.2.1"));
        QVERIFY(f->SendTo->isEnabled());
        // Keys still bring rows into view, and keep the callsigns there.
        QTest::keyClick(f->CallList1, Qt::Key_Down);
        QCOMPARE(f->Selected->text(), QString("QZB"));
        QCOMPARE(f->CallList1->horizontalScrollBar()->value(), 0);
        QCOMPARE(boxes.Count(), 0);
    }

    void programEndWaitIsBounded()
    {
        FakeService fake({{FakeService::Answer, StationReply({"TEST1"})}, {FakeService::Silent, {}}});
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::white));
        // Short for the log-out only: a loaded machine may take longer than
        // that for the first exchange.
        f->DirectoryTimeoutMs = 300;
        f->Exit1->trigger();
        QVERIFY(f->Terminated());
        QVERIFY(!f->DirectoryBusy);
        QCOMPARE(fake.Requests.size(), 2);
        QVERIFY(fake.Requests[1].contains("&text=logout "));
    }

    // The chosen station is followed by its callsign through every fresh
    // list, the Refresh's and the timer's log-in alike, wherever the list
    // puts it; it is dropped only when a list no longer names it. The
    // moves a shorter list makes of the grid's current cell choose nothing.
    void repliesFollowTheChosenStation()
    {
        const struct {
            const char *What;
            bool ByTimer;
            QStringList Listed;
            int Choose; // the row the operator then chooses; 0: none
            const char *Selected;
            int CurrentRow;
            const char *Address; // nullptr: none chosen
        } steps[] = {
            {"first list", false, {"S1", "S2", "S3", "S4", "S5"}, 5, "Select", 1, nullptr},
            {"S5 gone, the list shorter", false, {"T1", "T2", "T3"}, 1, "Select", 3, nullptr},
            {"T1 moved down", false, {"U1", "U2", "U3", "U4", "T1", "U6"}, 0, "T1", 5, "192.0.2.5"},
            {"timer, T1 alone", true, {"T1"}, 0, "T1", 1, "192.0.2.1"},
            {"timer, T1 gone", true, {"U1", "U2", "U3", "U4", "U5", "U6"}, 0, "Select", 1, nullptr},
        };
        QList<FakeService::Behaviour> replies;
        for (const auto &step : steps)
            replies.append({FakeService::Answer, StationReply(step.Listed)});
        replies.append({FakeService::Answer, StationReply({})});
        FakeService fake(replies);
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        f->ConnectButton->click();
        for (const auto &step : steps) {
            if (&step != &steps[0])
                step.ByTimer ? f->Timer1Timer() : f->RefreshButton->click();
            QTRY_COMPARE(f->StationCount, int(step.Listed.size()));
            QTRY_VERIFY(!f->DirectoryBusy);
            QVERIFY2(f->Selected->text() == step.Selected, step.What);
            QVERIFY2(f->CallList1->currentRow() + 1 == step.CurrentRow, step.What);
            QVERIFY2(f->StationSelected == (step.Address != nullptr), step.What);
            QVERIFY2(f->SendTo->isEnabled() == (step.Address != nullptr), step.What);
            if (step.Address) {
                QVERIFY2(f->SelectedAddress == step.Address, step.What);
                QVERIFY2(f->IP_Address->text() == step.Address, step.What);
            }
            if (step.Choose)
                f->CallList1->setCurrentCell(step.Choose - 1, 0);
        }
        QCOMPARE(f->Selected->text(), QString("Select"));

        // None: row 1 says so, the rows of the last list stay.
        f->RefreshButton->click();
        QTRY_COMPARE(f->StationCount, 0);
        QCOMPARE(f->CallListRowCount(), 7);
        QCOMPARE(f->CallListCell(2, 1), QString("No Stations On Line"));
        QCOMPARE(f->CallListCell(0, 6), QString("U6"));
        QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line = 0"));

        // A log-out empties every station row, addresses too.
        f->DisconnectButton->click();
        VerifyOffLine(f);
        QCOMPARE(f->CallListCell(1, 1), QString());
        QCOMPARE(boxes.Count(), 0);
    }

    // A list cut on its way (the service's worker killed mid-reply) is no
    // shorter list: with no other server to try, the failure shows.
    void cutListWhileMonitoring()
    {
        const QByteArray cut = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n1000;\n" +
                               QByteArray("QZB;x;\n").repeated(82) + "QZ";
        FakeService fake({{FakeService::Answer, cut}});
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        f->MonitorButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(Rows(f), QStringList{"||Server NOT Responding !!!"});
        QCOMPARE(f->DirectoryBeeps, 1);
        QVERIFY(!f->DirectoryBusy);
        QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line "));
        QCOMPARE(DirectoryNotice(f),
                 QStringLiteral("Directory 127.0.0.1:%1: reply cut short: 82 of 1000 stations").arg(fake.Port()));
        QVERIFY(DirectoryWarned(f));
        QCOMPARE(boxes.Count(), 0);
    }

    // The first listed server fails, the second answers: Connect lists the
    // second's stations with no failure shown, the bar names the server in
    // use, and the repeats and the log-out go to it. Config.txt keeps the
    // operator's choice.
    void movesOnToTheNextServer_data()
    {
        QTest::addColumn<int>("first"); // a FakeService kind; -1: down, the connection refused
        QTest::addColumn<QByteArray>("firstReply");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << -1 << QByteArray() << "connection refused";
        QTest::newRow("silent") << int(FakeService::Silent) << QByteArray() << "no reply within 1 s";
        QTest::newRow("closes without a reply") << int(FakeService::CloseAtOnce) << QByteArray()
                                                << "closed without a reply";
        QTest::newRow("reply cut short")
            << int(FakeService::Answer)
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n#QZA;192.0.2.9;gone;\n")
            << "reply cut short: 21 of 900 bytes";
    }
    void movesOnToTheNextServer()
    {
        QFETCH(int, first);
        QFETCH(QByteArray, firstReply);
        QFETCH(QString, reason);
        FakeDirectorySet::Behaviours firstServer;
        if (first >= 0)
            firstServer = QList<FakeService::Behaviour>{{FakeService::Kind(first), firstReply}};
        FakeDirectorySet set({firstServer, QList<FakeService::Behaviour>{{FakeService::Answer,
                                                                          StationReply({"QZB", "TEST1"})}}});
        const QString a = set.Hosts[0], b = set.Hosts[1];
        const QString port = QString::number(set.Port);
        StartOptions o = OptionsFor(set.Port);
        (*o.ConfigLines)[2] = a;
        o.ServerLines = set.Hosts;
        ModalAnswerer boxes;
        FormFixture fx(o);
        TSSTVForm *f = fx.Form();
        // Short only where the silence is the case.
        f->DirectoryTimeoutMs = first == int(FakeService::Silent) ? 1000 : 20000;

        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::white));
        QCOMPARE(Rows(f), (QStringList{"QZB|192.0.2.1|info QZB", "TEST1|192.0.2.2|info TEST1"}));
        QCOMPARE(f->Label1->text(), QString("SSTV Stations On Line = 2"));
        QCOMPARE(f->Connected->text(), QString("Ready"));
        QCOMPARE(f->DirectoryBeeps, 0);
        const QString notice = "Directory " + b + ':' + port + " (moved on from " + a + ':' + port + ": " + reason + ')';
        QCOMPARE(DirectoryNotice(f), notice);
        QVERIFY(!DirectoryWarned(f));
        QCOMPARE(f->StationStatus->Label(TStationStatus::Topic::Directory)->text(), notice);
        QCOMPARE(set[1].Requests, QList<QByteArray>{LogInRequest("TEST1", "Testing%20now", set.Port).replace(
                                      "Host: 127.0.0.1", "Host: " + a.toLatin1())});

        // The server that answered stays in use.
        f->RefreshButton->click();
        QTRY_COMPARE(set[1].Requests.size(), 2);
        QTRY_VERIFY(!f->DirectoryBusy);
        QCOMPARE(DirectoryNotice(f), "Directory " + b + ':' + port);
        f->DisconnectButton->click();
        VerifyOffLine(f);
        QCOMPARE(set[1].Requests.size(), 3);
        QVERIFY(set[1].Requests[2].contains("&text=logout "));
        // Tried once, at the Connect.
        if (first >= 0)
            QCOMPARE(set[0].Connections, 1);

        // The operator's choice stands, in the dialog and in Config.txt.
        QCOMPARE(SetupDlg->EditServer->currentText(), a);
        QFile config(fx.FilePath("Config.txt"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(config.readAll()).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[2], a);
        QCOMPARE(boxes.Count(), 0);
    }

    // Every listed server fails: the usual failure, once, and the bar says
    // why each one failed.
    void allServersDown_data()
    {
        QTest::addColumn<bool>("secondSilent"); // else down as well
        QTest::addColumn<QString>("secondReason");
        QTest::newRow("both refused") << false << "connection refused";
        QTest::newRow("refused, then silent") << true << "no reply within 400 ms";
    }
    void allServersDown()
    {
        QFETCH(bool, secondSilent);
        QFETCH(QString, secondReason);
        FakeDirectorySet::Behaviours second;
        if (secondSilent)
            second = QList<FakeService::Behaviour>{{FakeService::Silent, {}}};
        FakeDirectorySet set({std::nullopt, second});
        StartOptions o = OptionsFor(set.Port);
        (*o.ConfigLines)[2] = set.Hosts[0];
        o.ServerLines = set.Hosts;
        ModalAnswerer boxes;
        FormFixture fx(o);
        TSSTVForm *f = fx.Form();
        f->DirectoryTimeoutMs = 400;

        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::red));
        QCOMPARE(Rows(f), QStringList{"||Server NOT Responding !!!"});
        QCOMPARE(f->DirectoryBeeps, 1);
        QVERIFY(!f->DirectoryBusy);
        const QString port = QString::number(set.Port);
        QCOMPARE(DirectoryNotice(f), "Directory " + set.Hosts[0] + ':' + port + ": connection refused; " +
                                         set.Hosts[1] + ':' + port + ": " + secondReason);
        QVERIFY(DirectoryWarned(f));
        if (!secondSilent)
            QVERIFY(f->ConnectButton->isEnabled() && f->MonitorButton->isEnabled());
        QCOMPARE(boxes.Count(), 0);
    }

    // The list's own aids: the minutes each station has been listed, a
    // typed filter on callsign and information that holds through a fresh
    // list, and a double click that chooses a station and sends to it.
    void filterMinutesAndDoubleClick()
    {
        const QByteArray reply = "HTTP/1.0 200 OK\r\n\r\n#QZB;" + TestListenAddress().toLatin1() +
                                 ";Portable in the hills;\n#QZC;192.0.2.7;Home station;\n#ABC;192.0.2.8;hills too;\n";
        FakeService fake({{FakeService::Answer, reply}});
        ModalAnswerer boxes;
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        auto *filter = f->findChild<QLineEdit *>("StationFilter");
        QVERIFY(filter);
        f->ConnectButton->click();
        QTRY_COMPARE(f->StationCount, 3);
        QTRY_VERIFY(!f->DirectoryBusy);
        QCOMPARE(f->CallList1->horizontalHeaderItem(3)->text(), QString("Minutes"));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(f->CallList1->item(row, 3)->text(), QString("0"));

        auto shown = [f] {
            QStringList calls;
            for (int row = 0; row < f->CallList1->rowCount(); ++row)
                if (!f->CallList1->isRowHidden(row))
                    calls << f->CallListCell(0, row + 1);
            return calls;
        };
        const std::pair<const char *, QStringList> filters[] = {
            {"", {"QZB", "QZC", "ABC"}},
            {"qz", {"QZB", "QZC"}},
            {"HILLS", {"QZB", "ABC"}},
            {"nobody", {}},
        };
        for (const auto &[typed, calls] : filters) {
            filter->clear();
            QTest::keyClicks(filter, typed);
            QVERIFY2(shown() == calls, typed);
        }
        filter->setText("qz");
        f->RefreshButton->click();
        QTRY_VERIFY(fake.Connections == 2 && !f->DirectoryBusy);
        QCOMPARE(shown(), (QStringList{"QZB", "QZC"}));

        // QZB's address is this station's own: the picture comes back here.
        const QRect cell = f->CallList1->visualItemRect(f->CallList1->item(0, 0));
        // A double click as the window system brings it: a click (which
        // chooses, and sends nothing), then the second press.
        QTest::mouseClick(f->CallList1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(f->Selected->text(), QString("QZB"));
        QCOMPARE(f->TXStatus->text(), QString("Ready"));
        QTest::mouseDClick(f->CallList1->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_COMPARE(f->ReceptionsEnded, 1);
        QTRY_COMPARE(f->TXStatus->text(), QString("Sent"));
        QCOMPARE(boxes.Count(), 0);
    }

    void floodIsCut()
    {
        // A service that sends without end: the reply is read at 1 MiB.
        FakeService fake(QList<FakeService::Behaviour>{{FakeService::Flood, {}}});
        FormFixture fx(OptionsFor(fake.Port()));
        TSSTVForm *f = fx.Form();
        f->ConnectButton->click();
        QTRY_COMPARE(f->CallListColour, QColor(Qt::white));
        QVERIFY(!f->DirectoryBusy);
        QCOMPARE(f->StationCount, 0);
        QCOMPARE(f->CallListCell(2, 1), QString("No Stations On Line"));
        QCOMPARE(f->DirectoryBeeps, 0);
    }
};

QTEST_MAIN(TestDirectoryForm)
#include "test_directory_form.moc"
