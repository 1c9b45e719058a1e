// Sending the working picture: the three send commands and the send itself.
//
// Every send has a connection of its own, so a send started while an
// earlier one is still under way never disturbs it. Each connection writes
// its picture once, whole, then shuts its side: the receiver sees the end of
// the stream after the last byte. "Sent" means delivered: the receiver
// closed in turn, or at least its system took every byte. A failed look-up,
// connect or write, a receiver that resets the connection or takes nothing
// for 30 s, leaves "Failed", with the reason in the status bar.
#include "history/gallery.h"
#include "app/backgroundwork.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"
#include "app/listenaddress.h"
#include "app/testhooks.h"
#include "exchange/socketio.h"
#include "exchange/transfercodec.h"
#include "templates/replies.h"

#include <QApplication>
#include <QCheckBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// How long a send may make no progress (look-up, connect, the receiver
// taking bytes), and how long it waits after its last byte for the
// receiver's verdict. Tests shorten it with TELVORIA_TEST_SEND_WAIT_MS.
int SendWaitMs()
{
    return testhooks::SendWaitMs().value_or(30 * 1000);
}

// The outcome of one send, where the operator sees it: "Sent" or "Failed" in
// the transmit status, and the reason of a failure in the status bar.
class TSendReport {
public:
    TSendReport(TSSTVForm *form, const QString &destination, quint16 port)
        : Status(form->TXStatus), Bar(form->StationStatus),
          Where(destination.contains(u':') ? QStringLiteral("[%1]:%2").arg(destination).arg(port)
                                           : QStringLiteral("%1:%2").arg(destination).arg(port))
    {
    }
    void Sent() const
    {
        if (Status)
            ShowStatus(Status, QStringLiteral("Sent"), Qt::blue);
        // An earlier failure's reason is no longer the news.
        if (Bar)
            Bar->Notices().Set(TStationStatus::Topic::Sending, QString());
    }
    void Failed(const QString &reason) const
    {
        if (Status) {
            ShowStatus(Status, QStringLiteral("Failed"), Qt::red);
            QApplication::beep();
        }
        if (Bar)
            Bar->Notices().Set(TStationStatus::Topic::Sending,
                               QStringLiteral("Send to %1 failed: %2").arg(Where, reason),
                               TStationStatus::Level::Warning);
    }

private:
    // The fields may go before the connection does, when the window closes.
    QPointer<QLineEdit> Status;
    QPointer<TStationStatusBar> Bar;
    QString Where;
};

QString ErrnoReason(int error)
{
    switch (error) {
    case ECONNREFUSED: return QStringLiteral("connection refused");
    case ECONNRESET:
    case EPIPE: return QStringLiteral("connection reset");
    case ETIMEDOUT: return QStringLiteral("timed out");
    case EHOSTUNREACH: return QStringLiteral("host not reachable");
    case ENETUNREACH: return QStringLiteral("network not reachable");
    default: return QString::fromLocal8Bit(std::strerror(error)).toLower();
    }
}

QString SocketReason(const QTcpSocket &socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("connection closed by the receiver");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("timed out");
    default: {
        QString text = socket.errorString();
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return text;
    }
    }
}

// The receiver's port for a picture kind. Tests that run beside other copies
// of the program point sends elsewhere with TELVORIA_TEST_SEND_PORT_SMALL and
// TELVORIA_TEST_SEND_PORT_LARGE; operators never set them.
quint16 DestinationPort(bool large)
{
    return testhooks::SendPort(large).value_or(large ? exchange::kLargePort : exchange::kSmallPort);
}

// The density written into the small picture's JFIF header: the screen's.
int ScreenDpi()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const int dpi = qRound(screen->logicalDotsPerInchX());
        if (dpi > 0)
            return dpi;
    }
    return exchange::kDefaultDpi;
}

