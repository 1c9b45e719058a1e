// Receiving through the real window from real loopback senders: where each
// picture lands, what is answered and saved, and what the operator sees.
#include "codectestpictures.h"
#include "formfixture.h"
#include "loopbacksink.h"
#include "loopbackpeers.h"
#include "answeringdirectory.h"

#include "history/gallery.h"
#include "history/history.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QScopeGuard>
#include <QtTest>

#include <memory>
#include <vector>

using namespace exchange;
using peers::Deliver;
using peers::NeighbourAddress;

namespace {

QImage Solid(const QColor &c, int w = kLargeWidth, int h = kLargeHeight)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

QColor Hue(int n)
{
    return QColor::fromHsv((n * 47) % 360, 230, 220);
}

QByteArray LargeOf(const QColor &c)
{
    return EncodeJ2K(Solid(c));
}

QByteArray SmallOf(const QColor &c)
{
    return EncodeJpeg(Solid(c, kSmallWidth, kSmallHeight));
}

// The mean colour of a picture is within a few steps of c.
bool Near(const QImage &img, const QColor &c)
{
    if (img.isNull())
        return false;
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    qint64 sum[3] = {};
    qint64 n = 0;
    for (int y = 0; y < rgb.height(); y += 7)
        for (int x = 0; x < rgb.width(); x += 7, ++n) {
            const QColor p = rgb.pixelColor(x, y);
            sum[0] += p.red();
            sum[1] += p.green();
            sum[2] += p.blue();
        }
    const int want[3] = {c.red(), c.green(), c.blue()};
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(sum[i] / n) - want[i]) > 12)
            return false;
    return true;
}

QColor TextColour(const QLineEdit *e)
{
    return e->palette().color(QPalette::Text);
}

// A peer: connects from its own address to the window's port for the kind.
class Peer {
public:
    Peer(PictureKind kind, const QString &from = TestListenAddress())
    {
        Socket.bind(QHostAddress(from));
        Socket.connectToHost(QHostAddress(TestListenAddress()), kind == PictureKind::Large ? kLargePort : kSmallPort);
        Up = Socket.waitForConnected(5000);
    }
    void Write(const QByteArray &bytes)
    {
        Socket.write(bytes);
        while (Socket.bytesToWrite() > 0 && Socket.state() == QAbstractSocket::ConnectedState)
            QTest::qWait(5);
    }
    void Close() { Socket.disconnectFromHost(); }
    QTcpSocket Socket;
    bool Up = false;
};

int DownButton(TSSTVForm *f)
{
    int down = 0;
    for (int i = 0; i < 4; ++i)
        if (f->RxButtons[size_t(i)]->isChecked())
            down = down ? -1 : i + 1;
    return down;
}

} // namespace

class TestReceiveForm : public QObject {
    Q_OBJECT
private slots:
    void pagesRotate_data();
    void pagesRotate();
    void pictureWrittenTwiceIsOnePicture();
    void autoSaveOffLine();
    void autoSaveLoggedIn();
    void autoRespond_data();
    void autoRespond();
    void overlappingSendersBothArrive();
    void manySendersFiledInTheOrderTheyEnded();
    void overlappingSendersKeepTheirOwnSender();
    void smallPictureIsEnlargedByRepeatingPixels();
    void silentSenderIsDropped();
    void failedAutoSaveLeavesNothingBehind();
    void autoSaveWrittenWhileTheWindowGoesOn();
    void pictureEndingDuringDirectoryWait();
    void connectionBeginningWhileFilingWaits();
    void silentDirectoryHoldsUpNoPicture();
    void senderTextOnPageButtonsAsItCame();
};

