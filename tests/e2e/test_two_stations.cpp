// Two stations, each a separate running copy of the program on its own
// loopback address, log in to the real directory service, see each other,
// send large and small pictures both ways, save them and answer them.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {
// Listening on port 0 lets the system pick a free loopback port; the server closes when it goes
// out of scope, so the port is handed on unused.
quint16 FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Up to 200 tries of a 100 ms connect plus a 50 ms pause, so about 30 s at most; gives up at once
// with false when the process has already exited.
bool WaitForPort(quint16 port, QProcess &process)
{
    for (int i = 0; i < 200 && process.state() != QProcess::NotRunning; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Peak signal-to-noise ratio in dB over all RGB bytes: a size mismatch gives 0 so any threshold
// fails, equal pictures give 99. Example: a mean squared error of 100 gives 10·log10(65025/100) ≈
// 28.1 dB, just over the 28 used below.
double Psnr(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size())
        return 0;
    double se = 0;
    for (int r = 0; r < x.height(); ++r) {
        const uchar *p = x.constScanLine(r), *q = y.constScanLine(r);
        for (int i = 0; i < x.width() * 3; ++i)
            se += (p[i] - q[i]) * (p[i] - q[i]);
    }
    // The count is of bytes, three per pixel, matching the inner loop.
    const double mse = se / (x.width() * x.height() * 3.0);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A picture that tells its station and page apart from every other.
QImage Pattern(int seed)
{
    // Each channel is a gradient shifted by the seed, plus a 120×90 block whose place and hue also
    // depend on it: seed 1 puts it at x=70 with hue 50, seed 2 at x=100 with hue 100. The size
    // matches the 512×384 pages.
    QImage img(512, 384, QImage::Format_RGB888);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            img.setPixelColor(x, y, QColor((x + seed * 40) % 256, (y * 2 + seed * 70) % 256, (x + y + seed * 100) % 256));
    QPainter p(&img);
    p.fillRect(QRect(40 + seed * 30, 60, 120, 90), QColor::fromHsv(seed * 50 % 360, 255, 255));
    return img;
}

// One running copy of the program in its own temporary folder, driven through the control socket;
// construct it, call Up, then Ask and WaitFor.
class Station {
public:
    Station(const QString &call, const QString &address, quint16 directoryPort)
        : Call(call), Address(address), ControlPort(FreePort())
    {
        // The folder becomes the working directory, so the files written here are the ones the
        // station reads; the config carries the callsign, the directory port and the save folder
        // among its CRLF lines.
        const QString folder = Dir.path();
        QFile servers(folder + "/Servers.txt");
        servers.open(QIODevice::WriteOnly);
        servers.write("127.0.0.1\r\n");
        servers.close();
        QFile config(folder + "/Config.txt");
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("%1\r\nStation %1\r\n127.0.0.1\r\n%2\r\n Head\r\n Foot\r\n%3\r\n")
                         .arg(call).arg(directoryPort).arg(SavePath()).toLatin1());
        config.close();
        // Never a real router from a test or a benchmark.
        QFile ini(folder + "/Telvoria.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[Network]\r\nPortMapping=false\r\n");
        ini.close();
        // Created before start, so automatic saving has somewhere to write.
        QDir().mkpath(SavePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the windows run without a display; the listen address gives each station
        // its own loopback address so two can share one host, and the control port tells the peer
        // where to answer.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TELVORIA_TEST_LISTEN_ADDRESS", address);
        env.insert("TELVORIA_PEER_CONTROL", QString::number(ControlPort));
        Process.setProcessEnvironment(env);
        Process.setWorkingDirectory(folder);
        // Standard error goes straight to the test's output.
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start(TELVORIA_PEER, {});
    }
    // Normally the test ends the process through Exit1; this only cleans up after a failed check,
    // waiting at most 5 s.
    ~Station()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    // An open port is not enough: the peer answers "ready 1" only once start-up has finished,
    // which may take up to 60 s.
    bool Up()
    {
        if (!WaitForPort(ControlPort, Process))
            return false;
        Control.connectToHost(QHostAddress::LocalHost, ControlPort);
        return Control.waitForConnected(5000) && WaitFor("ready", "1", 60000);
    }

    // On a 30 s timeout readLine yields nothing, so the answer is an empty string, which never
    // equals an expected answer.
    QString Ask(const QString &line)
    {
        Control.write(line.toUtf8() + '\n');
        Control.flush();
        QElapsedTimer t;
        t.start();
        while (!Control.canReadLine() && t.elapsed() < 30000)
            Control.waitForReadyRead(100);
        return QString::fromUtf8(Control.readLine()).trimmed();
    }

    // Waits until a question gets the expected answer.
    bool WaitFor(const QString &line, const QString &expected, int ms = 60000)
    {
        // Asks about every 100 ms; on timeout it asks once more only to log the last answer.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (Ask(line) == expected)
                return true;
            QTest::qWait(100);
        }
        qWarning("%s: '%s' never answered '%s' (last '%s')", qPrintable(Call), qPrintable(line),
                 qPrintable(expected), qPrintable(Ask(line)));
        return false;
    }

    // The row of a callsign in this station's list, or -1.
    int RowOf(const QString &call)
    {
        // Rows start at 1, so a callsign in row 0 reads as not found; column 0 holds the callsign.
        const int rows = Ask("rows").toInt();
        for (int r = 1; r < rows; ++r)
            if (Ask(QStringLiteral("cell 0 %1").arg(r)) == call)
                return r;
        return -1;
    }

    bool WaitForRow(const QString &call)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (RowOf(call) > 0)
                return true;
            // Refreshing between tries makes the list reload from the directory, every 500 ms for
            // up to 60 s.
            Ask("click RefreshButton");
            QTest::qWait(500);
        }
        return false;
    }

    QImage Page(const QString &kind, int n)
    {
        // The old file is removed first so a failed save cannot return a stale picture; on error
        // the empty image makes Psnr return 0.
        const QString file = Dir.filePath(QStringLiteral("page-%1-%2.png").arg(kind).arg(n));
        QFile::remove(file);
        if (Ask(QStringLiteral("save %1 %2 %3").arg(kind).arg(n).arg(file)) != "ok")
            return {};
        return QImage(file);
    }

    // Shows a transmit page with its button (which stores the edits of the
    // page left and enables the send buttons again) and loads a picture
    // file into it through File > Load.
    bool LoadTxPage(int n, const QImage &picture)
    {
        const QString file = Dir.filePath(QStringLiteral("in-%1.png").arg(n));
        picture.save(file);
        // Transmit page n has button n+4: page 1 is SpeedButton5, page 2 SpeedButton6.
        Ask(QStringLiteral("click SpeedButton%1").arg(n + 4));
        Ask("load " + file);
        // Both the page store and the working picture must match before the load counts as done.
        return WaitFor(QStringLiteral("digest tx %1").arg(n), Digest(picture)) &&
               WaitFor("digest work", Digest(picture));
    }

    static QString Digest(const QImage &img)
    {
        // Hashes width·3 bytes per row without converting, so it matches the peer's digest only
        // for RGB888 pictures such as Pattern's.
        QCryptographicHash h(QCryptographicHash::Md5);
        for (int y = 0; y < img.height(); ++y)
            h.addData(QByteArrayView(reinterpret_cast<const char *>(img.constScanLine(y)), img.width() * 3));
        return QStringLiteral("%1x%2 %3").arg(img.width()).arg(img.height()).arg(QString::fromLatin1(h.result().toHex()));
    }

    QString SavePath() const { return Dir.path() + "/RXPics"; }
    // The saved pictures: the contact log beside them is not one.
    QStringList Saved() const
    {
        // Sorted by name, so the comparisons below are independent of directory order.
        QStringList files = QDir(SavePath()).entryList(QDir::Files, QDir::Name);
        files.removeAll(QStringLiteral("Log.adi"));
        return files;
    }

    // Members are destroyed in reverse order, so the socket and process go before the temporary
    // folder is removed.
    QString Call, Address;
    quint16 ControlPort;
    QTemporaryDir Dir;
    QProcess Process;
    QTcpSocket Control;
};
} // namespace

