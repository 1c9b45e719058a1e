// Whole-program figures with running copies of the program (the end-to-end
// peer: the program plus its control socket), all on loopback:
//   bench_stations latency N   click of SendToIP on one copy until the other's
//                              Connected field reads "Received", both sizes
//   bench_stations load S P    S senders of P pictures each (both ports mixed)
//                              against one copy with Auto Save ticked
//   bench_stations hostile [respond]  16 huge code streams from 4 addresses:
//                              the receiving window's longest stall and peak memory
//   bench_stations startup R   process start until the window answers shown,
//                              less the splash pause; peak memory of a plain start
//   bench_stations photos DIR N  on the photographs DIR/*-large.ppm: click to
//                              "Received" beside the in-process encode + decode
//                              of the same photographs, and the sender's
//                              longest stall over 20 large sends
//   bench_stations photoload DIR S P  load on the photographs, checked to be
//                              filed in the order the connections ended
//   bench_stations loadstall FILE  the longest stall while the window loads FILE
// Each prints Markdown table rows: | measure | ours | reference | ratio | notes |
#include "exchange/transfercodec.h"
#include "tests/exchange/codectestpictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSplashMs = 1000;

quint16 FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

long VmHWMkB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Processor time a process has used so far, user and system, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks > 0 ? ticks : 100);
}

class Peer {
public:
    Peer(const QString &call, const QString &address) : Call(call), ControlPort(FreePort())
    {
        const QString folder = Dir.path();
        QFile servers(folder + "/Servers.txt");
        servers.open(QIODevice::WriteOnly);
        servers.write("127.0.0.1\r\n");
        servers.close();
        // No directory service: the directory port is one nobody listens on,
        // and nobody clicks Connect.
        QFile config(folder + "/Config.txt");
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("%1\r\nStation %1\r\n127.0.0.1\r\n%2\r\n Head\r\n Foot\r\n%3\r\n")
                         .arg(call).arg(FreePort()).arg(SavePath()).toLatin1());
        config.close();
        // Never a real router from a test or a benchmark.
        QFile ini(folder + "/Telvoria.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[Network]\r\nPortMapping=false\r\n");
        ini.close();
        QDir().mkpath(SavePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TELVORIA_TEST_LISTEN_ADDRESS", address);
        env.insert("TELVORIA_PEER_CONTROL", QString::number(ControlPort));
        Process.setProcessEnvironment(env);
        Process.setWorkingDirectory(folder);
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Clock.start();
        Process.start(TELVORIA_PEER, {});
    }
    ~Peer()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    // Connects the control socket and asks "shown" every 2 ms until the
    // window answers that it is visible; the ms since the process start.
    qint64 WaitShown()
    {
        while (Clock.elapsed() < 60000 && Process.state() != QProcess::NotRunning) {
            if (Control.state() != QAbstractSocket::ConnectedState) {
                Control.abort();
                Control.connectToHost(QHostAddress::LocalHost, ControlPort);
                if (!Control.waitForConnected(50)) {
                    QThread::msleep(2);
                    continue;
                }
            }
            if (Ask("shown") == "1")
                return Clock.elapsed();
            QThread::msleep(2);
        }
        return -1;
    }

    QString Ask(const QString &line)
    {
        Control.write(line.toUtf8() + '\n');
        Control.flush();
        QElapsedTimer t;
        t.start();
        while (!Control.canReadLine() && t.elapsed() < 60000)
            if (!Control.waitForReadyRead(1000) && Control.state() != QAbstractSocket::ConnectedState)
                break;
        return QString::fromUtf8(Control.readLine()).trimmed();
    }

    bool WaitFor(const QString &line, const QString &expected, int ms = 30000, int pollMs = 1)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (Ask(line) == expected)
                return true;
            if (pollMs)
                QThread::msleep(pollMs);
        }
        return false;
    }

    QString SavePath() const { return Dir.path() + "/RXPics"; }
    // Pictures only: the save folder also holds the contact log.
    int SavedCount() const
    {
        return int(QDir(SavePath()).entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files).size());
    }

    QString Call;
    quint16 ControlPort;
    QTemporaryDir Dir;
    QProcess Process;
    QTcpSocket Control;
    QElapsedTimer Clock;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void Row(const QString &measure, const QString &ours, const QString &notes)
{
    std::printf("| %s | %s | | | %s |\n", qPrintable(measure), qPrintable(ours), qPrintable(notes));
    std::fflush(stdout);
}