// Steps: "L" a good large picture, "S" a good small one, "J>L" a JPEG on the
// large port, "K>S" a code stream on the small port, "E" an empty
// connection, "C" a cut-off large picture. Expected: the page taken, 0 for a
// failure.
void TestReceiveForm::pagesRotate_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("pages");
    QTest::newRow("five in turn") << QStringList{"L", "L", "S", "L", "L"} << QList<int>{1, 2, 3, 4, 1};
    QTest::newRow("failure on page 2") << QStringList{"L", "J>L", "S"} << QList<int>{1, 0, 2};
    QTest::newRow("failure on page 1") << QStringList{"K>S", "L"} << QList<int>{0, 1};
    QTest::newRow("empty connection") << QStringList{"E", "S"} << QList<int>{0, 1};
    QTest::newRow("cut-off picture") << QStringList{"L", "C", "L"} << QList<int>{1, 0, 2};
}

void TestReceiveForm::pagesRotate()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, pages);
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    for (int i = 0; i < steps.size(); ++i) {
        const QString step = steps[i];
        const QColor colour = Hue(i);
        const QImage workingBefore = f->Image1.copy();
        const std::array<QImage, 4> pagesBefore = f->RxPages;
        const int beeps = f->ReceiveBeeps;
        PictureKind kind = PictureKind::Large;
        QByteArray bytes;
        if (step == "L") {
            bytes = LargeOf(colour);
        } else if (step == "S") {
            kind = PictureKind::Small;
            bytes = SmallOf(colour);
        } else if (step == "J>L") {
            bytes = SmallOf(colour);
        } else if (step == "K>S") {
            kind = PictureKind::Small;
            bytes = LargeOf(colour);
        } else if (step == "C") {
            bytes = LargeOf(colour);
            bytes.truncate(bytes.size() / 2);
        }
        QVERIFY2(Deliver(f, kind, bytes), qPrintable(step));
        const int page = pages[i];
        if (page == 0) {
            QCOMPARE(f->Connected->text(), QString("Failed"));
            QCOMPARE(TextColour(f->Connected), QColor(Qt::red));
            QCOMPARE(f->ReceiveBeeps, beeps + 1);
            QCOMPARE(DownButton(f), 0);
            QCOMPARE(f->Image1, workingBefore);
            for (size_t p = 0; p < 4; ++p)
                QCOMPARE(f->RxPages[p], pagesBefore[p]);
        } else {
            QCOMPARE(f->Connected->text(), QString("Received"));
            QCOMPARE(TextColour(f->Connected), QColor(0, 128, 0));
            QCOMPARE(f->ReceiveBeeps, beeps);
            QCOMPARE(DownButton(f), page);
            QCOMPARE(f->RxButtons[size_t(page - 1)]->text(), QString("Page %1").arg(page));
            const QImage &got = f->RxPages[size_t(page - 1)];
            QCOMPARE(got.size(), QSize(512, 384));
            QVERIFY2(Near(got, colour), qPrintable(step));
            QCOMPARE(f->Image1, got);
            QVERIFY(!f->TxPageShown);
            QVERIFY(f->PictureLoaded);
        }
        QVERIFY(!f->Receiving);
        QVERIFY(f->STBYLabel->isVisible());
        QVERIFY(!f->RXLabel->isVisible());
        QCOMPARE(f->LastRxAddress, TestListenAddress());
    }
}

void TestReceiveForm::pictureWrittenTwiceIsOnePicture()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    for (PictureKind kind : {PictureKind::Large, PictureKind::Small}) {
        const QByteArray once = kind == PictureKind::Large ? LargeOf(Qt::red) : SmallOf(Qt::green);
        const int before = f->ReceptionsEnded;
        QVERIFY(Deliver(f, kind, once + once));
        QCOMPARE(f->ReceptionsEnded, before + 1);
        QCOMPARE(f->Connected->text(), QString("Received"));
    }
    // One page each: the next picture takes page 3.
    QVERIFY(Near(f->RxPages[0], Qt::red));
    QVERIFY(Near(f->RxPages[1], Qt::green));
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::blue)));
    QCOMPARE(DownButton(f), 3);
}

