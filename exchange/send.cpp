// Sending the working picture: the three send commands and the send itself.
//
// Every send has a connection of its own, so a send started while an
// earlier one is still under way never disturbs it. Each connection writes
// its picture once, whole, then shuts its side: the receiver sees the end of
// the stream after the last byte. "Sent" means delivered: the receiver
// closed in turn. A failed look-up, connect or write, or a receiver that
// resets the connection, leaves "Failed".
#include "app/gallery.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/statuscolours.h"
#include "app/listenaddress.h"
#include "app/testhooks.h"
#include "exchange/transfercodec.h"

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
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {



void ShowFailed(QLineEdit *field)
{
    ShowStatus(field, QStringLiteral("Failed"), Qt::red);
    QApplication::beep();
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

// How long a sender waits, after its last byte, for the receiver to close
// in turn. A receiver that takes the picture closes at once; one that is
// busy may first let it wait in its queue.
constexpr int kDeliveryWaitMs = 30 * 1000;

// The delivery wait after the last byte: our side is shut for writing, and
// the receiver's answer tells the outcome. An orderly close means it has the
// whole picture ("Sent"); a reset means it threw the connection away
// ("Failed"). Qt reports both as the remote host closing, so the wait reads
// the descriptor itself: Qt's socket gives it up (a duplicate keeps the
// connection open) once every byte has left.
class TDeliveryWait : public QObject {
public:
    TDeliveryWait(qintptr fd, QPointer<QLineEdit> status, QObject *parent)
        : QObject(parent), Fd(fd), Status(std::move(status)), Notifier(fd, QSocketNotifier::Read, this)
    {
        ::shutdown(int(Fd), SHUT_WR);
        connect(&Notifier, &QSocketNotifier::activated, this, &TDeliveryWait::Readable);
        Timer.setSingleShot(true);
        // Neither close nor reset in time: the picture went out whole.
        connect(&Timer, &QTimer::timeout, this, [this] { End(true); });
        Timer.start(kDeliveryWaitMs);
    }
    ~TDeliveryWait() override { ::close(int(Fd)); }

private:
    void Readable()
    {
        char buffer[512];
        const ssize_t n = ::recv(int(Fd), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            return; // a receiver has nothing to say; whatever it says is dropped
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        End(n == 0);
    }
    void End(bool delivered)
    {
        Notifier.setEnabled(false);
        Timer.stop();
        if (Status) {
            if (delivered)
                ShowStatus(Status, QStringLiteral("Sent"), Qt::blue);
            else
                ShowFailed(Status);
        }
        deleteLater();
    }
    qintptr Fd;
    QPointer<QLineEdit> Status;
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
    const std::optional<QHostAddress> address = dottedAddress ? LiteralAddress(destination) : std::nullopt;
    if (dottedAddress && !address) {
        // No address (a number above 255): nothing to connect to, as with a
        // name that cannot be looked up.
        ShowFailed(form->TXStatus);
        return;
    }
    // The field may go before the connection does, when the window closes.
    const QPointer<QLineEdit> status = form->TXStatus;
    auto *socket = new QTcpSocket(form);
    const auto failed = [status, socket] {
        if (socket->property("telvoriaFailed").toBool())
            return;
        socket->setProperty("telvoriaFailed", true);
        if (status)
            ShowFailed(status);
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, picture] { socket->write(picture); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [form, socket, status] {
        if (socket->bytesToWrite() > 0 || socket->property("telvoriaFailed").toBool())
            return;
        // Every byte has left: wait for the receiver's verdict on a
        // descriptor of our own.
        const int fd = ::dup(int(socket->socketDescriptor()));
        socket->setProperty("telvoriaFailed", true); // its own events say nothing more
        socket->abort();
        socket->deleteLater();
        if (fd < 0) {
            if (status)
                ShowStatus(status, QStringLiteral("Sent"), Qt::blue);
            return;
        }
        new TDeliveryWait(fd, status, form);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [failed](QAbstractSocket::SocketError) { failed(); });
    // A test's own source address is IPv4; an IPv6 destination leaves from
    // wherever the system chooses.
    if (!address || address->protocol() != QAbstractSocket::IPv6Protocol)
        BindTestSource(*socket);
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

void TSSTVForm::SendPicture()
{
    ShowStatus(TXStatus, QStringLiteral("Sending"), Colours::Green);
    // Lets the status be drawn before the encoding takes its time.
    QCoreApplication::processEvents();
    const bool large = RadioButton1->isChecked();
    if (large) {
        ImageEnView1->Assign(Image1);
        TxStream = exchange::EncodeJ2K(Image1);
    } else {
        Image3 = exchange::StretchNearest(Image1, exchange::kSmallWidth, exchange::kSmallHeight);
        ImageEnView2->Assign(Image3);
        TxStream = exchange::EncodeJpeg(Image3, exchange::kSmallQuality, ScreenDpi());
    }
    TxSize = int32_t(TxStream.size());
    StartConnection(this, SendDestination, SendDestinationIsAddress, DestinationPort(large), TxStream);
    Gallery->Sent(TxStream, SendDestination, large);
}

void TSSTVForm::SendToClick()
{
    // A station listed under a name rather than a dotted address is looked up.
    const QString destination = IP_Address->text();
    SetSendDestination(destination, IsIPAddress(destination));
    SetupDlg->AutoTX->setChecked(false);
    SendPicture();
}

void TSSTVForm::SendToRXClick()
{
    SetSendDestination(LastRxAddress, true);
    SetupDlg->AutoTX->setChecked(false);
    SendPicture();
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
    SetupDlg->AutoTX->setChecked(false);
    SendPicture();
}
