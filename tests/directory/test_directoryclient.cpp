// The directory client against small services of the test's own on loopback:
// each way an exchange can end gives one Finished with the reply or the
// reason, the time limit holds, and an abandoned exchange says nothing.
#include "directory/directoryclient.h"
#include "fakedirectory.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using Failure = TDirectoryResult::Failure;
Q_DECLARE_METATYPE(TDirectoryResult::Failure)

namespace {

const QByteArray kRequest = "GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: 27223\nHost: 127.0.0.1\n\n";
const QByteArray kStations = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n#QZB;192.0.2.9;info;\n";

quint16 FreePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return s.serverPort();
}

// A listener whose queue of connections is full and which never accepts:
// a further connection is never made.
class FullListener {
public:
    FullListener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr *>(&a), size) != 0 || ::listen(Fd, 0) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            qFatal("full listener cannot listen");
        Port = ntohs(a.sin_port);
        for (int i = 0; i < 8 && !Full; ++i) {
            Fillers.push_back(std::make_unique<QTcpSocket>());
            Fillers.back()->connectToHost(QHostAddress::LocalHost, Port);
            Full = !Fillers.back()->waitForConnected(300);
        }
    }
    ~FullListener()
    {
        Fillers.clear();
        ::close(Fd);
    }
    quint16 Port = 0;
    bool Full = false;

private:
    int Fd = -1;
    std::vector<std::unique_ptr<QTcpSocket>> Fillers;
};

// What a client reported.
struct Recorder {
    explicit Recorder(TDirectoryClient &client)
    {
        QObject::connect(&client, &TDirectoryClient::Connected, &client, [this] { ++Connections; });
        QObject::connect(&client, &TDirectoryClient::Finished, &client,
                         [this](const TDirectoryResult &r) { Results << r; });
    }
    bool WaitForEnd() { return QTest::qWaitFor([this] { return !Results.isEmpty(); }, 15000); }
    QList<TDirectoryResult> Results;
    int Connections = 0;
};

} // namespace

class TestDirectoryClient : public QObject {
    Q_OBJECT
private slots:
    void endings_data();
    void endings();
    void requestChosenWhenUp();
    void brokenOffOnceUp();
    void freshSocketEachExchange();
    void abandonedExchangesSayNothing();
    void connectLimit_data();
    void connectLimit();
    void roundMovesOnAndStays();
    void roundWithinItsBound();
    void roundStopsWhenNothingIsSent();
};