void TestReceiveForm::autoSaveOffLine()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red)));
    QVERIFY(Deliver(f, PictureKind::Large, SmallOf(Qt::red))); // fails: nothing saved
    QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::blue)));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->SaveCounter, 3);
    QCOMPARE(QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")), (QStringList{"Image_1.JPG", "Image_2.JPG"}));
    QVERIFY(Near(QImage(QDir(folder).filePath("Image_1.JPG")), Qt::red));
    const QImage second(QDir(folder).filePath("Image_2.JPG"));
    QCOMPARE(second.size(), QSize(512, 384));
    QVERIFY(Near(second, Qt::blue));
}

// Logged in: a listed sender is saved and captioned under its callsign; an
// unlisted one makes the list refresh first, and stays "Unknown" when the
// fresh list does not name it either.
void TestReceiveForm::autoSaveLoggedIn()
{
    const QString a = TestListenAddress(), b = NeighbourAddress(1), c = NeighbourAddress(2), d = NeighbourAddress(3);
    AnsweringDirectory dir({{StationReply({{"QZB", a}})},
                       {StationReply({{"QZB", a}, {"QZC", b}})},
                       {StationReply({{"QZB", a}, {"QZC", b}})},
                       {StationReply({{"QZB", a}, {"QZC", b}, {"QZD", d}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    QCOMPARE(dir.Connections, 1);
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);

    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red), a));
    QCOMPARE(dir.Connections, 1); // known: no refresh
    QCOMPARE(f->LastRX->text(), QString("QZB"));
    QCOMPARE(f->RxButtons[0]->text(), QString("QZB"));
    QVERIFY(f->LastRxKnown);

    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green), b));
    QCOMPARE(dir.Connections, 2); // refreshed, and found there
    QCOMPARE(f->LastRX->text(), QString("QZC"));
    QCOMPARE(f->RxButtons[1]->text(), QString("QZC"));

    QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::blue), c));
    QCOMPARE(dir.Connections, 3);
    QCOMPARE(f->LastRX->text(), QString("Unknown"));
    QCOMPARE(f->RxButtons[2]->text(), QString("Unknown"));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->LastRxAddress, c);

    QCOMPARE(QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")), (QStringList{"QZB_1.JPG", "QZC_2.JPG", "Unknown_3.JPG"}));
    QVERIFY(Near(QImage(QDir(folder).filePath("QZC_2.JPG")), Qt::green));
    QCOMPARE(f->SaveCounter, 4);

    // A connection from an unlisted address that brings nothing is looked
    // up in a fresh list all the same; nothing is saved.
    QVERIFY(Deliver(f, PictureKind::Large, QByteArray(), d));
    QCOMPARE(f->Connected->text(), QString("Failed"));
    QCOMPARE(dir.Connections, 4);
    QCOMPARE(f->LastRX->text(), QString("QZD"));
    QCOMPARE(f->SaveCounter, 4);
}