void Row(const QString &measure, const QString &ours, const QString &reference, const QString &ratio,
         const QString &notes)
{
    std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(measure), qPrintable(ours), qPrintable(reference),
                qPrintable(ratio), qPrintable(notes));
    std::fflush(stdout);
}

// Both copies up, and a's destination 127.0.0.3, where b listens.
bool AimedAt(Peer &a, Peer &b)
{
    if (a.WaitShown() < 0 || b.WaitShown() < 0) {
        std::fprintf(stderr, "the peers did not start\n");
        return false;
    }
    a.Ask("settext IPAddress 127.0.0.3");
    a.WaitFor("text IPAddress", "127.0.0.3");
    return true;
}

// One click of SendToIP on a until b's Connected reads "Received", in ms
// (nothing when it never does); then both finish with that picture.
std::optional<double> ClickToReceived(Peer &a, Peer &b)
{
    const int ended = b.Ask("ended").toInt();
    b.Ask("settext Connected -");
    b.WaitFor("text Connected", "-");
    a.Ask("settext TXStatus -");
    a.WaitFor("text TXStatus", "-");
    QElapsedTimer t;
    t.start();
    a.Ask("click SendToIP");
    // Poll every 1 ms; each poll is one round trip through the control socket.
    if (!b.WaitFor("text Connected", "Received", 20000, 1))
        return std::nullopt;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    b.WaitFor("ended", QString::number(ended + 1), 10000, 2);
    a.WaitFor("text TXStatus", "Sent", 10000, 2);
    return ms;
}

int Latency(int n)
{
    Peer a("ALPHA", "127.0.0.2"), b("BRAVO", "127.0.0.3");
    if (!AimedAt(a, b))
        return 1;
    struct Mode {
        const char *button, *label;
    };
    for (const Mode mode : {Mode{"RadioButton1", "512x384 JPEG 2000 (27223)"}, Mode{"RadioButton2", "320x256 JPEG (27222)"}}) {
        a.Ask(QStringLiteral("click %1").arg(mode.button));
        QThread::msleep(50);
        std::vector<double> ms;
        int failed = 0;
        for (int i = 0; i < n; ++i) {
            if (const std::optional<double> t = ClickToReceived(a, b))
                ms.push_back(*t);
            else
                ++failed;
        }
        Row(QStringLiteral("Click SendToIP to \"Received\", %1").arg(mode.label),
            QStringLiteral("%1 ms").arg(Median(ms), 0, 'f', 1),
            QStringLiteral("median of %1 (min %2, max %3%4); two peer processes on loopback, "
                           "receiver polled every 1 ms through its control socket")
                .arg(ms.size())
                .arg(ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()), 0, 'f', 1)
                .arg(ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 1)
                .arg(failed ? QStringLiteral(", %1 never arrived").arg(failed) : QString()));
    }
    return 0;
}

// One sender: P pictures one after another, a connection each, the port
// alternating; a picture the receiver refused (reset) is counted and sent again.
struct SenderResult {
    int Delivered = 0, Refused = 0, Failed = 0;
};

bool SendOnce(const char *from, const char *to, uint16_t port, const QByteArray &bytes, bool &refused)
{
    refused = false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    inet_pton(AF_INET, to, &dst.sin_addr);
    dst.sin_port = htons(port);
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) == 0 &&
              connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) == 0;
    for (qsizetype off = 0; ok && off < bytes.size();) {
        const ssize_t w = send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (w <= 0)
            ok = false;
        else
            off += w;
    }
    if (ok) {
        // The receiver closes once it has the picture; a refused connection
        // is reset instead.
        shutdown(fd, SHUT_WR);
        char c;
        ok = recv(fd, &c, 1, 0) == 0;
    }
    if (!ok)
        refused = true;
    close(fd);
    return ok;
}

// The photographs' large pictures, named by their files.
QList<QImage> Photographs(const QString &dir)
{
    QList<QImage> photos;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*-large.ppm")}, QDir::Files, QDir::Name))
        photos << QImage(QDir(dir).filePath(name)).convertToFormat(QImage::Format_RGB888);
    return photos;
}