void TestDirectoryClient::endings_data()
{
    QTest::addColumn<int>("kind"); // a FakeDirectory kind; -1 nothing listens, -2 a full listener, -3 no host
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<Failure>("what");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("replySize"); // -1: the reply sent, whole
    QTest::addColumn<bool>("cut");
    const int max = int(TReplyCollector::MaxBytes);
    QTest::newRow("a reply") << int(FakeDirectory::Answer) << kStations << 20000 << Failure::None << QString() << 0
                             << -1 << false;
    QTest::newRow("a reply without a status line")
        << int(FakeDirectory::Answer) << QByteArray("#QZB;192.0.2.9;bare;\n") << 20000 << Failure::None << QString()
        << 0 << -1 << false;
    QTest::newRow("refused") << -1 << QByteArray() << 20000 << Failure::Refused << "connection refused" << 0 << 0
                             << false;
    QTest::newRow("host not found") << -3 << QByteArray() << 20000 << Failure::HostNotFound << "host not found"
                                    << 0 << 0 << false;
    QTest::newRow("no connection in time") << -2 << QByteArray() << 300 << Failure::NoConnectionInTime
                                           << "no connection within 300 ms" << 0 << 0 << false;
    QTest::newRow("silent server") << int(FakeDirectory::Silent) << QByteArray() << 300 << Failure::NoReplyInTime
                                   << "no reply within 300 ms" << 0 << 0 << false;
    QTest::newRow("silent server, whole seconds") << int(FakeDirectory::Silent) << QByteArray() << 1000
                                                  << Failure::NoReplyInTime << "no reply within 1 s" << 0 << 0
                                                  << false;
    // Bytes coming do not stretch the limit.
    QTest::newRow("a reply too slow") << int(FakeDirectory::Slow) << kStations << 700 << Failure::NoReplyInTime
                                      << "no reply within 700 ms" << 0 << 0 << false;
    QTest::newRow("closed without a reply") << int(FakeDirectory::CloseAtOnce) << QByteArray() << 20000
                                            << Failure::ClosedWithoutReply << "closed without a reply" << 0 << 0
                                            << false;
    QTest::newRow("503") << int(FakeDirectory::Answer) << QByteArray("HTTP/1.0 503 Service Unavailable\r\n\r\n")
                         << 20000 << Failure::HttpStatus << "HTTP status 503" << 503 << -1 << false;
    // Less than the reply says of itself: cut on its way, not a shorter list.
    QTest::newRow("shorter than its Content-Length")
        << int(FakeDirectory::Answer) << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n#QZB;192.0.2.9;x;\n")
        << 20000 << Failure::Incomplete << "reply cut short: 18 of 100 bytes" << 0 << -1 << false;
    QTest::newRow("fewer stations than its count line")
        << int(FakeDirectory::Answer) << QByteArray("HTTP/1.0 200 OK\r\n\r\n3;\nQZB;x;\nQZC;y;\n") << 20000
        << Failure::Incomplete << "reply cut short: 2 of 3 stations" << 0 << -1 << false;
    // A flood is read at the limit, while the service still sends.
    QTest::newRow("a reply over 1 MiB") << int(FakeDirectory::Flood) << QByteArray("HTTP/1.0 200 OK\r\n\r\n")
                                        << 20000 << Failure::None << QString() << 0 << max << true;
    QTest::newRow("an error page over 1 MiB") << int(FakeDirectory::Flood)
                                              << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\n") << 20000
                                              << Failure::HttpStatus << "HTTP status 500" << 500 << max << true;
}

void TestDirectoryClient::endings()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, reply);
    QFETCH(int, timeoutMs);
    QFETCH(Failure, what);
    QFETCH(QString, reason);
    QFETCH(int, status);
    QFETCH(int, replySize);
    QFETCH(bool, cut);

    std::unique_ptr<FakeDirectory> service;
    std::unique_ptr<FullListener> full;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    if (kind >= 0) {
        service = std::make_unique<FakeDirectory>(QList<FakeDirectory::Behaviour>{{FakeDirectory::Kind(kind), reply}});
        port = service->Port();
    } else if (kind == -1) {
        port = FreePort();
    } else if (kind == -2) {
        full = std::make_unique<FullListener>();
        if (!full->Full)
            QSKIP("this system accepts every connection on a full listener");
        port = full->Port;
    } else {
        host.clear();
        port = 80;
    }

    TDirectoryClient client;
    client.SetTimeoutMs(timeoutMs);
    Recorder seen(client);
    client.Start(host, port, kRequest);
    QVERIFY(seen.WaitForEnd());
    QVERIFY(!client.Running());
    const TDirectoryResult &r = seen.Results.first();
    QCOMPARE(int(r.What), int(what));
    QCOMPARE(r.Ok(), what == Failure::None);
    QCOMPARE(r.Reason, reason);
    QCOMPARE(r.Status, status);
    QCOMPARE(r.Cut, cut);
    if (replySize < 0) {
        QCOMPARE(r.Reply, reply);
    } else {
        QCOMPARE(r.Reply.size(), qsizetype(replySize));
        if (replySize > 0)
            QVERIFY(r.Reply.startsWith(reply));
    }
    // The request went out as given wherever the connection was made.
    if (service)
        QCOMPARE(service->Requests, QList<QByteArray>{kRequest});
    // One exchange, one report: nothing follows, not even the time limit.
    QTest::qWait(std::min(timeoutMs, 1000) + 200);
    QCOMPARE(seen.Results.size(), 1);
}

