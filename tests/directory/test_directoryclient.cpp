// The directory client against small services of the test's own on loopback:
// each way an exchange can end gives one Finished with the reply or the
// reason, the time limit holds, and an abandoned exchange says nothing.
#include "directory/directoryclient.h"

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

// A service that treats every connection alike once its request is in:
// answers and closes, keeps silent, closes at once, floods (the reply, then
// '#' to 2 MiB), or answers a byte every 100 ms.
class TinyService {
public:
    enum Kind { Answer, Silent, CloseAtOnce, Flood, Slow };

    TinyService(Kind kind, QByteArray reply) : What(kind), Reply(std::move(reply))
    {
        if (!Server.listen(QHostAddress::LocalHost, 0))
            qFatal("service cannot listen");
        QObject::connect(&Server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = Server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    if (!buffer->contains("\n\n"))
                        return;
                    Requests << *buffer;
                    buffer->clear();
                    Serve(s);
                });
            }
        });
    }
    quint16 Port() const { return Server.serverPort(); }
    QList<QByteArray> Requests;

private:
    void Serve(QTcpSocket *s)
    {
        switch (What) {
        case Answer:
            s->write(Reply);
            s->disconnectFromHost();
            break;
        case CloseAtOnce:
            s->disconnectFromHost();
            break;
        case Silent:
            break;
        case Flood:
            s->write(Reply + QByteArray(2 * 1024 * 1024 - Reply.size(), '#'));
            break;
        case Slow: {
            auto *tick = new QTimer(s);
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(tick, &QTimer::timeout, s, [s, sent, reply = Reply] {
                if (s->state() == QAbstractSocket::ConnectedState && *sent < reply.size())
                    s->write(reply.mid((*sent)++, 1));
            });
            tick->start(100);
            break;
        }
        }
    }

    Kind What;
    QByteArray Reply;
    QTcpServer Server;
};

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
};

void TestDirectoryClient::endings_data()
{
    QTest::addColumn<int>("kind"); // a TinyService kind; -1 nothing listens, -2 a full listener, -3 no host
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<Failure>("what");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("replySize"); // -1: the reply sent, whole
    QTest::addColumn<bool>("cut");
    const int max = int(TReplyCollector::MaxBytes);
    QTest::newRow("a reply") << int(TinyService::Answer) << kStations << 20000 << Failure::None << QString() << 0
                             << -1 << false;
    QTest::newRow("a reply without a status line")
        << int(TinyService::Answer) << QByteArray("#QZB;192.0.2.9;bare;\n") << 20000 << Failure::None << QString()
        << 0 << -1 << false;
    QTest::newRow("refused") << -1 << QByteArray() << 20000 << Failure::Refused << "connection refused" << 0 << 0
                             << false;
    QTest::newRow("host not found") << -3 << QByteArray() << 20000 << Failure::HostNotFound << "host not found"
                                    << 0 << 0 << false;
    QTest::newRow("no connection in time") << -2 << QByteArray() << 300 << Failure::NoConnectionInTime
                                           << "no connection within 300 ms" << 0 << 0 << false;
    QTest::newRow("silent server") << int(TinyService::Silent) << QByteArray() << 300 << Failure::NoReplyInTime
                                   << "no reply within 300 ms" << 0 << 0 << false;
    QTest::newRow("silent server, whole seconds") << int(TinyService::Silent) << QByteArray() << 1000
                                                  << Failure::NoReplyInTime << "no reply within 1 s" << 0 << 0
                                                  << false;
    // Bytes coming do not stretch the limit.
    QTest::newRow("a reply too slow") << int(TinyService::Slow) << kStations << 700 << Failure::NoReplyInTime
                                      << "no reply within 700 ms" << 0 << 0 << false;
    QTest::newRow("closed without a reply") << int(TinyService::CloseAtOnce) << QByteArray() << 20000
                                            << Failure::ClosedWithoutReply << "closed without a reply" << 0 << 0
                                            << false;
    QTest::newRow("503") << int(TinyService::Answer) << QByteArray("HTTP/1.0 503 Service Unavailable\r\n\r\n")
                         << 20000 << Failure::HttpStatus << "HTTP status 503" << 503 << -1 << false;
    // A flood is read at the limit, while the service still sends.
    QTest::newRow("a reply over 1 MiB") << int(TinyService::Flood) << QByteArray("HTTP/1.0 200 OK\r\n\r\n")
                                        << 20000 << Failure::None << QString() << 0 << max << true;
    QTest::newRow("an error page over 1 MiB") << int(TinyService::Flood)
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

    std::unique_ptr<TinyService> service;
    std::unique_ptr<FullListener> full;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    if (kind >= 0) {
        service = std::make_unique<TinyService>(TinyService::Kind(kind), reply);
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
    TinyService service(TinyService::Answer, kStations);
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
    TinyService service(TinyService::Silent, {});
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
    TinyService service(TinyService::Answer, kStations);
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
    TinyService silent(TinyService::Silent, {});
    TinyService answering(TinyService::Answer, kStations);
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

QTEST_MAIN(TestDirectoryClient)
#include "test_directoryclient.moc"