int Load(int senders, int pictures, const QList<QImage> &photos = {})
{
    // The benchmark's own picture, or the photographs in turn.
    QList<QByteArray> j2ks, jpegs;
    for (const QImage &large :
         photos.isEmpty() ? QList<QImage>{codectest::PhotoLike(exchange::kLargeWidth, exchange::kLargeHeight)} : photos) {
        j2ks << exchange::EncodeJ2K(large);
        jpegs << exchange::EncodeJpeg(exchange::StretchNearest(large, exchange::kSmallWidth, exchange::kSmallHeight));
    }
    Peer b("BRAVO", "127.0.0.3");
    if (b.WaitShown() < 0) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    b.Ask("check AutoSave 1");
    b.WaitFor("text AutoSave", "Auto Save|1|1", 5000, 5);
    const bool ordered = !photos.isEmpty();
    if (ordered && b.Ask("watchorder") != "ok") {
        std::fprintf(stderr, "the peer cannot watch the filing order\n");
        return 1;
    }
    const long startHWM = VmHWMkB(b.Process.processId());
    const double startCpu = CpuSeconds(b.Process.processId());

    std::vector<SenderResult> results(static_cast<size_t>(senders));
    std::vector<std::thread> threads;
    QElapsedTimer t;
    t.start();
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            const QByteArray from = QStringLiteral("127.0.1.%1").arg(s + 1).toLatin1();
            for (int p = 0; p < pictures; ++p) {
                const bool isLarge = (s + p) % 2 == 0;
                const int which = (s + p) % int(j2ks.size());
                for (int attempt = 0; attempt < 50; ++attempt) {
                    bool refused = false;
                    if (SendOnce(from.constData(), "127.0.0.3", isLarge ? exchange::kLargePort : exchange::kSmallPort,
                                 isLarge ? j2ks[which] : jpegs[which], refused)) {
                        ++results[size_t(s)].Delivered;
                        break;
                    }
                    ++results[size_t(s)].Refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (attempt == 49)
                        ++results[size_t(s)].Failed;
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    const double sentMs = double(t.nsecsElapsed()) / 1e6;
    SenderResult total;
    for (const auto &r : results) {
        total.Delivered += r.Delivered;
        total.Refused += r.Refused;
        total.Failed += r.Failed;
    }
    // Every delivered picture filed and saved (or nothing more for 20 s).
    int saved = 0, last = -1;
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < 20000) {
        saved = b.SavedCount();
        if (saved != last) {
            last = saved;
            still.restart();
        }
        if (saved >= total.Delivered && b.Ask("ended").toInt() >= total.Delivered)
            break;
        QThread::msleep(5);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const double cpu = CpuSeconds(b.Process.processId()) - startCpu;
    const int ended = b.Ask("ended").toInt();
    const long hwm = VmHWMkB(b.Process.processId());
    // History records are written behind the filing: a moment for the last.
    QString order;
    if (ordered) {
        for (int i = 0; i < 200 && !b.Ask("order").startsWith(QStringLiteral("ended %1 filed %1").arg(total.Delivered)); ++i)
            QThread::msleep(10);
        order = QStringLiteral("; filing order against the order the connections ended: %1").arg(b.Ask("order"));
    }
    Row(QStringLiteral("Pictures received per second, %1 senders x %2 pictures, both ports, Auto Save%3")
            .arg(senders).arg(pictures).arg(ordered ? QStringLiteral(", %1 photographs").arg(photos.size()) : QString()),
        QStringLiteral("%1 /s").arg(saved / (ms / 1000.0), 0, 'f', 1),
        QStringLiteral("%1 saved of %2 sent in %3 s (senders done at %4 s); the receiver used %9 s of "
                       "processor time meanwhile (%10 of the %11 cores' time); %5 connections refused by the "
                       "receiver's limit of open connections and sent again; %6 receptions ended%7%8")
            .arg(saved).arg(senders * pictures).arg(ms / 1000.0, 0, 'f', 2).arg(sentMs / 1000.0, 0, 'f', 2)
            .arg(total.Refused).arg(ended)
            .arg(total.Failed ? QStringLiteral("; %1 never delivered").arg(total.Failed) : QString())
            .arg(order)
            .arg(cpu, 0, 'f', 2)
            .arg(QStringLiteral("%1%").arg(100.0 * cpu / (ms / 1000.0) / std::max(1, QThread::idealThreadCount()), 0, 'f', 0))
            .arg(QThread::idealThreadCount()));
    Row(QStringLiteral("Peak memory (VmHWM) of the receiving peer after the load run%1")
            .arg(ordered ? QStringLiteral(", photographs") : QString()),
        QStringLiteral("%1 MiB").arg(hwm / 1024.0, 0, 'f', 1),
        QStringLiteral("%1 MiB before the load, window shown").arg(startHWM / 1024.0, 0, 'f', 1));
    return 0;
}

// Puts a photograph into transmit page 1 and shows it, as an operator who
// loaded it would (page 2 first, so page 1 is read afresh when chosen).
bool ShowPhotograph(Peer &a, const QString &file)
{
    a.Ask("click SpeedButton6");
    if (!a.WaitFor("text SpeedButton6", "Page 2|1|1", 5000, 2) || a.Ask("setpage tx 1 " + file) != "ok")
        return false;
    a.Ask("click SpeedButton5");
    return a.WaitFor("text SpeedButton5", "Page 1|1|1", 5000, 2);
}

// Click to "Received" on the photographs, both sizes, beside what encoding
// and decoding the same photographs take in this process; then the
// sender's longest stall over 20 large sends.
int Photos(const QString &dir, int n)
{
    const QStringList files = QDir(dir).entryList({QStringLiteral("*-large.ppm")}, QDir::Files, QDir::Name);
    const QList<QImage> photos = Photographs(dir);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no photographs in %s\n", qPrintable(dir));
        return 1;
    }
    // The codec work of one send and its reception, per photograph (the
    // median of 5), then over the photographs in the order they are sent.
    std::vector<double> codecLarge, codecSmall;
    for (int i = 0; i < n; ++i) {
        const QImage &photo = photos[i % photos.size()];
        std::vector<double> l, sm;
        for (int k = 0; k < 5; ++k) {
            QElapsedTimer t;
            t.start();
            const QByteArray j2k = exchange::EncodeJ2K(photo);
            const exchange::Decoded d = exchange::DecodeJ2K(j2k);
            l.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            const QByteArray jpeg =
                exchange::EncodeJpeg(exchange::StretchNearest(photo, exchange::kSmallWidth, exchange::kSmallHeight));
            const exchange::Decoded ds = exchange::DecodeJpeg(jpeg);
            sm.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!d || !ds)
                return std::fprintf(stderr, "photograph %d does not decode\n", i), 1;
        }
        codecLarge.push_back(Median(l));
        codecSmall.push_back(Median(sm));
    }

    Peer a("ALPHA", "127.0.0.2"), b("BRAVO", "127.0.0.3");
    if (!AimedAt(a, b))
        return 1;
    struct Mode {
        const char *button, *label;
        std::vector<double> *codec;
        double target; // ms over the codec work; < 0: an absolute bound
    };
    for (const Mode mode : {Mode{"RadioButton1", "512x384 JPEG 2000 (27223)", &codecLarge, 3},
                            Mode{"RadioButton2", "320x256 JPEG (27222)", &codecSmall, -2}}) {
        a.Ask(QStringLiteral("click %1").arg(mode.button));
        QThread::msleep(50);
        std::vector<double> ms;
        int failed = 0;
        for (int i = 0; i < n; ++i) {
            if (!ShowPhotograph(a, QDir(dir).filePath(files[i % files.size()]))) {
                ++failed;
                continue;
            }
            if (const std::optional<double> t = ClickToReceived(a, b))
                ms.push_back(*t);
            else
                ++failed;
        }
        const double ours = Median(ms), codec = Median(*mode.codec);
        Row(QStringLiteral("Click SendToIP to \"Received\", %1, %2 photographs: click vs in-process encode + decode")
                .arg(mode.label).arg(photos.size()),
            QStringLiteral("%1 ms").arg(ours, 0, 'f', 1), QStringLiteral("%1 ms").arg(codec, 0, 'f', 1),
            QStringLiteral("%1").arg(ours / codec, 0, 'f', 2),
            QStringLiteral("median of %1 (min %2, max %3%4); target %5; the photographs in turn, each shown in "
                           "transmit page 1 before its click")
                .arg(ms.size())
                .arg(ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()), 0, 'f', 1)
                .arg(ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 1)
                .arg(failed ? QStringLiteral(", %1 failed").arg(failed) : QString())
                .arg(mode.target >= 0 ? QStringLiteral("at most encode + decode + %1 ms = %2 ms")
                                            .arg(mode.target).arg(codec + mode.target, 0, 'f', 1)
                                      : QStringLiteral("at most %1 ms").arg(-mode.target)));
    }

    // The sender's window while it sends 20 large photographs, one after
    // another; showing each photograph is not counted.
    a.Ask("click RadioButton1");
    QThread::msleep(50);
    std::vector<double> stalls;
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        if (!ShowPhotograph(a, QDir(dir).filePath(files[i % files.size()]))) {
            ++failed;
            continue;
        }
        a.Ask("settext TXStatus -");
        a.WaitFor("text TXStatus", "-");
        QThread::msleep(20);
        a.Ask("stall");
        a.Ask("click SendToIP");
        qint64 longest = 0;
        QElapsedTimer t;
        t.start();
        QString status;
        while (t.elapsed() < 20000) {
            longest = std::max(longest, a.Ask("stall").toLongLong());
            status = a.Ask("text TXStatus");
            if (status == "Sent" || status == "Failed")
                break;
            QThread::msleep(5);
        }
        longest = std::max(longest, a.Ask("stall").toLongLong());
        if (status != "Sent")
            ++failed;
        stalls.push_back(double(longest));
    }
    Row(QStringLiteral("Longest stall of the sending window, 20 large photographs sent one after another"),
        QStringLiteral("%1 ms").arg(stalls.empty() ? -1 : *std::max_element(stalls.begin(), stalls.end()), 0, 'f', 0),
        QStringLiteral("16 ms (target)"), QString(),
        QStringLiteral("median of the 20 sends' longest %1 ms%2; a 5 ms timer on the window thread, from the click "
                       "until \"Sent\"")
            .arg(Median(stalls), 0, 'f', 0)
            .arg(failed ? QStringLiteral(", %1 not sent").arg(failed) : QString()));
    return 0;
}

