// The echo station's sockets, timers and worker around its rules.
#include "echostation.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>

namespace echo {

namespace {

// Binding to a wildcard would pick no particular source address, so both binds are skipped for
// these.
bool IsWildcard(const QHostAddress &a)
{
    return a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6;
}

QString KindText(exchange::PictureKind kind)
{
    return kind == exchange::PictureKind::Large ? QStringLiteral("large") : QStringLiteral("small");
}

} // namespace

// Rate uses the default 60 s window. Worker has one thread and EncodeNext starts a job only when
// none is running, so at most one answer is made at a time. LoginTimer repeats every LoginSeconds
// (at least 1 s). ListTimer fires once, for waits and retries.
TEchoStation::TEchoStation(TEchoSettings settings, QObject *parent)
    : QObject(parent), Set(std::move(settings)), Rate(Set.PerMinute)
{
    Clock.start();
    Worker.setMaxThreadCount(1);
    Directory.SetTimeoutMs(10 * 1000);
    // Log-ins leave from the address it is listed under: the service
    // records the address a log-in came from.
    const QHostAddress from = Set.Address;
    // The address is captured by value. Port 0 lets the system choose the local port.
    Directory.SetSocketSetup([from](QAbstractSocket &s) {
        if (!IsWildcard(from))
            s.bind(from, 0);
    });
    connect(&Directory, &TDirectoryClient::Finished, this, &TEchoStation::ListArrived);
    // A single Finished may stand for several receptions, and Take drains them all.
    connect(&Receiver, &exchange::TPictureReceiver::Finished, this, [this] { Take(); });
    connect(&Receiver, &exchange::TPictureReceiver::Dropped, this,
            [this](const QString &peer, const QString &why) { Report(QStringLiteral("%1: dropped: %2").arg(peer, why)); });
    connect(&Encoding, &QFutureWatcher<TAnswer>::finished, this, &TEchoStation::Encoded);
    LoginTimer.setInterval(std::max(1, Set.LoginSeconds) * 1000);
    connect(&LoginTimer, &QTimer::timeout, this, &TEchoStation::AskForList);
    ListTimer.setSingleShot(true);
    connect(&ListTimer, &QTimer::timeout, this, &TEchoStation::AskForList);
}

TEchoStation::~TEchoStation()
{
    // Blocks until an answer being made on Worker is done before the members go away.
    Encoding.waitForFinished();
}

bool TEchoStation::Start(QString *error)
{
    // On failure the receiver fills error and nothing is started.
    if (!Receiver.Listen(Set.Listen, Set.SmallPort, Set.LargePort, error))
        return false;
    Note(QStringLiteral("process %1 listening on %2 ports %3 and %4, listed from %5 through port %6")
             .arg(QCoreApplication::applicationPid())
             .arg(Set.Listen.toString())
             .arg(Set.SmallPort)
             .arg(Set.LargePort)
             .arg(Set.Address.toString())
             .arg(Set.ServicePort));
    LoginTimer.start();
    // Logs in at once instead of waiting a full interval.
    Login();
    return true;
}

// StopAfterExchange makes AskForList do nothing and turns the next ListArrived into the log-out's
// result, which runs done. The log-out gets a shorter 3 s limit.
void TEchoStation::Stop(std::function<void()> done)
{
    LoginTimer.stop();
    ListTimer.stop();
    Stopped = std::move(done);
    StopAfterExchange = true;
    Directory.Abort();
    TDirectorySettings s{kCallsign, Set.Info, QString::number(Set.ServicePort), Set.Address.toString()};
    Directory.SetTimeoutMs(3000);
    Directory.Start(Set.Address.toString(), Set.ServicePort, BuildDirectoryRequest(TDirectoryRequest::LogOut, s));
}

void TEchoStation::Login()
{
    ListTimer.stop();
    // Each list request is a log-in, and its reply carries the station list that ListArrived
    // applies.
    TDirectorySettings s{kCallsign, Set.Info, QString::number(Set.ServicePort), Set.Address.toString()};
    // The start time, not the finish time, stamps the list or failure, so it is compared
    // conservatively with the arrival times of pictures.
    ExchangeStartedMs = Now();
    Directory.Start(Set.Address.toString(), Set.ServicePort, BuildDirectoryRequest(TDirectoryRequest::LogIn, s));
}

void TEchoStation::AskForList()
{
    if (StopAfterExchange)
        return;
    if (Directory.Running()) {
        // The reply under way may be older than what waits: ask again after it.
        ListAgain = true;
        return;
    }
    // A station that has never exchanged counts as a full interval ago. For example, with
    // MinListIntervalMs at 5000 and the last exchange started 2000 ms ago, ListTimer fires in 3000
    // ms.
    const qint64 since = ExchangeStartedMs < 0 ? Set.MinListIntervalMs : Now() - ExchangeStartedMs;
    if (since < Set.MinListIntervalMs) {
        // A running timer is left alone, so repeated asks do not push the log-in further off.
        if (!ListTimer.isActive())
            ListTimer.start(int(Set.MinListIntervalMs - since));
        return;
    }
    Login();
}

void TEchoStation::ListArrived(const TDirectoryResult &result)
{
    if (StopAfterExchange) {
        Note(result.Ok() ? QStringLiteral("logged out") : QStringLiteral("log-out: %1").arg(result.Reason));
        // std::exchange clears Stopped, so done runs at most once.
        if (auto done = std::exchange(Stopped, nullptr))
            done();
        return;
    }
    if (result.Ok()) {
        List = TStationList();
        ListCount = ApplyDirectoryReply(List, result.Reply, false, 1).StationCount;
        ListStartedMs = ExchangeStartedMs;
        bool listed = false;
        // Listed only when a row holds ECHOTEST at Set.Address. If the callsign is held by another
        // address, the station stays unlisted and keeps retrying.
        for (int row = 1; row <= ListCount && !listed; ++row) {
            QHostAddress at;
            listed = List.Cell(0, row) == kCallsign && at.setAddress(List.Cell(1, row)) &&
                     exchange::PeerText(at) == exchange::PeerText(Set.Address);
        }
        if (listed != Listed)
            Note(listed ? QStringLiteral("listed as %1 at %2").arg(kCallsign, Set.Address.toString())
                        : QStringLiteral("not listed: %1 is held by another address").arg(kCallsign));
        Listed = listed;
    } else {
        // Pictures that arrived before this failed exchange started are refused with this reason
        // in Judge, instead of waiting for yet another list.
        FailedStartedMs = ExchangeStartedMs;
        FailedReason = result.Reason;
        // Pictures ask for lists: a flood of them repeats this line.
        Report(QStringLiteral("directory: %1").arg(result.Reason));
    }
    // Until it is listed, it tries again sooner than the next log-in is
    // due (the service may just be starting), less often while it fails.
    if (Listed) {
        RetryMs = Set.MinListIntervalMs;
    } else if (!ListTimer.isActive()) {
        ListTimer.start(RetryMs);
        // While unlisted, the retry delay doubles up to 60 s, for example 5, 10, 20, 40, 60, 60 s.
        // Once listed it returns to MinListIntervalMs.
        RetryMs = std::min(RetryMs * 2, 60 * 1000);
    }
    std::deque<Waiting> waiting;
    // Judge may push pictures that came after this list started back onto ForList, so the current
    // set is taken out first.
    waiting.swap(ForList);
    for (Waiting &w : waiting)
        Judge(std::move(w));
    // Asks again only if pictures still wait and asks came in while the exchange was running.
    if (std::exchange(ListAgain, false) && !ForList.empty())
        AskForList();
}

void TEchoStation::Take()
{
    while (std::optional<exchange::Reception> r = Receiver.Take()) {
        if (r->Dropped)
            continue; // the receiver has said why
        // A picture's arrival time is stamped when it is taken here.
        Judge(Waiting{std::move(*r), Now()});
    }
}

void TEchoStation::Refuse(const exchange::Reception &picture, const QString &why)
{
    Report(QStringLiteral("%1: not answered: %2").arg(picture.Peer, why));
}

void TEchoStation::Report(const QString &line)
{
    // Strangers decide how many of these there are: a flood of them must not
    // fill the disk with the log.
    constexpr int kPerMinute = 60;
    const qint64 now = Now();
    // Windows are fixed minutes, not sliding ones. The count of left-out lines is noted only when
    // the first line of the next window arrives. For example, 75 lines in a minute note 60 and
    // report 15 later.
    if (ReportWindowMs < 0 || now - ReportWindowMs >= 60 * 1000) {
        if (Suppressed > 0)
            Note(QStringLiteral("%1 more lines like the last left out in a minute").arg(Suppressed));
        ReportWindowMs = now;
        Reported = Suppressed = 0;
    }
    if (Reported < kPerMinute) {
        ++Reported;
        Note(line);
    } else {
        ++Suppressed;
    }
}

// Checks run cheapest first: empty, its own address, rate, a lookup in a fresh list, and only then
// waiting for a new list.
void TEchoStation::Judge(Waiting w)
{
    const QHostAddress peer(w.Picture.Peer);
    if (w.Picture.Bytes.isEmpty()) {
        Refuse(w.Picture, QStringLiteral("nothing came"));
        return;
    }
    if (exchange::PeerText(peer) == exchange::PeerText(Set.Address)) {
        Refuse(w.Picture, QStringLiteral("its own address"));
        return;
    }
    // The rate first: a flood of pictures costs no directory exchange.
    if (!Rate.Allowed(peer, Now())) {
        Refuse(w.Picture, QStringLiteral("at most %1 answers a minute").arg(Set.PerMinute));
        return;
    }
    // A list counts as fresh only if its exchange started within ListMaxAgeMs. With no list at
    // all, the lookup is skipped.
    const bool fresh = ListStartedMs >= 0 && Now() - ListStartedMs <= Set.ListMaxAgeMs;
    const QString call = fresh ? RegisteredCallsign(List, ListCount, peer) : QString();
    if (!call.isEmpty()) {
        Accept(w.Picture, call);
        return;
    }
    // A list asked for after the picture came knows every station that
    // logged in before sending it.
    if (ListStartedMs >= w.ArrivedMs) {
        Refuse(w.Picture, QStringLiteral("no station is registered at this address"));
        return;
    }
    if (FailedStartedMs >= w.ArrivedMs) {
        Refuse(w.Picture, QStringLiteral("the directory did not answer (%1)").arg(FailedReason));
        return;
    }
    // ForList is bounded, so a flood of unregistered senders cannot hold unbounded memory.
    if (int(ForList.size()) >= Set.MaxWaitingForList) {
        Refuse(w.Picture, QStringLiteral("too many pictures waiting for the station list"));
        return;
    }
    ForList.push_back(std::move(w));
    AskForList();
}

void TEchoStation::Accept(const exchange::Reception &picture, const QString &call)
{
    // ToEncode is bounded in the same way as ForList.
    if (int(ToEncode.size()) >= Set.MaxWaitingToEncode) {
        Refuse(picture, QStringLiteral("too many pictures waiting to be answered"));
        return;
    }
    // Counted before the decode: a registered sender of pictures that do
    // not decode costs no more work than one whose pictures do.
    Rate.Record(QHostAddress(picture.Peer), Now());
    ToEncode.push_back(Job{picture, call});
    EncodeNext();
}

void TEchoStation::EncodeNext()
{
    if (Encoding.isRunning() || ToEncode.empty())
        return;
    // Current holds the job while its answer is made, because the worker receives only copies.
    Current = std::move(ToEncode.front());
    ToEncode.pop_front();
    TCaptionFacts facts;
    facts.Call = Current.Call;
    // A picture without an end time is captioned with the current time.
    facts.Utc = Current.Picture.EndedUtc.isValid() ? Current.Picture.EndedUtc : QDateTime::currentDateTimeUtc();
    const exchange::PictureKind kind = Current.Picture.Kind;
    const QByteArray bytes = Current.Picture.Bytes;
    // The lambda copies kind, bytes and facts, so the worker touches nothing of the station.
    Encoding.setFuture(QtConcurrent::run(&Worker, [kind, bytes, facts] { return MakeAnswer(kind, bytes, facts); }));
}

void TEchoStation::Encoded()
{
    const TAnswer answer = Encoding.result();
    const Job job = std::move(Current);
    // Resetting Current drops the picture's bytes now instead of when the next job starts.
    Current = Job{};
    // Empty bytes carry either the decode error or the encode error.
    if (answer.Bytes.isEmpty())
        Refuse(job.Picture, answer.Error);
    else
        Answer(job.Picture.Peer, job.Picture.Kind, job.Call, answer.Bytes);
    EncodeNext();
}

void TEchoStation::Answer(const QString &peer, exchange::PictureKind kind, const QString &call,
                          const QByteArray &bytes)
{
    // Bounds how many sockets are open at once for answers.
    if (OnTheWay >= Set.MaxAnswersOnTheWay) {
        Note(QStringLiteral("%1: not answered: too many answers on their way").arg(peer));
        return;
    }
    const QHostAddress to(peer);
    const quint16 port = kind == exchange::PictureKind::Large ? Set.AnswerLargePort : Set.AnswerSmallPort;
    const QString what = QStringLiteral("%1 answer of %2 bytes to %3 at %4 port %5")
                             .arg(KindText(kind))
                             .arg(bytes.size())
                             .arg(call, peer)
                             .arg(port);
    ++OnTheWay;
    auto *socket = new QTcpSocket(this);
    // Parented to the socket, so deleting the socket also deletes the timer.
    auto *limit = new QTimer(socket);
    limit->setSingleShot(true);
    // Ends the answer once, however it ends.
    const auto end = [this, socket, what](const QString &outcome) {
        if (socket->property("echoEnded").toBool())
            return;
        socket->setProperty("echoEnded", true);
        --OnTheWay;
        Note(QStringLiteral("%1: %2").arg(what, outcome));
        socket->abort();
        socket->deleteLater();
    };
    connect(limit, &QTimer::timeout, socket, [end] { end(QStringLiteral("failed: timed out")); });
    // The whole answer is queued on connect. Once the write queue is empty, the socket
    // disconnects, and disconnected reports "sent".
    connect(socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, [end, socket] {
        end(socket->bytesToWrite() == 0 ? QStringLiteral("sent") : QStringLiteral("failed: closed early"));
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [end, socket](QAbstractSocket::SocketError e) {
        // The receiver closing after our last byte is the usual end.
        if (e == QAbstractSocket::RemoteHostClosedError && socket->bytesToWrite() == 0)
            return;
        end(QStringLiteral("failed: %1").arg(socket->errorString()));
    });
    // Answers leave from the address the station is listed under, so the
    // receiver finds ECHOTEST as their sender.
    if (!IsWildcard(Set.Address) && Set.Address.protocol() == to.protocol())
        socket->bind(Set.Address, 0);
    // The limit covers the connect and the whole write, not just the connect.
    limit->start(Set.AnswerTimeoutMs);
    socket->connectToHost(to, port);
}

} // namespace echo
