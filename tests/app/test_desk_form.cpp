// The operator's desk through the real window: the choices and transmit
// pages that a restart brings back from the station folder, the notices of
// an arriving picture on a session bus of the test's own, and the window
// made larger than its default size.
#include "formfixture.h"
#include "tests/exchange/loopbackpeers.h"

#include "app/arrivalnotifier.h"
#include "app/desk.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using exchange::EncodeJpeg;
using exchange::PictureKind;

namespace {

// A station folder as a first run finds it, kept by the test so that two
// runs can start in it one after the other.
struct Station {
    explicit Station(const QStringList &config = {"TEST1", "Testing", "localhost", "80", " Header", " Footer",
                                                  "RXPics"})
    {
        QStringList lines = config;
        lines[6] = Dir.filePath(lines[6]);
        WriteLines(Dir.filePath("Config.txt"), lines);
        WriteLines(Dir.filePath("Servers.txt"), {"localhost"});
        WriteLines(Dir.filePath("Telvoria.ini"), {"[Network]", "PortMapping=false"});
    }
    StartOptions Options() const
    {
        StartOptions o;
        o.Folder = Dir.path();
        return o;
    }
    QStringList PageFiles() const { return QDir(Dir.path()).entryList({"TxPage*"}, QDir::Files | QDir::Hidden); }
    QTemporaryDir Dir;
};

// The remembered choices, each as the control that shows it.
struct Choice {
    const char *Name;
    std::function<QAbstractButton *(TSSTVForm *)> Control;
};
const Choice kChoices[] = {
    {"Auto Save", [](TSSTVForm *f) -> QAbstractButton * { return f->AutoSave; }},
    {"small picture sent", [](TSSTVForm *f) -> QAbstractButton * { return f->RadioButton2; }},
    {"small view", [](TSSTVForm *f) -> QAbstractButton * { return f->SmallPic; }},
    {"sound on arrival", [](TSSTVForm *) -> QAbstractButton * { return SetupDlg->ArrivalSound; }},
    {"notify on arrival", [](TSSTVForm *) -> QAbstractButton * { return SetupDlg->ArrivalNotification; }},
    {"connect at start", [](TSSTVForm *) -> QAbstractButton * { return SetupDlg->ConnectAtStart; }},
};

QImage Solid(const QColor &c, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

QByteArray PngOf(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A notification service of the test's own: records each notification.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Seen {
        QString App, Summary, Body;
        int Width = 0, Height = 0, RowStride = 0, Channels = 0;
        QByteArray Data;
    };
    QList<Seen> Received;

public slots:
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        Seen s;
        s.App = app;
        s.Summary = summary;
        s.Body = body;
        if (hints.contains("image-data")) {
            const QDBusArgument arg = hints.value("image-data").value<QDBusArgument>();
            bool alpha = false;
            int bits = 0;
            arg.beginStructure();
            arg >> s.Width >> s.Height >> s.RowStride >> alpha >> bits >> s.Channels >> s.Data;
            arg.endStructure();
        }
        Received << s;
        return uint(Received.size());
    }
};

QRect Geometry(TSSTVForm *f, const char *name)
{
    auto *w = f->findChild<QWidget *>(QLatin1String(name));
    return w ? w->geometry() : QRect();
}

} // namespace