// A listed callsign is the sender's own text: on a page button an '&' is
// not a shortcut mark and a control character does not reach the caption.
void TestReceiveForm::senderTextOnPageButtonsAsItCame()
{
    const QString a = TestListenAddress();
    AnsweringDirectory dir({{StationReply({{"Q&Z\x07" "B", a}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red), a));
    QCOMPARE(f->RxButtons[0]->text(), QString("Q&&Z B"));
}

// A directory that takes the request and never answers: the picture of an
// unlisted sender waits for it a moment only, and a listed station's picture
// behind it is filed at once, in its turn.
void TestReceiveForm::silentDirectoryHoldsUpNoPicture()
{
    const QString listed = TestListenAddress(), unlisted = NeighbourAddress(1);
    auto dir = std::make_unique<AnsweringDirectory>(
        QList<AnsweringDirectory::Answer>{{StationReply({{"QZB", listed}})}, {QByteArray(), 10 * 60 * 1000}});
    FormFixture fx(DirectoryAt(dir->Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    const int before = f->ReceptionsEnded;

    // The first filing waits inside the events: everything after its start
    // is driven and timed from events too.
    Peer first(PictureKind::Large, unlisted);
    QVERIFY(first.Up);
    first.Write(LargeOf(Qt::red));
    first.Close();
    QElapsedTimer clock;
    clock.start();
    qint64 sentAt = -1, filedAt = -1;
    std::unique_ptr<QTcpSocket> second;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A second after the refresh went out unanswered, the listed station sends.
        if (!second && dir->Requests.size() == 2) {
            second = std::make_unique<QTcpSocket>();
            QTimer::singleShot(1000, second.get(), [&] {
                second->bind(QHostAddress(listed));
                QObject::connect(second.get(), &QTcpSocket::connected, second.get(), [&] {
                    sentAt = clock.elapsed();
                    second->write(LargeOf(Qt::blue));
                    second->disconnectFromHost();
                });
                second->connectToHost(QHostAddress(TestListenAddress()), kLargePort);
            });
        }
        if (filedAt < 0 && f->ReceptionsEnded >= before + 2)
            filedAt = clock.elapsed();
    });
    watch.start(10);
    QVERIFY(QTest::qWaitFor([&] { return f->ReceptionsEnded >= before + 2; }, 40000));
    QVERIFY(sentAt >= 0 && filedAt >= 0);
    QVERIFY2(filedAt - sentAt < 5000, qPrintable(QString("filed %1 ms after it was sent").arg(filedAt - sentAt)));
    watch.stop();

    QVERIFY(Near(f->RxPages[0], Qt::red));
    QCOMPARE(f->RxButtons[0]->text(), QString("Unknown"));
    QVERIFY(Near(f->RxPages[1], Qt::blue));
    QCOMPARE(f->RxButtons[1]->text(), QString("QZB"));
    QCOMPARE(DownButton(f), 2);
    QCOMPARE(f->LastRX->text(), QString("QZB"));
    QCOMPARE(f->Connected->text(), QString("Received"));
    // Its connections close with it: the log-out at the end waits for nothing.
    dir.reset();
}

// Answers: "T1".."T4" a transmit page, "W" the working picture at start,
// "R1" the first picture received.
void TestReceiveForm::autoRespond_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("Sequential") << 4 << QStringList{"ok", "ok", "ok", "ok", "ok"}
                                << QStringList{"T4", "T1", "T2", "T3", "T4"};
    QTest::newRow("Sequential after a failure") << 4 << QStringList{"ok", "ok", "fail", "ok", "ok"}
                                                << QStringList{"T4", "T1", "T2", "T2", "T3"};
    QTest::newRow("Page 3") << 2 << QStringList{"ok", "fail", "ok"} << QStringList{"T3", "T3", "T3"};
    QTest::newRow("no entry") << -1 << QStringList{"ok", "fail", "ok"} << QStringList{"W", "R1", "R1"};
}

void TestReceiveForm::autoRespond()
{
    QFETCH(int, entry);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    Sink sink(TestListenAddress()); // the answers go to the sender's address
    qputenv("TELVORIA_TEST_SEND_PORT_SMALL", QByteArray::number(sink.Port()));
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QMap<QString, QColor> colours;
    for (int i = 0; i < 4; ++i) {
        colours[QString("T%1").arg(i + 1)] = Hue(i + 10);
        f->TxPages[size_t(i)] = Solid(Hue(i + 10));
    }
    // The working picture holds unsaved edits of transmit page 1 (shown at
    // start): they are stored into it before the first answer replaces them.
    f->Image1 = Solid(Hue(20));
    colours["W"] = colours["T1"] = Hue(20);
    colours["R1"] = Hue(0);
    f->RadioButton2->setChecked(true); // answers go out small
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(entry);
    if (entry < 0)
        SetupDlg->AutoTXPage->setEditText("Page 1");

    for (int i = 0; i < steps.size(); ++i) {
        const bool ok = steps[i] == "ok";
        const QImage workingBefore = f->Image1.copy();
        QVERIFY(Deliver(f, PictureKind::Large, ok ? LargeOf(Hue(i)) : SmallOf(Hue(i))));
        QTRY_COMPARE_WITH_TIMEOUT(sink.ClosedCount(), i + 1, 10000);
        const Decoded answer = DecodeJpeg(sink.At(i).Bytes);
        QVERIFY(answer);
        QVERIFY2(Near(*answer.Picture, colours[answers[i]]), qPrintable(QString("answer %1").arg(i + 1)));
        QCOMPARE(f->Connected->text(), QString(ok ? "Received" : "Failed"));
        // A failed picture leaves the working picture as it was, answer or not.
        if (!ok)
            QCOMPARE(f->Image1, workingBefore);
    }
    QVERIFY(SetupDlg->AutoTX->isChecked());
    // Answering from the transmit pages leaves them as they were stored.
    for (int i = 0; i < 4; ++i)
        QVERIFY(Near(f->TxPages[size_t(i)], colours[QString("T%1").arg(i + 1)]));
    qunsetenv("TELVORIA_TEST_SEND_PORT_SMALL");
}

void TestReceiveForm::overlappingSendersBothArrive()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString a = TestListenAddress(), b = NeighbourAddress(1);
    const QByteArray first = LargeOf(Qt::red), second = SmallOf(Qt::blue);

    Peer pa(PictureKind::Large, a);
    QVERIFY(pa.Up);
    pa.Write(first.left(first.size() / 2));
    QTRY_VERIFY(!f->STBYLabel->isVisible());
    {
        Peer pb(PictureKind::Small, b);
        QVERIFY(pb.Up);
        pb.Write(second);
        pb.Close();
        QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 1, 10000);
    }
    QCOMPARE(f->Connected->text(), QString("Received"));
    QVERIFY(Near(f->RxPages[0], Qt::blue));
    // The first sender is still sending.
    QVERIFY(f->Receiving);
    QVERIFY(!f->STBYLabel->isVisible());

    pa.Write(first.mid(first.size() / 2));
    pa.Close();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 2, 10000);
    QCOMPARE(f->Connected->text(), QString("Received"));
    QVERIFY(Near(f->RxPages[1], Qt::red));
    QCOMPARE(DownButton(f), 2);
    QCOMPARE(f->LastRxAddress, a);
    QVERIFY(!f->Receiving);
    QVERIFY(f->STBYLabel->isVisible());
    QVERIFY(!f->RXLabel->isVisible());
}