class TestTwoStations : public QObject {
    Q_OBJECT
private:
    QTemporaryDir ServiceDir;
    QProcess Service;
    quint16 ServicePort = 0;

    // The service's list as any client reads it.
    QByteArray DirectoryList()
    {
        // A raw HTTP/1.0 request; reading stops after 5 s without data or when the service closes,
        // and "no service" never contains a callsign.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, ServicePort);
        if (!s.waitForConnected(5000))
            return "no service";
        s.write("GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: 80\n\n");
        QByteArray reply;
        while (s.waitForReadyRead(5000))
            reply += s.readAll();
        return reply + s.readAll();
    }

private slots:
    void initTestCase()
    {
        ServicePort = FreePort();
        Service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script gets the port, a scratch folder and the address; if the port never opens, the
        // whole test is skipped, not failed.
        Service.start("sh", {RODIX_SERVICE_DIR "/run.sh", QString::number(ServicePort), ServiceDir.path(), "127.0.0.1"});
        if (!WaitForPort(ServicePort, Service))
            QSKIP("the directory service (nginx and its FastCGI service) cannot run here");
    }
    void cleanupTestCase()
    {
        // A polite stop first, then a kill after 5 s.
        Service.terminate();
        if (!Service.waitForFinished(5000))
            Service.kill();
    }