// The owner chooses the request when the connection is up.
void TestDirectoryClient::requestChosenWhenUp()
{
    FakeDirectory service({{FakeDirectory::Answer, kStations}});
    TDirectoryClient client;
    Recorder seen(client);
    bool upWhenAsked = false;
    connect(&client, &TDirectoryClient::Connected, &client, [&] {
        upWhenAsked = client.ConnectionUp();
        client.Send(kRequest);
    });
    client.StartAwaitingRequest(QStringLiteral("127.0.0.1"), service.Port());
    QVERIFY(seen.WaitForEnd());
    QVERIFY(upWhenAsked);
    QCOMPARE(seen.Connections, 1);
    QCOMPARE(service.Requests, QList<QByteArray>{kRequest});
    QVERIFY(seen.Results.first().Ok());
    QCOMPARE(seen.Results.first().Reply, kStations);
}

// A socket error once the connection is up, other than the service's close
// (which the system seldom gives on loopback, so it is raised here), ends
// the exchange with what came so far.
void TestDirectoryClient::brokenOffOnceUp()
{
    FakeDirectory service(QList<FakeDirectory::Behaviour>{{FakeDirectory::Silent, {}}});
    TDirectoryClient client;
    QPointer<QAbstractSocket> socket;
    client.SetSocketSetup([&](QAbstractSocket &s) { socket = &s; });
    Recorder seen(client);
    connect(&client, &TDirectoryClient::Connected, &client,
            [&] { emit socket->errorOccurred(QAbstractSocket::NetworkError); });
    client.Start(QStringLiteral("127.0.0.1"), service.Port(), kRequest);
    QVERIFY(seen.WaitForEnd());
    QCOMPARE(int(seen.Results.first().What), int(Failure::CutShort));
    QCOMPARE(seen.Results.first().Reason, QString("network unreachable"));
    QVERIFY(!client.Running());
}

// A refused connection leaves nothing behind, also with sockets bound to a
// source address before they connect (as the test program does): the next
// exchange gets its own socket and its reply.
void TestDirectoryClient::freshSocketEachExchange()
{
    FakeDirectory service({{FakeDirectory::Answer, kStations}});
    TDirectoryClient client;
    QList<QAbstractSocket *> sockets;
    client.SetSocketSetup([&](QAbstractSocket &s) {
        sockets << &s;
        s.bind(QHostAddress::LocalHost, 0);
    });
    Recorder seen(client);
    client.Start(QStringLiteral("127.0.0.1"), FreePort(), kRequest);
    QVERIFY(seen.WaitForEnd());
    QCOMPARE(int(seen.Results.first().What), int(Failure::Refused));

    seen.Results.clear();
    client.Start(QStringLiteral("127.0.0.1"), service.Port(), kRequest);
    QVERIFY(seen.WaitForEnd());
    QVERIFY2(seen.Results.first().Ok(), qPrintable(seen.Results.first().Reason));
    QCOMPARE(seen.Results.first().Reply, kStations);
    QCOMPARE(sockets.size(), 2);
    QVERIFY(sockets[0] != sockets[1]);
}