// Many pictures ending together, large and small mixed, decoded side by
// side: each is still filed, and saved under its number, in the order its
// connection ended, whichever decode finished first.
void TestReceiveForm::manySendersFiledInTheOrderTheyEnded()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    constexpr int kSenders = 8;
    QStringList ended;
    connect(f->PictureReceiver, &exchange::TPictureReceiver::Finished, this,
            [&ended](const exchange::Reception &r) { ended << r.Peer; });
    std::vector<std::unique_ptr<Peer>> peers;
    QHash<QString, QColor> colourOf;
    for (int i = 0; i < kSenders; ++i) {
        const QString from = i == 0 ? TestListenAddress() : NeighbourAddress(i);
        const bool large = i % 3 != 1;
        peers.push_back(std::make_unique<Peer>(large ? PictureKind::Large : PictureKind::Small, from));
        QVERIFY(peers.back()->Up);
        colourOf[from] = Hue(i);
        peers.back()->Write(large ? LargeOf(Hue(i)) : SmallOf(Hue(i)));
    }
    // The last writer ends first.
    for (int i = kSenders - 1; i >= 0; --i)
        peers[size_t(i)]->Close();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, kSenders, 20000);
    QCOMPARE(ended.size(), kSenders);
    QCOMPARE(f->SaveCounter, kSenders + 1);
    for (int k = 0; k < kSenders; ++k) {
        const QImage saved(QDir(folder).filePath(QStringLiteral("Image_%1.JPG").arg(k + 1)));
        QVERIFY2(Near(saved, colourOf[ended[k]]), qPrintable(QStringLiteral("save %1 from %2").arg(k + 1).arg(ended[k])));
    }
    // The last filed is the last ended: its page is down and its sender known.
    QCOMPARE(f->LastRxAddress, ended.last());
    QVERIFY(Near(f->RxPages[size_t(DownButton(f) - 1)], colourOf[ended.last()]));
}