// The delivery wait after the last byte: our side is shut for writing, and
// the receiver's answer tells the outcome. An orderly close means it has the
// whole picture ("Sent"); a reset means it threw the connection away
// ("Failed"). Qt reports both as the remote host closing, so the wait reads
// the descriptor itself: Qt's socket gives it up (a duplicate keeps the
// connection open) once every byte has left. A receiver that neither closes
// nor resets in time has the picture only if its system took every byte:
// one that keeps its window shut leaves them with us.
class TDeliveryWait : public QObject {
public:
    TDeliveryWait(qintptr fd, TSendReport report, QObject *parent)
        : QObject(parent), Fd(fd), Report(std::move(report)), Notifier(fd, QSocketNotifier::Read, this)
    {
        exchange::ShutdownWrite(Fd);
        connect(&Notifier, &QSocketNotifier::activated, this, &TDeliveryWait::Readable);
        Timer.setSingleShot(true);
        connect(&Timer, &QTimer::timeout, this, &TDeliveryWait::TimedOut);
        Timer.start(SendWaitMs());
    }
    ~TDeliveryWait() override { exchange::CloseDescriptor(Fd); }

private:
    void Readable()
    {
        const std::optional<int> answer = exchange::AwaitedAnswer(Fd);
        if (!answer)
            return;
        End(*answer == 0 ? QString() : ErrnoReason(*answer));
    }
    void TimedOut()
    {
        const std::optional<int> left = exchange::UnacknowledgedBytes(Fd);
        if (left && *left > 1)
            End(QStringLiteral("timed out, the receiver did not take %1 bytes").arg(*left - 1));
        else
            End(QString());
    }
    // An empty reason: delivered.
    void End(const QString &reason)
    {
        Notifier.setEnabled(false);
        Timer.stop();
        if (reason.isEmpty())
            Report.Sent();
        else
            Report.Failed(reason);
        deleteLater();
    }
    qintptr Fd;
    TSendReport Report;
    QSocketNotifier Notifier;
    QTimer Timer;
};

// The address to connect to: a dotted address as operators type it (the
// socket layer would read "010" as octal; operators mean ten), or an IPv6
// address as a peer that came over IPv6 is known by.
std::optional<QHostAddress> LiteralAddress(const QString &destination)
{
    if (const std::optional<uint32_t> v4 = exchange::DottedAddressValue(destination))
        return QHostAddress(*v4);
    QHostAddress v6;
    if (destination.contains(u':') && v6.setAddress(destination) && v6.protocol() == QAbstractSocket::IPv6Protocol)
        return v6;
    return std::nullopt;
}

// One outgoing picture on a connection of its own. The connection owns
// itself: it goes away once it has closed or failed.
void StartConnection(TSSTVForm *form, const QString &destination, bool dottedAddress, quint16 port,
                     const QByteArray &picture)
{
    const TSendReport report(form, destination, port);
    const std::optional<QHostAddress> address = dottedAddress ? LiteralAddress(destination) : std::nullopt;
    if (dottedAddress && !address) {
        // No address (a number above 255): nothing to connect to, as with a
        // name that cannot be looked up.
        report.Failed(QStringLiteral("not an address"));
        return;
    }
    auto *socket = new QTcpSocket(form);
    // No progress for this long (look-up, connect, the receiver taking
    // bytes) ends the send.
    auto *stall = new QTimer(socket);
    stall->setSingleShot(true);
    const auto failed = [report, socket](const QString &reason) {
        if (socket->property("telvoriaFailed").toBool())
            return;
        socket->setProperty("telvoriaFailed", true);
        report.Failed(reason);
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(stall, &QTimer::timeout, socket, [failed] { failed(QStringLiteral("timed out")); });
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, stall, picture] {
        stall->start(SendWaitMs());
        socket->write(picture);
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [form, socket, stall, report] {
        if (socket->property("telvoriaFailed").toBool())
            return;
        if (socket->bytesToWrite() > 0) {
            stall->start(SendWaitMs());
            return;
        }
        stall->stop();
        // Every byte has left: wait for the receiver's verdict on a
        // descriptor of our own.
        const qintptr fd = exchange::DuplicateDescriptor(socket->socketDescriptor());
        socket->setProperty("telvoriaFailed", true); // its own events say nothing more
        socket->abort();
        socket->deleteLater();
        if (fd < 0) {
            report.Sent();
            return;
        }
        new TDeliveryWait(fd, report, form);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                     [failed, socket](QAbstractSocket::SocketError) { failed(SocketReason(*socket)); });
    // A test's own source address is IPv4; an IPv6 destination leaves from
    // wherever the system chooses.
    if (!address || address->protocol() != QAbstractSocket::IPv6Protocol)
        BindTestSource(*socket);
    stall->start(SendWaitMs());
    if (address)
        socket->connectToHost(*address, port);
    else
        socket->connectToHost(destination, port);
}

} // namespace