// The window's longest stall while it loads a picture file through
// File > Load, from when Load goes off (the read has begun) until it is
// back (the picture is in place); the file dialog itself is not counted.
int LoadStall(const QString &file)
{
    Peer a("ALPHA", "127.0.0.2");
    if (a.WaitShown() < 0) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    const QString before = a.Ask("digest work");
    a.Ask("load " + file);
    if (!a.WaitFor("text LoadPict1", "Load|0|0", 30000, 0)) {
        const QString state = a.Ask("text LoadPict1");
        std::fprintf(stderr, "the load did not begin (%s)\n", qPrintable(state));
        return 1;
    }
    a.Ask("stall");
    QElapsedTimer t;
    t.start();
    qint64 longest = 0, at = 0;
    while (t.elapsed() < 120000) {
        const qint64 stall = a.Ask("stall").toLongLong();
        if (stall > longest)
            longest = stall, at = t.elapsed();
        if (a.Ask("text LoadPict1").startsWith("Load|1"))
            break;
        QThread::msleep(2);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (const qint64 stall = a.Ask("stall").toLongLong(); stall > longest)
        longest = stall, at = t.elapsed();
    const bool changed = a.Ask("digest work") != before;
    QImageReader reader(file);
    Row(QStringLiteral("Longest window stall while loading a %1-megapixel JPEG (%2x%3, %4 MB)")
            .arg(reader.size().width() * qint64(reader.size().height()) / 1e6, 0, 'f', 0)
            .arg(reader.size().width()).arg(reader.size().height())
            .arg(QFileInfo(file).size() / 1e6, 0, 'f', 1),
        QStringLiteral("%1 ms").arg(longest), QStringLiteral("16 ms (target)"), QString(),
        QStringLiteral("loaded in %1 ms, the longest stall ending %2 ms in%3; a 5 ms timer on the window thread while "
                       "Load is off")
            .arg(ms, 0, 'f', 0)
            .arg(at)
            .arg(changed ? QString() : QStringLiteral("; the working picture did not change: the load failed")));
    return 0;
}

// Sixteen valid code streams of 1.8 KB that declare 8000 by 8000 pixels,
// from four addresses at once: how long the receiving window stalls and how
// much memory the receiver takes.
int Hostile(bool autoRespond)
{
    QFile file(QStringLiteral(TELVORIA_HOSTILE_DIR "/flat8000.j2k"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no hostile picture\n");
        return 1;
    }
    const QByteArray huge = file.readAll();
    Peer b("BRAVO", "127.0.0.3");
    if (b.WaitShown() < 0) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    b.Ask("check AutoSave 1");
    if (autoRespond)
        b.Ask("check AutoTX 1");
    const long startHWM = VmHWMkB(b.Process.processId());
    b.Ask("stall");
    constexpr int kAddresses = 4, kEach = 4;
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    QElapsedTimer t;
    t.start();
    for (int s = 0; s < kAddresses; ++s)
        threads.emplace_back([&, s] {
            const QByteArray from = QStringLiteral("127.0.2.%1").arg(s + 1).toLatin1();
            std::vector<std::thread> at;
            for (int p = 0; p < kEach; ++p)
                at.emplace_back([&] {
                    bool refused = false;
                    delivered += SendOnce(from.constData(), "127.0.0.3", exchange::kLargePort, huge, refused);
                });
            for (auto &th : at)
                th.join();
        });
    qint64 stall = 0;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 120000 && b.Ask("ended").toInt() < kAddresses * kEach) {
        stall = std::max(stall, b.Ask("stall").toLongLong());
        QThread::msleep(20);
    }
    for (auto &th : threads)
        th.join();
    stall = std::max(stall, b.Ask("stall").toLongLong());
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const long hwm = VmHWMkB(b.Process.processId());
    const QString what = autoRespond ? QStringLiteral(", Auto Respond ticked") : QString();
    Row(QStringLiteral("Longest window stall, 16 huge code streams (8000x8000, %1 B) from 4 addresses%2")
            .arg(huge.size()).arg(what),
        QStringLiteral("%1 ms").arg(stall),
        QStringLiteral("%1 of 16 filed in %2 s; %3 senders saw their picture taken")
            .arg(b.Ask("ended")).arg(ms / 1000.0, 0, 'f', 2).arg(delivered.load()));
    Row(QStringLiteral("Peak memory (VmHWM) of the receiving peer, 16 huge code streams%1").arg(what),
        QStringLiteral("%1 MiB").arg(hwm / 1024.0, 0, 'f', 1),
        QStringLiteral("%1 MiB before, window shown").arg(startHWM / 1024.0, 0, 'f', 1));
    return 0;
}

int Startup(int runs)
{
    std::vector<double> ms;
    long hwm = -1;
    for (int i = 0; i < runs; ++i) {
        Peer p("ALPHA", "127.0.0.2");
        const qint64 shown = p.WaitShown();
        if (shown < 0)
            continue;
        ms.push_back(double(shown - kSplashMs));
        if (i == 0) {
            QThread::msleep(2000);
            hwm = VmHWMkB(p.Process.processId());
        }
    }
    QStringList all;
    for (double v : ms)
        all << QString::number(v, 'f', 0);
    Row(QStringLiteral("Start-up to main window shown, less the 1,000 ms splash pause"),
        QStringLiteral("%1 ms").arg(Median(ms), 0, 'f', 0),
        QStringLiteral("median of %1 runs (%2 ms); from QProcess start of the peer (offscreen) until its control "
                       "socket answers that the window is visible, polled every 2 ms, minus 1000 ms")
            .arg(ms.size()).arg(all.join(", ")));
    Row(QStringLiteral("Peak memory (VmHWM) of a plain start"), QStringLiteral("%1 MiB").arg(hwm / 1024.0, 0, 'f', 1),
        QStringLiteral("peer process, window shown, 2 s after start-up, nothing received"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == "latency")
        return Latency(std::max(1, args.value(2, "10").toInt()));
    if (mode == "hostile")
        return Hostile(argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("respond"));
    if (mode == "load")
        return Load(std::max(1, args.value(2, "20").toInt()), std::max(1, args.value(3, "10").toInt()));
    if (mode == "photos")
        return Photos(args.value(2), std::max(1, args.value(3, "14").toInt()));
    if (mode == "photoload") {
        const QList<QImage> photos = Photographs(args.value(2));
        if (photos.isEmpty())
            return std::fprintf(stderr, "no photographs\n"), 1;
        return Load(std::max(1, args.value(3, "20").toInt()), std::max(1, args.value(4, "10").toInt()), photos);
    }
    if (mode == "loadstall")
        return LoadStall(args.value(2));
    if (mode == "startup")
        return Startup(std::max(1, args.value(2, "3").toInt()));
    std::fprintf(stderr, "usage: bench_stations latency N | load SENDERS PICTURES | hostile [respond] | startup RUNS | "
                         "photos DIR N | photoload DIR SENDERS PICTURES | loadstall FILE\n");
    return 2;
}