// Aborted, replaced by a new start, or gone with its owner: an exchange
// ends without a report, and its time limit does not fire later.
void TestDirectoryClient::abandonedExchangesSayNothing()
{
    FakeDirectory silent(QList<FakeDirectory::Behaviour>{{FakeDirectory::Silent, {}}});
    FakeDirectory answering({{FakeDirectory::Answer, kStations}});
    {
        TDirectoryClient client;
        client.SetTimeoutMs(200);
        Recorder seen(client);
        client.Start(QStringLiteral("127.0.0.1"), silent.Port(), kRequest);
        QTRY_COMPARE(seen.Connections, 1);
        client.Abort();
        QVERIFY(!client.Running());
        QTest::qWait(500);
        QVERIFY(seen.Results.isEmpty());
    }
    {
        TDirectoryClient client;
        client.SetTimeoutMs(300);
        Recorder seen(client);
        client.Start(QStringLiteral("127.0.0.1"), silent.Port(), kRequest);
        QTRY_COMPARE(seen.Connections, 1);
        client.SetTimeoutMs(20000);
        client.Start(QStringLiteral("127.0.0.1"), answering.Port(), kRequest);
        QVERIFY(seen.WaitForEnd());
        QTest::qWait(500);
        QCOMPARE(seen.Results.size(), 1);
        QVERIFY(seen.Results.first().Ok());
    }
    {
        int reports = 0;
        auto *client = new TDirectoryClient;
        connect(client, &TDirectoryClient::Finished, this, [&] { ++reports; });
        const qsizetype before = silent.Requests.size();
        client->Start(QStringLiteral("127.0.0.1"), silent.Port(), kRequest);
        QTRY_COMPARE(silent.Requests.size(), before + 1);
        delete client;
        QTest::qWait(200);
        QCOMPARE(reports, 0);
    }
}

// A connection that does not come up is given up at the connect limit; one
// that does has the rest of the exchange's time for its reply.
void TestDirectoryClient::connectLimit_data()
{
    QTest::addColumn<bool>("fullListener"); // else a silent service
    QTest::addColumn<Failure>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("connection never up") << true << Failure::NoConnectionInTime << "no connection within 300 ms";
    QTest::newRow("up, then silent") << false << Failure::NoReplyInTime << "no reply within 3 s";
}

void TestDirectoryClient::connectLimit()
{
    QFETCH(bool, fullListener);
    QFETCH(Failure, what);
    QFETCH(QString, reason);
    std::unique_ptr<FullListener> full;
    std::unique_ptr<FakeDirectory> silent;
    quint16 port = 0;
    if (fullListener) {
        full = std::make_unique<FullListener>();
        if (!full->Full)
            QSKIP("this system accepts every connection on a full listener");
        port = full->Port;
    } else {
        silent = std::make_unique<FakeDirectory>(QList<FakeDirectory::Behaviour>{{FakeDirectory::Silent, {}}});
        port = silent->Port();
    }
    TDirectoryClient client;
    client.SetTimeoutMs(3000);
    client.SetConnectTimeoutMs(300);
    Recorder seen(client);
    client.Start(QStringLiteral("127.0.0.1"), port, kRequest);
    if (silent) {
        // Well past the connect limit, the reply is still awaited.
        QTRY_COMPARE(seen.Connections, 1);
        QTest::qWait(600);
        QVERIFY(client.Running());
    }
    QVERIFY(seen.WaitForEnd());
    QCOMPARE(int(seen.Results.first().What), int(what));
    QCOMPARE(seen.Results.first().Reason, reason);
    if (silent)
        QCOMPARE(silent->Requests, QList<QByteArray>{kRequest});
}

namespace {

// Each exchange of a round: the request sent once a connection is up, and
// how it ended.
struct RoundRecorder {
    explicit RoundRecorder(TDirectoryRound &round, bool send = true)
    {
        QObject::connect(&round, &TDirectoryRound::Connected, &round, [&round, send] {
            if (send)
                round.Send(kRequest);
        });
        QObject::connect(&round, &TDirectoryRound::Finished, &round,
                         [this](const TDirectoryResult &r) { Results << r; });
    }
    bool WaitFor(qsizetype n) { return QTest::qWaitFor([&] { return Results.size() >= n; }, 15000); }
    QList<TDirectoryResult> Results;
};

QStringList Failed(const TDirectoryRound &round)
{
    QStringList out;
    for (const auto &f : round.Failures())
        out << f.Server + u' ' + f.Reason;
    return out;
}

} // namespace