bool TSSTVForm::IsIPAddress(const QString &text) const
{
    return exchange::IsIPAddress(text);
}

void TSSTVForm::SetSendDestination(const QString &destination, bool dottedAddress)
{
    SendDestination = destination;
    SendDestinationIsAddress = dottedAddress;
}

namespace {

// One encoding at a time, in the order the sends began: each connection
// opens in that order, and TxStream ends as the latest send's picture.
QThreadPool *EncodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

} // namespace

void TSSTVForm::SendPicture()
{
    SendPicture(Image1);
}

void TSSTVForm::SendPicture(const QImage &source)
{
    const bool working = &source == &Image1;
    // "Sending" stays in view while the picture is encoded on a worker: the
    // window goes on with its events meanwhile.
    ShowStatus(TXStatus, QStringLiteral("Sending"), Colours::Green);
    const bool large = RadioButton1->isChecked();
    // What goes out is taken now: the picture, its mode and its destination
    // as they stand at the command, whatever changes before it is encoded.
    QImage picture;
    int dpi = 0;
    if (large) {
        if (working)
            ImageEnView1->Assign(Image1);
        picture = source.copy();
    } else {
        picture = exchange::StretchNearest(source, exchange::kSmallWidth, exchange::kSmallHeight);
        // The small view shows the working picture's small copy only.
        if (working) {
            Image3 = picture;
            ImageEnView2->Assign(Image3);
        }
        dpi = ScreenDpi();
    }
    const QString destination = SendDestination;
    const bool dottedAddress = SendDestinationIsAddress;
    const quint16 port = DestinationPort(large);
    RunOnWorker(
        EncodePool(), this,
        [picture, large, dpi] {
            return Outcome([&] {
                return large ? exchange::EncodeJ2K(picture)
                             : exchange::EncodeJpeg(picture, exchange::kSmallQuality, dpi);
            });
        },
        [this, destination, dottedAddress, port, large](const TOutcome<QByteArray> &encoded) {
            if (!encoded.Error.isEmpty()) {
                // As an encoder failure always was: its box, and "Sending" left standing.
                ShowErrorBox(encoded.Error);
                return;
            }
            // The connection opens only once the picture is ready: one write.
            TxStream = encoded.Value;
            TxSize = int32_t(TxStream.size());
            StartConnection(this, destination, dottedAddress, port, TxStream);
            Gallery->Sent(TxStream, destination, large);
        });
}

void TSSTVForm::SendToClick()
{
    // A station listed under a name rather than a dotted address is looked up.
    const QString destination = IP_Address->text();
    SetSendDestination(destination, IsIPAddress(destination));
    Replies->UntickAutoRespond();
    SendPicture();
}

void TSSTVForm::SendToRXClick()
{
    SetSendDestination(LastRxAddress, true);
    Replies->UntickAutoRespond();
    // The working picture shows the received page after a reception: the
    // sender never gets its own picture back, but the selected transmit page.
    if (TxPageShown)
        SendPicture();
    else
        SendPicture(TxPages[TxPageIndex & 3]);
}

void TSSTVForm::SendToIPClick()
{
    const QString destination = IPAddress->text();
    if (!IsIPAddress(destination)) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Invalid IP Address entered."),
                        QStringLiteral("Incorret IP format - should be: xxx.xxx.xxx.xxx (where xxx is 1 to 3 digits)"),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    SetSendDestination(destination, true);
    Replies->UntickAutoRespond();
    SendPicture();
}