    void exchangeBothWays()
    {
        // Distinct loopback addresses let each station see the other's address in the list.
        auto a = std::make_unique<Station>("ALPHA", "127.0.0.2", ServicePort);
        auto b = std::make_unique<Station>("BRAVO", "127.0.0.3", ServicePort);
        QVERIFY(a->Up());
        QVERIFY(b->Up());

        // Both log in and see each other with their own addresses.
        a->Ask("click ConnectButton");
        QVERIFY(a->WaitFor("text Connected", "Ready"));
        b->Ask("click ConnectButton");
        QVERIFY(b->WaitFor("text Connected", "Ready"));
        QVERIFY(b->WaitForRow("ALPHA"));
        QVERIFY(a->WaitForRow("BRAVO"));
        // Column 1 of BRAVO's row is the address ALPHA sees for it.
        QCOMPARE(a->Ask(QStringLiteral("cell 1 %1").arg(a->RowOf("BRAVO"))), QString("127.0.0.3"));
        QVERIFY(DirectoryList().contains("ALPHA"));

        // With automatic saving on, each received picture is filed in RXPics.
        a->Ask("check AutoSave 1");
        b->Ask("check AutoSave 1");
        // BRAVO answers every picture with its transmit page 2.
        const QImage bravoAnswer = Pattern(2);
        QVERIFY(b->LoadTxPage(2, bravoAnswer));
        b->Ask("check AutoTX 1");
        // Index 1 is the second entry, matching transmit page 2.
        b->Ask("setindex AutoTXPage 1");

        // ALPHA sends a large picture to BRAVO, chosen in the list.
        const QImage alphaLarge = Pattern(1);
        QVERIFY(a->LoadTxPage(1, alphaLarge));
        a->Ask(QStringLiteral("select %1").arg(a->RowOf("BRAVO")));
        QVERIFY(a->WaitFor("text Selected", "BRAVO"));
        a->Ask("click SendTo");
        QVERIFY(a->WaitFor("text TXStatus", "Sent"));
        QVERIFY(b->WaitFor("text Connected", "Received"));
        // Thresholds under 99 allow for lossy transmission.
        QVERIFY(Psnr(b->Page("rx", 1), alphaLarge) > 28);
        // The answer is text|enabled|checked: labelled with the sender, enabled and checked.
        QVERIFY(b->WaitFor("text SpeedButton1", "ALPHA|1|1"));
        QVERIFY(b->WaitFor("text LastRX", "ALPHA"));
        // BRAVO's only file so far: ALPHA's picture numbered 1.
        QCOMPARE(b->Saved(), QStringList{"ALPHA_1.JPG"});
        QVERIFY(Psnr(QImage(b->SavePath() + "/ALPHA_1.JPG"), alphaLarge) > 25);

        // BRAVO's automatic answer reaches ALPHA.
        QVERIFY(a->WaitFor("text Connected", "Received"));
        QVERIFY(Psnr(a->Page("rx", 1), bravoAnswer) > 28);
        QCOMPARE(a->Saved(), QStringList{"BRAVO_1.JPG"});

        // BRAVO sends a small picture back to the last sender by hand; the
        // manual send unticks its automatic answer.
        const QImage bravoSmall = Pattern(3);
        QVERIFY(b->LoadTxPage(3, bravoSmall));
        // RadioButton2 chooses the small size for the next send.
        b->Ask("click RadioButton2");
        b->Ask("click SendToRX");
        QVERIFY(b->WaitFor("text TXStatus", "Sent"));
        // Still enabled, now unchecked.
        QVERIFY(b->WaitFor("text AutoTX", "Auto Respond|1|0"));
        QVERIFY(a->WaitFor("text SpeedButton2", "BRAVO|1|1"));
        const QImage small = a->Page("rx", 2);
        QCOMPARE(small.size(), QSize(512, 384));
        // The small picture travels at 320×256 and is shown at 512×384, so the reference takes the
        // same two scalings; the threshold is lower to match.
        QVERIFY(Psnr(small, bravoSmall.scaled(320, 256).scaled(512, 384)) > 22);
        QVERIFY(a->WaitFor("text Connected", "Received"));

        // ALPHA answers with a small picture to BRAVO's typed address.
        a->Ask("click SpeedButton5");
        // The transmit page button restores ALPHA's large picture as the working picture.
        QVERIFY(a->WaitFor("digest work", Station::Digest(alphaLarge)));
        a->Ask("click RadioButton2");
        a->Ask("settext IPAddress 127.0.0.3");
        a->Ask("click SendToIP");
        QVERIFY(a->WaitFor("text TXStatus", "Sent"));
        QVERIFY(b->WaitFor("text SpeedButton2", "ALPHA|1|1"));
        // BRAVO_1 is the automatic answer, BRAVO_2 the small picture sent by hand.
        QCOMPARE(a->Saved(), (QStringList{"BRAVO_1.JPG", "BRAVO_2.JPG"}));
        // Retried for 10 s, as the file may be written after the button already shows the sender.
        QTRY_COMPARE_WITH_TIMEOUT(b->Saved(), (QStringList{"ALPHA_1.JPG", "ALPHA_2.JPG"}), 10000);

        // Both end: each logs out once and the processes return 0.
        a->Ask("click Exit1");
        b->Ask("click Exit1");
        QVERIFY(a->Process.waitForFinished(30000));
        QVERIFY(b->Process.waitForFinished(30000));
        QCOMPARE(a->Process.exitCode(), 0);
        QCOMPARE(b->Process.exitCode(), 0);
        // Once both have exited, neither callsign may remain in the directory.
        const QByteArray list = DirectoryList();
        QVERIFY2(!list.contains("ALPHA") && !list.contains("BRAVO"), list.constData());
    }
};

// The test runner needs no windows; the stations show theirs offscreen in their own processes.
QTEST_GUILESS_MAIN(TestTwoStations)
#include "test_two_stations.moc"