// The first server down, the second silent, the third answers: the round
// ends there with its reply, and stays with it; when it fails in turn, the
// servers after it are tried, wrapping round to the first.
void TestDirectoryClient::roundMovesOnAndStays()
{
    FakeDirectorySet set({std::nullopt,
                          QList<FakeDirectory::Behaviour>{{FakeDirectory::Silent, {}}},
                          QList<FakeDirectory::Behaviour>{{FakeDirectory::Answer, kStations},
                                                          {FakeDirectory::Answer, kStations},
                                                          {FakeDirectory::CloseAtOnce, {}}}});
    const QString down = set.Hosts[0], silent = set.Hosts[1], up = set.Hosts[2];
    TDirectoryRound round;
    round.SetAttemptTimeoutMs(300);
    round.SetServers(down, set.Hosts, set.Port);
    RoundRecorder seen(round);

    round.StartAwaitingRequest();
    QVERIFY(seen.WaitFor(1));
    QVERIFY2(seen.Results[0].Ok(), qPrintable(seen.Results[0].Reason));
    QCOMPARE(seen.Results[0].Reply, kStations);
    QCOMPARE(round.InUse(), up);
    QCOMPARE(Failed(round), (QStringList{down + " connection refused", silent + " no reply within 300 ms"}));
    QCOMPARE(set[1].Requests, QList<QByteArray>{kRequest});

    // The same choice again keeps the server that answered.
    round.SetServers(down, set.Hosts, set.Port);
    round.StartAwaitingRequest();
    QVERIFY(seen.WaitFor(2));
    QVERIFY(seen.Results[1].Ok());
    QVERIFY(Failed(round).isEmpty());
    QCOMPARE(set[1].Connections, 1);

    round.StartAwaitingRequest();
    QVERIFY(seen.WaitFor(3));
    QCOMPARE(int(seen.Results[2].What), int(Failure::NoReplyInTime));
    QCOMPARE(Failed(round), (QStringList{up + " closed without a reply", down + " connection refused",
                                         silent + " no reply within 300 ms"}));
    QCOMPARE(set[2].Requests.size(), 3);
    QTest::qWait(400);
    QCOMPARE(seen.Results.size(), 3);

    // Another choice is where the next exchange begins.
    round.SetServers(silent, set.Hosts, set.Port);
    QCOMPARE(round.InUse(), silent);
}

// One bound for the whole exchange: a silent server that takes all of it
// leaves the others untried.
void TestDirectoryClient::roundWithinItsBound()
{
    const QList<FakeDirectory::Behaviour> silent{{FakeDirectory::Silent, {}}};
    FakeDirectorySet set({silent, silent, silent});
    TDirectoryRound round;
    round.SetAttemptTimeoutMs(20000);
    round.SetTotalTimeoutMs(500);
    round.SetServers(set.Hosts[0], set.Hosts, set.Port);
    RoundRecorder seen(round);
    round.StartAwaitingRequest();
    QVERIFY(seen.WaitFor(1));
    QCOMPARE(int(seen.Results[0].What), int(Failure::NoReplyInTime));
    QCOMPARE(round.Failures().size(), 1);
    QCOMPARE(set[1].Connections + set[2].Connections, 0);
    QVERIFY(!round.Running());
}

// A connection on which the owner sent nothing (its request could not be
// built) is no failure of that server: the round ends there.
void TestDirectoryClient::roundStopsWhenNothingIsSent()
{
    FakeDirectorySet set({QList<FakeDirectory::Behaviour>{{FakeDirectory::Answer, kStations}},
                          QList<FakeDirectory::Behaviour>{{FakeDirectory::Answer, kStations}}});
    TDirectoryRound round;
    round.SetAttemptTimeoutMs(300);
    round.SetServers(set.Hosts[0], set.Hosts, set.Port);
    RoundRecorder seen(round, false);
    round.StartAwaitingRequest();
    QVERIFY(seen.WaitFor(1));
    QCOMPARE(int(seen.Results[0].What), int(Failure::NoReplyInTime));
    QCOMPARE(set[1].Connections, 0);
    QCOMPARE(round.InUse(), set.Hosts[0]);
}

QTEST_MAIN(TestDirectoryClient)
#include "test_directoryclient.moc"