void TestReceiveForm::overlappingSendersKeepTheirOwnSender()
{
    // Logged in, answering and saving: a second station connects while the
    // first one's picture is being filed (inside the answer's send). Each
    // picture keeps its own sender: caption, save name, answer destination.
    const QString a = TestListenAddress(), b = NeighbourAddress(1);
    Sink answersA(a);
    Sink answersB(b, answersA.Port());
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(answersA.Port()));
    AnsweringDirectory dir({{StationReply({{"QZA", a}, {"QZB", b}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(0);

    const QByteArray red = LargeOf(Qt::red), green = LargeOf(Qt::green);
    QTcpSocket second;
    QDateTime secondAt;
    bool secondBegunWhileFiling = false;
    QObject::connect(f->TXStatus, &QLineEdit::textChanged, f, [&](const QString &text) {
        // Once: the second picture's own answer says "Sending" too.
        if (text != "Sending" || secondAt.isValid())
            return;
        second.bind(QHostAddress(b));
        second.connectToHost(QHostAddress(a), kLargePort);
        QVERIFY(second.waitForConnected(5000));
        secondAt = QDateTime::currentDateTimeUtc();
        second.write(green);
        second.waitForBytesWritten(5000);
        // Let the window see the new connection while the first is filed.
        QTRY_VERIFY(f->Connected->text() == "QZB" || !f->FilingReception);
        secondBegunWhileFiling = f->FilingReception && f->LastRX->text() == "QZB";
    });
    QVERIFY(Deliver(f, PictureKind::Large, red, a));
    QVERIFY(secondBegunWhileFiling);
    second.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 2, 10000);

    QCOMPARE(f->RxButtons[0]->text(), QString("QZA"));
    QCOMPARE(f->RxButtons[1]->text(), QString("QZB"));
    QCOMPARE(QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")), (QStringList{"QZA_1.JPG", "QZB_2.JPG"}));
    QVERIFY(Near(QImage(QDir(folder).filePath("QZA_1.JPG")), Qt::red));
    QVERIFY(Near(QImage(QDir(folder).filePath("QZB_2.JPG")), Qt::green));
    QCOMPARE(f->LastRX->text(), QString("QZB"));
    QCOMPARE(f->LastRxAddress, b);
    // One answer to each sender's own address.
    QTRY_COMPARE_WITH_TIMEOUT(answersA.ClosedCount(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(answersB.ClosedCount(), 1, 10000);
    QCOMPARE(dir.Connections, 1); // both known: no refresh
    // The history keeps each picture under its own sender and address.
    THistory *h = f->Gallery->History;
    h->WaitForIdle();
    QMap<QString, QPair<QString, QByteArray>> received;
    QMap<QString, QDateTime> arrived;
    for (const THistoryEntry &e : h->Entries())
        if (e.Direction == THistoryDirection::Received) {
            QFile file(h->PicturePath(e));
            QVERIFY(file.open(QIODevice::ReadOnly));
            received[e.Callsign] = {e.Address, file.readAll()};
            arrived[e.Callsign] = e.Time;
        }
    QCOMPARE(received, (QMap<QString, QPair<QString, QByteArray>>{{"QZA", {a, red}}, {"QZB", {b, green}}}));
    // Each at its own arrival, not when it was filed.
    QVERIFY(arrived["QZA"] <= secondAt);
    QVERIFY(secondAt <= arrived["QZB"]);
    qunsetenv("TELVORIA_TEST_SEND_PORT_LARGE");
}

void TestReceiveForm::smallPictureIsEnlargedByRepeatingPixels()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QByteArray bytes = EncodeJpeg(codectest::PhotoLike(kSmallWidth, kSmallHeight, 9));
    QVERIFY(Deliver(f, PictureKind::Small, bytes));
    QCOMPARE(f->Connected->text(), QString("Received"));
    // Exactly the plain stretch of what arrived: no smoothing filter.
    const QImage expected = StretchNearest(*DecodeJpeg(bytes).Picture, kLargeWidth, kLargeHeight);
    QCOMPARE(f->RxPages[0].convertToFormat(QImage::Format_RGB888), expected);
}

void TestReceiveForm::silentSenderIsDropped()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    ReceiverLimits limits;
    limits.SilenceMs = 300;
    f->SetReceiveLimits(limits);

    Peer silent(PictureKind::Large);
    QVERIFY(silent.Up);
    silent.Write(LargeOf(Qt::red).left(100));
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 1, 5000);
    QCOMPARE(f->Connected->text(), QString("Failed"));
    QCOMPARE(TextColour(f->Connected), QColor(Qt::red));
    QCOMPARE(f->ReceiveBeeps, 1);
    QTRY_COMPARE(silent.Socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(f->STBYLabel->isVisible());
    // The operator is told, under the window.
    QCOMPARE(f->StationStatus->Notices().Text(TStationStatus::Topic::Receiving),
             QString("Dropped connections: 1 (last from %1: sender was silent for too long)").arg(TestListenAddress()));

    // Nothing of it is left: the next picture takes page 1, whole.
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::blue)));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(DownButton(f), 1);
    QVERIFY(Near(f->RxPages[0], Qt::blue));
}

void TestReceiveForm::failedAutoSaveLeavesNothingBehind()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    // A folder that cannot be made: its parent is a file.
    QFile blocker(fx.FilePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetupDlg->EditPath->setText(fx.FilePath("blocker/RXPics"));
    f->AutoSave->setChecked(true);
    {
        ModalAnswerer boxes;
        QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red)));
        QTRY_COMPARE(boxes.Count(), 1);
        QVERIFY2(boxes.Texts().value(0).startsWith("Cannot create file"), qPrintable(boxes.Texts().value(0)));
        QCOMPARE(boxes.Titles().value(0), QString("Telvoria"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
    QCOMPARE(f->Connected->text(), QString("Received"));
    QVERIFY(Near(f->RxPages[0], Qt::red));
    QCOMPARE(f->SaveCounter, 1);

    const QString folder = fx.FilePath("good");
    QVERIFY(QDir().mkpath(folder));
    SetupDlg->EditPath->setText(folder);
    QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::blue)));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(DownButton(f), 2);
    QVERIFY(Near(f->RxPages[1], Qt::blue));
    QCOMPARE(QDir(folder).entryList(QDir::Files).filter(QRegularExpression("^(?!Log\\.adi$)")), QStringList{"Image_1.JPG"});
    QVERIFY(Near(QImage(QDir(folder).filePath("Image_1.JPG")), Qt::blue));
    QCOMPARE(f->SaveCounter, 2);
}

