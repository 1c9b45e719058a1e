#pragma once
// The echo station: a station of the directory that answers every picture
// it receives, to the sender's address, with the picture and a caption, so
// operators can try sending, receiving and being reachable on their own.
//
// It is listed as ECHOTEST by logging in through the service like any
// station (so the service records the address its connection came from,
// in SQLite and on etcd alike), again every LoginSeconds and whenever it
// needs a fresher list: the log-in's reply is also the list of stations
// with their addresses, from which it learns who may be answered.
//
// Everything a stranger can make it hold is bounded: the receiver's own
// limits for connections and bytes, a short queue of pictures waiting for
// the list, one picture decoded and encoded at a time on a worker thread
// with a short queue in front, a few answers on their way, each within a
// time limit.
#include "directory/directoryclient.h"
#include "exchange/receiver.h"

#include "echorules.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>

namespace echo {

struct TEchoSettings {
    // Where the picture ports listen (a wildcard listens everywhere).
    QHostAddress Listen = QHostAddress::LocalHost;
    // The address it is listed under: its log-ins leave from there, and so
    // do its answers.
    QHostAddress Address = QHostAddress::LocalHost;
    quint16 ServicePort = 80;
    quint16 SmallPort = exchange::kSmallPort;
    quint16 LargePort = exchange::kLargePort;
    // Where answers go on the sender's address.
    quint16 AnswerSmallPort = exchange::kSmallPort;
    quint16 AnswerLargePort = exchange::kLargePort;
    int PerMinute = 3;
    int LoginSeconds = 120;
    // A list older than this is asked again before it decides an answer.
    int ListMaxAgeMs = 10 * 1000;
    // Log-ins asked for by arriving pictures come at most this often.
    int MinListIntervalMs = 2000;
    // How long an answer may take, connect to close.
    int AnswerTimeoutMs = 30 * 1000;
    // Bounds of what waits.
    int MaxWaitingForList = 16;
    int MaxWaitingToEncode = 8;
    int MaxAnswersOnTheWay = 8;
    QString Info = QStringLiteral("Echo station: send a picture, it comes back with a caption");
};

class TEchoStation : public QObject {
    Q_OBJECT
public:
    explicit TEchoStation(TEchoSettings settings, QObject *parent = nullptr);
    ~TEchoStation() override;

    // Listens on both picture ports and logs in; false with the reason when
    // a port cannot be had.
    bool Start(QString *error);
    // Logs out (within a few seconds), then calls done.
    void Stop(std::function<void()> done);

    // Each event worth a line in the log.
    std::function<void(const QString &)> Note = [](const QString &) {};

private:
    struct Waiting {
        exchange::Reception Picture;
        qint64 ArrivedMs = 0;
    };
    void Take();
    void Judge(Waiting w);
    void Accept(const exchange::Reception &picture, const QString &call);
    void Login();
    void AskForList();
    void ListArrived(const TDirectoryResult &result);
    void EncodeNext();
    void Encoded();
    void Answer(const QString &peer, exchange::PictureKind kind, const QString &call, const QByteArray &bytes);
    void Refuse(const exchange::Reception &picture, const QString &why);
    // A line that strangers can cause, at most so many a minute.
    void Report(const QString &line);
    qint64 Now() const { return Clock.elapsed(); }

    TEchoSettings Set;
    exchange::TPictureReceiver Receiver;
    TDirectoryClient Directory;
    TAnswerRate Rate;
    QElapsedTimer Clock;
    QTimer LoginTimer, ListTimer;

    // The list from the last log-in's reply.
    TStationList List;
    int ListCount = 0;
    qint64 ListStartedMs = -1; // when the exchange that brought it began
    qint64 ExchangeStartedMs = -1;
    qint64 FailedStartedMs = -1; // when the last exchange that failed began
    QString FailedReason;
    bool Listed = false;
    bool ListAgain = false;
    int RetryMs = 2000; // the next try while it is not listed
    qint64 ReportWindowMs = -1;
    int Reported = 0, Suppressed = 0;
    bool StopAfterExchange = false;
    std::function<void()> Stopped;

    std::deque<Waiting> ForList;
    struct Job {
        exchange::Reception Picture;
        QString Call;
    };
    std::deque<Job> ToEncode;
    QThreadPool Worker;
    QFutureWatcher<TAnswer> Encoding;
    Job Current;
    int OnTheWay = 0;
};

} // namespace echo