class TestDeskForm : public QObject {
    Q_OBJECT
private:
    QProcess Bus;
    QString BusAddress;

private slots:
    void initTestCase()
    {
        // A session bus of the test's own, before anything asks for one.
        Bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (Bus.waitForStarted(5000) && Bus.waitForReadyRead(5000))
            BusAddress = QString::fromLatin1(Bus.readLine()).trimmed();
        if (!BusAddress.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.toLatin1());
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void cleanupTestCase()
    {
        Bus.kill();
        Bus.waitForFinished(5000);
    }

    // A new copy starts as it always did: every choice at its start state,
    // nothing connecting, and a run that changed no page leaves no page
    // file behind.
    void newStationStartsAsBefore()
    {
        Station station;
        {
            FormFixture fx(station.Options());
            TSSTVForm *f = fx.Form();
            for (const Choice &c : kChoices)
                QVERIFY2(!c.Control(f)->isChecked(), c.Name);
            QVERIFY(f->RadioButton1->isChecked() && f->RadioButton3->isChecked());
            QCOMPARE(f->SizeLabel->text(), QString("512 by 384 Pixels"));
            QVERIFY(f->ConnectButton->isEnabled());
            QCOMPARE(f->CallListCell(2, 1), QString("NOT Connected !"));
            QVERIFY(!f->Arrivals->SoundOn && !f->Arrivals->NotificationOn);
        }
        QCOMPARE(station.PageFiles(), QStringList());
    }

    // Each choice comes back after a restart, and only that one: a choice
    // written under another's key would show here.
    void choiceKeptAcrossRestart_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kChoices)); ++i)
            QTest::newRow(kChoices[i].Name) << i;
    }
    void choiceKeptAcrossRestart()
    {
        QFETCH(int, index);
        Station station;
        {
            FormFixture fx(station.Options());
            kChoices[index].Control(fx.Form())->click();
            QVERIFY(kChoices[index].Control(fx.Form())->isChecked());
        }
        ModalAnswerer boxes; // connecting at start to no service: the failure beeps, no box
        FormFixture fx(station.Options());
        TSSTVForm *f = fx.Form();
        for (int i = 0; i < int(std::size(kChoices)); ++i)
            QVERIFY2(kChoices[i].Control(f)->isChecked() == (i == index), kChoices[i].Name);
        // The choices act, not only show.
        QCOMPARE(f->SizeLabel->text(), QString(index == 2 ? "320 by 256 Pixels" : "512 by 384 Pixels"));
        QCOMPARE(f->ImageEnView2->isVisible(), index == 2);
        QCOMPARE(f->Arrivals->SoundOn, index == 3);
        QCOMPARE(f->Arrivals->NotificationOn, index == 4);
        QCOMPARE(f->ConnectButton->isEnabled() && f->CallListCell(2, 1) == "NOT Connected !", index != 5);
    }

    // Connect at start reaches the service without a click.
    void connectAtStartLogsIn()
    {
        QTcpServer service;
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QByteArray request;
        QObject::connect(&service, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = service.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&request, s] { request += s->readAll(); });
        });
        Station station({"TEST1", "Testing", "127.0.0.1", QString::number(service.serverPort()), " H", " F", "RXPics"});
        {
            FormFixture fx(station.Options());
            QTest::qWait(200);
            QVERIFY(request.isEmpty());
            SetupDlg->ConnectAtStart->setChecked(true);
        }
        FormFixture fx(station.Options());
        QTRY_VERIFY(request.contains("\n\n"));
        QVERIFY(request.startsWith("GET /cgi-bin/rodix.pl?call=TEST1&text=Testing HTTP/1.0\n"));
    }

    // The transmit pages as they stood at the end, the strokes not yet
    // stored into the page being edited included; pages never changed are
    // not written, and no half-written file stays beside them.
    void pagesKeptAcrossRestart()
    {
        Station station;
        TDesk::Pages expected;
        {
            FormFixture fx(station.Options());
            TSSTVForm *f = fx.Form();
            f->TxButtons[1]->click();
            f->ColourBars1->trigger();
            f->TxButtons[3]->click();
            f->Image1.fill(QColor(10, 200, 30)); // being edited, not stored yet
            f->ReloadLargeView();
            expected = f->DeskPages();
            QVERIFY(expected[3] != f->TxPages[3]);
        }
        QCOMPARE(station.PageFiles(), (QStringList{"TxPage2.png", "TxPage4.png"}));
        FormFixture fx(station.Options());
        TSSTVForm *f = fx.Form();
        for (int n = 0; n < 4; ++n)
            QVERIFY2(f->TxPages[n] == expected[n], qPrintable(QString::number(n + 1)));
        QVERIFY(f->Image1 == expected[0]);
        f->TxButtons[3]->click();
        QVERIFY(f->Image1 == expected[3]);
        QCOMPARE(f->ImageEnView1->Picture().pixelColor(5, 5), QColor(10, 200, 30));
    }

    // A page file that cannot be taken is named in the status bar and
    // skipped; the other pages still come back.
    void brokenPageFileSkipped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray png = PngOf(Solid(Qt::blue, 512, 384));
        QTest::newRow("not a picture") << QByteArray("hello, not a picture\n");
        QTest::newRow("cut short") << png.left(png.size() / 2);
        QTest::newRow("wider than any page") << PngOf(Solid(Qt::blue, 9000, 2));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        Solid(Qt::blue, 64, 48).save(&buffer, "JPEG");
        QTest::newRow("JPEG under a PNG name") << jpeg;
        QTest::newRow("empty") << QByteArray();
    }
    void brokenPageFileSkipped()
    {
        QFETCH(QByteArray, bytes);
        Station station;
        WriteFile(station.Dir.filePath("TxPage3.png"), bytes);
        // A small picture comes back stretched over the page.
        WriteFile(station.Dir.filePath("TxPage2.png"), PngOf(Solid(Qt::red, 320, 256)));
        FormFixture fx(station.Options());
        TSSTVForm *f = fx.Form();
        QVERIFY(fx.Started());
        const TStationStatus &notices = f->StationStatus->Notices();
        QVERIFY2(notices.Text(TStationStatus::Topic::Settings).contains("TxPage3.png"),
                 qPrintable(notices.Text(TStationStatus::Topic::Settings)));
        QCOMPARE(notices.LevelOf(TStationStatus::Topic::Settings), TStationStatus::Level::Warning);
        QVERIFY(f->TxPages[2] == Solid(Qt::black, 512, 384));
        QVERIFY(f->TxPages[1] == Solid(Qt::red, 512, 384));
    }

    // The notification's texts: a callsign from the network is one line,
    // short, and never markup for the notification service.
    void notificationText_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "QZB" << "From QZB";
        QTest::newRow("markup") << "<b>QZ&B</b>" << "From &lt;b&gt;QZ&amp;B&lt;/b&gt;";
        QTest::newRow("line breaks") << "QZ\nB\r\tC" << "From QZ B C";
        QTest::newRow("too long") << QString(40, u'Q') << "From " + QString(16, u'Q');
    }
    void notificationText()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, body);
        QCOMPARE(TArrivalNotifier::Body(callsign), body);
    }

    // An arrival shown by the desktop's notification service with the
    // sender and a thumbnail; nothing when switched off; no harm when the
    // service is missing.
    void arrivalNotified()
    {
        if (BusAddress.isEmpty())
            QSKIP("no dbus-daemon to run a session bus");
        QDBusConnection service = QDBusConnection::connectToBus(BusAddress, "fake-notifications");
        QVERIFY(service.isConnected());
        FakeNotifications fake;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));

        FormFixture fx;
        TSSTVForm *f = fx.Form();
        const QByteArray red = EncodeJpeg(Solid(Qt::red, 320, 256));

        QVERIFY(peers::Deliver(f, PictureKind::Small, red));
        QTest::qWait(200);
        QCOMPARE(fake.Received.size(), 0);

        SetupDlg->ArrivalNotification->click();
        QVERIFY(peers::Deliver(f, PictureKind::Small, red));
        QTRY_COMPARE(fake.Received.size(), 1);
        const FakeNotifications::Seen &seen = fake.Received[0];
        QCOMPARE(seen.App, QString("Telvoria"));
        QCOMPARE(seen.Summary, QString("Picture received"));
        QCOMPARE(seen.Body, QString("From Unknown"));
        // The receive page (the picture stretched to 512 by 384), made small.
        QCOMPARE(QSize(seen.Width, seen.Height), TArrivalNotifier::ThumbnailSize);
        QCOMPARE(seen.Channels, 3);
        QVERIFY(seen.RowStride >= 3 * seen.Width);
        QCOMPARE(seen.Data.size(), qsizetype(seen.RowStride) * seen.Height);
        const auto *mid = reinterpret_cast<const uchar *>(seen.Data.constData()) + 48 * seen.RowStride + 64 * 3;
        QVERIFY2(mid[0] > 200 && mid[1] < 50 && mid[2] < 50, "the thumbnail is the red picture");

        // The service leaves the bus: the arrival is filed as ever.
        service.unregisterService("org.freedesktop.Notifications");
        QVERIFY(peers::Deliver(f, PictureKind::Small, red));
        QCOMPARE(f->Arrivals->NotificationsSent, 2);
        QCOMPARE(f->Connected->text(), QString("Received"));
        QDBusConnection::disconnectFromBus("fake-notifications");
    }

    // The sound plays on this machine's device, or on none at all: the
    // reception goes on either way.
    void arrivalSoundWithoutDevice()
    {
        FormFixture fx;
        TSSTVForm *f = fx.Form();
        SetupDlg->ArrivalSound->click();
        QVERIFY(peers::Deliver(f, PictureKind::Small, EncodeJpeg(Solid(Qt::green, 320, 256))));
        QVERIFY(peers::Deliver(f, PictureKind::Small, EncodeJpeg(Solid(Qt::green, 320, 256))));
        QCOMPARE(f->Arrivals->SoundsPlayed, 2);
        QCOMPARE(f->ReceptionsEnded, 2);
        QCOMPARE(f->Connected->text(), QString("Received"));
    }

    // At the default size every control stands at its place; a larger
    // window gives the room to the list and the picture view, with the
    // panels under them and the status bar under those; back at the
    // default size everything is where it was.
    void windowGrows()
    {
        FormFixture fx;
        TSSTVForm *f = fx.Form();
        const std::pair<const char *, QRect> places[] = {
            {"CallList1", {6, 16, 258, 385}},    {"LogMemo", {6, 16, 259, 390}},
            {"Shape1", {271, 14, 514, 4}},       {"Shape2", {271, 402, 514, 4}},
            {"Shape3", {268, 14, 4, 392}},       {"Shape4", {784, 14, 4, 392}},
            {"ImageEnView1", {272, 18, 512, 384}}, {"ImageEnView2", {368, 82, 320, 256}},
            {"Panel3", {8, 410, 257, 49}},       {"Panel1", {270, 410, 260, 49}},
            {"Panel2", {536, 410, 249, 49}},     {"Panel6", {8, 464, 257, 81}},
            {"Panel5", {270, 464, 260, 81}},     {"Panel4", {536, 464, 249, 81}},
        };
        const std::pair<const char *, QPoint> labels[] = {
            {"Label1", {64, 0}}, {"SizeLabel", {488, 0}}, {"ConnectedTo", {120, 392}}};
        auto atDefaultPlaces = [&] {
            QCOMPARE(f->centralWidget()->size(), QSize(790, 546));
            for (const auto &[name, rect] : places)
                QVERIFY2(Geometry(f, name) == rect, name);
            for (const auto &[name, point] : labels)
                QVERIFY2(Geometry(f, name).topLeft() == point, name);
        };
        atDefaultPlaces();
        const QSize defaultSize = f->size();
        QCOMPARE(f->minimumSize(), defaultSize);

        f->resize(defaultSize + QSize(200, 160));
        QTRY_COMPARE(f->centralWidget()->width(), 990);
        // The bars may take a pixel more or less of the height when wider.
        const int dy = f->centralWidget()->height() - 546;
        QVERIFY(dy >= 150 && dy <= 170);
        QCOMPARE(Geometry(f, "CallList1"), QRect(6, 16, 258 + 50, 385 + dy));
        QCOMPARE(Geometry(f, "ImageEnView1"), QRect(272 + 50, 18, 512 + 150, 384 + dy));
        QCOMPARE(Geometry(f, "Shape4"), QRect(784 + 200, 14, 4, 392 + dy));
        QCOMPARE(Geometry(f, "Panel4"), QRect(536, 464 + dy, 249, 81));
        // The small view stays in the middle of the large one's place.
        QVERIFY((Geometry(f, "ImageEnView2").center() - Geometry(f, "ImageEnView1").center()).manhattanLength() <= 1);
        const int panelsBottom = f->centralWidget()->mapTo(f, Geometry(f, "Panel4").bottomLeft()).y();
        QVERIFY(f->statusBar()->geometry().top() > panelsBottom);
        QVERIFY(f->statusBar()->geometry().bottom() < f->height());
        // A step that resizes the list at the default size keeps the room
        // the window gives it: the rulers narrow it, log-ins lengthen it.
        f->Ruler1->trigger();
        QCOMPARE(Geometry(f, "CallList1"), QRect(6, 16, 245 + 50, 385 + dy));
        f->Ruler1->trigger();

        f->resize(defaultSize);
        QTRY_COMPARE(f->centralWidget()->size(), QSize(790, 546));
        atDefaultPlaces();
    }
};

QTEST_MAIN(TestDeskForm)
#include "test_desk_form.moc"