// The save of a received picture is encoded and written on a worker (held
// there for a while by the test's delay): meanwhile the window handles
// events and shows the picture, the filing ends only once the file is there,
// and a picture that ends meanwhile is filed and saved after it.
void TestReceiveForm::autoSaveWrittenWhileTheWindowGoesOn()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "1500");
    const auto cleanup = qScopeGuard([] { qunsetenv("TELVORIA_TEST_WORK_DELAY_MS"); });

    Peer first(PictureKind::Large, TestListenAddress());
    QVERIFY(first.Up);
    first.Write(LargeOf(Qt::red));
    first.Close();
    // Shown, named for its save, and not yet written: the save is on the worker.
    QTRY_COMPARE_WITH_TIMEOUT(f->Connected->text(), QString("Image"), 10000);
    QVERIFY(Near(f->RxPages[0], Qt::red));
    QVERIFY(f->FilingReception);
    QCOMPARE(f->ReceptionsEnded, 0);
    QVERIFY(!QFile::exists(QDir(folder).filePath("Image_1.JPG")));
    // The window's own timers keep firing meanwhile.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start(20);
    Peer second(PictureKind::Small, NeighbourAddress(1));
    QVERIFY(second.Up);
    second.Write(SmallOf(Qt::blue));
    second.Close();
    QTest::qWait(300);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(f->ReceptionsEnded, 0);

    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 2, 10000);
    QTRY_VERIFY(!f->FilingReception);
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->SaveCounter, 3);
    QVERIFY(Near(QImage(QDir(folder).filePath("Image_1.JPG")), Qt::red));
    QVERIFY(Near(QImage(QDir(folder).filePath("Image_2.JPG")), Qt::blue));
}

