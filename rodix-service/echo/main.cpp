// The echo station's program, started by the directory's run.sh:
//   rodix-echo --listen ADDRESS --service-port PORT [--address ADDRESS]
//              [--per-minute N] [--login-seconds N]
// It draws its captions without a screen, and ends (logging out first) on
// TERM or INT, or when the process that started it is gone.
#include "echohooks.h"
#include "echostation.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// The two ends of the socket pair that main makes. The signal handler writes to end 1 and the
// notifier watches end 0. Both stay -1 until the pair exists, and the handlers are installed only
// after that.
int SignalPipe[2] = {-1, -1};

// Only a single one-byte write happens in signal context. The real work, logging out and quitting,
// runs later on the Qt event loop when the notifier sees the byte. A failed write is ignored,
// because the notifier is disabled after its first wake-up anyway.
void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &c, 1);
}

void Say(const QString &line)
{
    // Each line is prefixed with the UTC time and the program name. It is flushed at once so it
    // reaches the log even if the process ends right after.
    std::fprintf(stderr, "%s rodix-echo: %s\n",
                 qPrintable(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                 qPrintable(line));
    std::fflush(stderr);
}

// The address this host leaves by toward the Internet: what it is listed
// under when it listens everywhere and is given no address. Connecting a
// datagram socket sends nothing.
QHostAddress OutwardAddress()
{
    // Connecting a UDP socket makes the system pick the local address of its route, and
    // localAddress reads that address back. With no route, the connect fails and the address is
    // null, which main turns into an error asking for --address.
    QUdpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("192.0.2.1")), 9);
    probe.waitForConnected(1000);
    return probe.localAddress();
}

bool WholeNumber(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    // Accepts only text that parses as an int within [low, high] and leaves *value untouched
    // otherwise. For example, "0" fails for --service-port (low 1), while "600" passes for
    // --per-minute.
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef __linux__
    // A run.sh killed outright must not leave the station answering.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    // Captions are drawn into pictures: fonts, but no screen.
    std::vector<char *> args(argv, argv + argc);
    // The extra arguments go after the user's own, so QGuiApplication always runs offscreen. They
    // are char arrays because argv needs writable char pointers. count leaves out the nullptr
    // terminator pushed next. args and count live until main returns, so they outlast app as Qt
    // requires.
    char platform[] = "-platform", offscreen[] = "offscreen";
    args.push_back(platform);
    args.push_back(offscreen);
    int count = int(args.size());
    args.push_back(nullptr);
    QGuiApplication app(count, args.data());
    app.setApplicationName(QStringLiteral("rodix-echo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Echo station of the station directory"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Address the picture ports listen on."),
                      QStringLiteral("address"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("address"),
                      QStringLiteral("Address it is listed under (one of this host's); default: the listen "
                                     "address, or the host's outward address when that is a wildcard."),
                      QStringLiteral("address")});
    parser.addOption({QStringLiteral("service-port"), QStringLiteral("Port of the directory service."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("per-minute"), QStringLiteral("Answers per address and minute (3)."),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("login-seconds"), QStringLiteral("Seconds between log-ins (120)."),
                      QStringLiteral("n"), QStringLiteral("120")});
    parser.process(app);

    echo::TEchoSettings settings;
    const auto fail = [](const QString &why) {
        Say(why);
        return 2;
    };
    QString listen = parser.value(QStringLiteral("listen"));
    // Brackets are stripped so an IPv6 address written as "[::1]" is accepted.
    listen.remove(u'[').remove(u']');
    if (!settings.Listen.setAddress(listen))
        return fail(QStringLiteral("--listen: not an address: %1").arg(listen));
    // Either single-family wildcard is widened to Any, so the picture ports take both families and
    // the listed address comes from OutwardAddress.
    if (settings.Listen == QHostAddress::AnyIPv4 || settings.Listen == QHostAddress::AnyIPv6)
        settings.Listen = QHostAddress::Any; // both families
    const bool wildcard = settings.Listen == QHostAddress::Any;
    if (parser.isSet(QStringLiteral("address"))) {
        QString address = parser.value(QStringLiteral("address"));
        address.remove(u'[').remove(u']');
        if (!settings.Address.setAddress(address))
            return fail(QStringLiteral("--address: not an address: %1").arg(address));
    } else {
        settings.Address = wildcard ? OutwardAddress() : settings.Listen;
        if (settings.Address.isNull())
            return fail(QStringLiteral("no address to be listed under: give --address"));
    }
    int port = 0, perMinute = 0, loginSeconds = 0;
    if (!WholeNumber(parser.value(QStringLiteral("service-port")), 1, 65535, &port))
        return fail(QStringLiteral("--service-port: a port number is needed"));
    if (!WholeNumber(parser.value(QStringLiteral("per-minute")), 0, 600, &perMinute))
        return fail(QStringLiteral("--per-minute: a whole number from 0 to 600"));
    if (!WholeNumber(parser.value(QStringLiteral("login-seconds")), 5, 3600, &loginSeconds))
        return fail(QStringLiteral("--login-seconds: a whole number from 5 to 3600"));
    settings.ServicePort = quint16(port);
    settings.PerMinute = perMinute;
    settings.LoginSeconds = loginSeconds;
    // When ListenPort yields no value, the receiver's default ports from TEchoSettings stay.
    settings.SmallPort = echohooks::ListenPort(false).value_or(settings.SmallPort);
    settings.LargePort = echohooks::ListenPort(true).value_or(settings.LargePort);

    echo::TEchoStation station(settings);
    // Note is set before Start, so Start's events are logged too. Until the handlers below are
    // installed, TERM and INT keep their default action.
    station.Note = Say;
    QString error;
    if (!station.Start(&error))
        return fail(QStringLiteral("cannot listen: %1").arg(error));

    // TERM and INT log out first, within a few seconds.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0)
        return fail(QStringLiteral("no socket pair for signals"));
    QSocketNotifier onSignal(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&onSignal, &QSocketNotifier::activated, &app, [&] {
        // The notifier is disabled first so a second signal does not call Stop again. The
        // five-second timer quits even if Stop's callback never comes.
        onSignal.setEnabled(false);
        station.Stop([] { QCoreApplication::quit(); });
        QTimer::singleShot(5000, &app, [] { QCoreApplication::quit(); });
    });
    // Zero-initialised, so sa_flags is 0 and no flag such as SA_RESTART is set.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return app.exec();
}