// A picture that comes and goes while a directory exchange is under way is
// filed during the wait, and the indicator does not stay on afterwards.
void TestReceiveForm::pictureEndingDuringDirectoryWait()
{
    const QString a = TestListenAddress();
    AnsweringDirectory dir({{StationReply({{"QZB", a}})}, {StationReply({{"QZB", a}}), 800}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    f->RefreshButtonClick();
    QVERIFY(f->DirectoryBusy);
    // The exchange is up (it writes "Ready") before the picture comes.
    QTRY_COMPARE(dir.Requests.size(), 2);
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red), a));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->LastRX->text(), QString("QZB"));
    QTRY_VERIFY_WITH_TIMEOUT(!f->DirectoryBusy, 5000);
    QTest::qWait(50);
    QCOMPARE(f->Connected->text(), QString("Received"));
    QVERIFY(f->STBYLabel->isVisible());
    QVERIFY(!f->RXLabel->isVisible());
    QVERIFY(!f->Receiving);
    QCOMPARE(DownButton(f), 1);
    QCOMPARE(f->RxButtons[0]->text(), QString("QZB"));
}

// A connection that begins while a picture's filing waits for the list
// does not make that filing store its answer page into a transmit page.
void TestReceiveForm::connectionBeginningWhileFilingWaits()
{
    Sink sink(TestListenAddress()); // the answers go to the sender's address
    qputenv("TELVORIA_TEST_SEND_PORT_SMALL", QByteArray::number(sink.Port()));
    AnsweringDirectory dir({{StationReply({})}, {StationReply({}), 1500}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    for (int i = 0; i < 4; ++i)
        f->TxPages[size_t(i)] = Solid(Hue(i + 10));
    f->Image1 = f->TxPages[0].copy();
    QVERIFY(f->TxPageShown);
    f->RadioButton2->setChecked(true);
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(2);

    QTcpSocket late;
    late.bind(QHostAddress(NeighbourAddress(1)));
    QTimer::singleShot(500, &late, [&late] {
        late.connectToHost(QHostAddress(TestListenAddress()), kLargePort);
    });
    // Unknown sender: the filing refreshes the list and waits 1.5 s for it.
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Hue(0))));
    QCOMPARE(dir.Requests.size(), 2);
    QCOMPARE(f->Connected->text(), QString("Received"));
    QVERIFY(late.state() == QAbstractSocket::ConnectedState);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(Near(f->TxPages[size_t(i)], Hue(i + 10)), qPrintable(QString("page %1").arg(i + 1)));

    late.write(LargeOf(Hue(1)));
    late.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 2, 10000);
    QVERIFY(Near(f->RxPages[0], Hue(0)));
    QVERIFY(Near(f->RxPages[1], Hue(1)));
    // The first sender got transmit page 3.
    QTRY_VERIFY(sink.ClosedCount() >= 1);
    const Decoded answer = DecodeJpeg(sink.At(0).Bytes);
    QVERIFY(answer);
    QVERIFY(Near(*answer.Picture, Hue(12)));
    qunsetenv("TELVORIA_TEST_SEND_PORT_SMALL");
}

QTEST_MAIN(TestReceiveForm)
#include "test_receive_form.moc"
