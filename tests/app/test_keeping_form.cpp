// Saving going wrong, through the real window: error boxes that never pile
// up inside each other while pictures keep coming, a disk that fills up,
// and names that peers cannot turn into hidden files.
#include "adifreader.h"
#include "formfixture.h"
#include "smalldisk.h"
#include "tests/exchange/loopbackpeers.h"

#include "history/gallery.h"
#include "app/guard.h"
#include "history/history.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <vector>

using namespace exchange;
using peers::Deliver;

namespace {

QColor Hue(int n)
{
    return QColor::fromHsv((n * 47) % 360, 230, 220);
}

QByteArray SmallOf(const QColor &c)
{
    QImage img(kSmallWidth, kSmallHeight, QImage::Format_RGB888);
    img.fill(c);
    return EncodeJpeg(img);
}

bool Near(const QImage &img, const QColor &c)
{
    if (img.isNull())
        return false;
    const QColor p = img.pixelColor(img.width() / 2, img.height() / 2);
    return qAbs(p.red() - c.red()) < 16 && qAbs(p.green() - c.green()) < 16 && qAbs(p.blue() - c.blue()) < 16;
}

// The program's message boxes on screen now.
int MessageBoxesShown()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            ++n;
    return n;
}

// Answers each message box as an operator would, a while after it opened
// (so errors have time to gather in it), and counts how many were ever on
// screen at once.
class BoxWatch {
public:
    explicit BoxWatch(int answerAfterMs = 150)
    {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this, answerAfterMs] {
            MostAtOnce = std::max(MostAtOnce, MessageBoxesShown());
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (box != Current) {
                Current = box;
                Since.start();
                return;
            }
            if (Since.elapsed() < answerAfterMs || Answering.contains(box))
                return;
            ++Answered;
            Texts << box->text();
            Later << box->informativeText();
            PlainOnly = PlainOnly && box->textFormat() == Qt::PlainText;
            Answering << box;
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        });
        Timer.start();
    }
    QTimer Timer;
    QPointer<QMessageBox> Current;
    QList<QPointer<QMessageBox>> Answering;
    QElapsedTimer Since;
    int MostAtOnce = 0;
    int Answered = 0;
    bool PlainOnly = true;
    QStringList Texts, Later;
};

// Every file under a folder, relative.
QStringList FilesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    return files;
}

} // namespace

class TestKeepingForm : public QObject {
    Q_OBJECT
private slots:
    void errorBoxesGatherInOne();
    void failingSavesNeverNestBoxes();
    void fullDiskLosesNothingSilently_data();
    void fullDiskLosesNothingSilently();
    void saveNamesNeverHidden_data();
    void saveNamesNeverHidden();
};

// Errors that come while a box is open join it: the caller goes on at once,
// and the box says how many came and the last, as plain text.
void TestKeepingForm::errorBoxesGatherInOne()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    int returned = 0;
    QTimer::singleShot(0, [&] {
        ShowErrorBox(QStringLiteral("<h1>first</h1>"));
        ++returned;
    });
    QTimer::singleShot(100, [&] {
        ShowErrorBox(QStringLiteral("second"));
        ++returned;
        ShowErrorBox(QStringLiteral("<b>third</b>\r\nline"));
        ++returned;
    });
    BoxWatch boxes(400);
    QTRY_COMPARE(returned, 3);
    QTRY_COMPARE(boxes.Answered, 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(boxes.MostAtOnce, 1);
    QCOMPARE(boxes.Texts, QStringList{"<h1>first</h1>"});
    QCOMPARE(boxes.Later.value(0), QString("2 more errors; the last: <b>third</b>\r\nline"));
    QVERIFY(boxes.PlainOnly);
    // Once it is answered, the next error opens a box of its own.
    QTimer::singleShot(0, [] { ShowErrorBox(QStringLiteral("fourth")); });
    QTRY_COMPARE(boxes.Answered, 2);
    QCOMPARE(boxes.Texts.value(1), QString("fourth"));
    QCOMPARE(boxes.Later.value(1), QString());
}

// A save folder that cannot be made, Auto Save on, and hundreds of pictures
// coming in: one box at a time, every picture filed, none lost from its page.
void TestKeepingForm::failingSavesNeverNestBoxes()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QFile blocker(fx.FilePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetupDlg->EditPath->setText(fx.FilePath("blocker/RXPics"));
    f->AutoSave->setChecked(true);

    constexpr int kPictures = 300;
    std::vector<QByteArray> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(SmallOf(Hue(i)));
    const int before = f->ReceptionsEnded;
    BoxWatch boxes;
    // Senders of their own events: they go on while a box's loop runs.
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    QTimer pump;
    pump.setInterval(2);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (int(senders.size()) >= kPictures || int(senders.size()) - (f->ReceptionsEnded - before) >= 4)
            return;
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        const QByteArray bytes = pictures[senders.size()];
        raw->bind(QHostAddress(TestListenAddress()));
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, bytes] {
            raw->write(bytes);
            raw->disconnectFromHost();
        });
        raw->connectToHost(QHostAddress(TestListenAddress()), kSmallPort);
        senders.push_back(std::move(s));
    });
    pump.start();
    QTRY_VERIFY_WITH_TIMEOUT(f->ReceptionsEnded - before == kPictures, 180000);
    pump.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);

    QCOMPARE(boxes.MostAtOnce, 1);
    QVERIFY(boxes.Answered >= 1);
    // Far fewer boxes than failures: the rest were counted in them.
    QVERIFY2(boxes.Answered < kPictures / 2, qPrintable(QString::number(boxes.Answered)));
    QVERIFY(boxes.Later.join(u' ').contains("more errors"));
    for (const QString &text : boxes.Texts)
        QVERIFY2(text.startsWith("Cannot create file"), qPrintable(text));
    QVERIFY(boxes.PlainOnly);
    // Filing went on to the last picture, and the pages hold the last four.
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->ReceiveBeeps, 0);
    for (int i = kPictures - 4; i < kPictures; ++i)
        QVERIFY2(Near(f->RxPages[size_t(i % 4)], Hue(i)), qPrintable(QString::number(i)));
    QCOMPARE(f->SaveCounter, 1);
    // The cause stays in view.
    const TStationStatus &notices = f->StationStatus->Notices();
    QVERIFY(notices.Text(TStationStatus::Topic::Saving).startsWith("Automatic save failed: "));
    QCOMPARE(notices.LevelOf(TStationStatus::Topic::Saving), TStationStatus::Level::Warning);
}

// A save folder on a file system that fills up: the pictures stay in their
// pages, the operator is told once per cause, no empty or cut-off file is
// left under a final name, and the history lists only what it holds.
void TestKeepingForm::fullDiskLosesNothingSilently_data()
{
    QTest::addColumn<bool>("autoSave");
    QTest::newRow("Auto Save off") << false;
    QTest::newRow("Auto Save on") << true;
}

void TestKeepingForm::fullDiskLosesNothingSilently()
{
    QFETCH(bool, autoSave);
    SmallDisk disk(1024 * 1024);
    if (!disk.Mounted())
        QSKIP("no tmpfs can be mounted here (needs root)");
    const QString folder = disk.Path() + "/RXPics";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(disk.FillLeaving(48 * 1024));
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    SetupDlg->EditPath->setText(folder);
    f->AutoSave->setChecked(autoSave);
    TStationStatus &notices = f->StationStatus->Notices();
    QStringList savingShown;
    QObject::connect(&notices, &TStationStatus::Changed, [&](TStationStatus::Topic topic) {
        if (topic == TStationStatus::Topic::Saving)
            savingShown << notices.Text(topic);
    });

    constexpr int kPictures = 30;
    QSet<QByteArray> sent;
    ModalAnswerer boxes([](QWidget *w) { qobject_cast<QDialog *>(w)->done(QMessageBox::Ok); });
    for (int i = 0; i < kPictures; ++i) {
        const QByteArray bytes = SmallOf(Hue(i));
        sent << bytes;
        QVERIFY(Deliver(f, PictureKind::Small, bytes));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Every picture is in its page, kept or not.
        QVERIFY2(Near(f->RxPages[size_t(i % 4)], Hue(i)), qPrintable(QString::number(i)));
        QCOMPARE(f->Connected->text(), QString("Received"));
    }
    THistory *history = f->Gallery->History;
    history->WaitForIdle();

    // Told, by cause: once for the history, once more when saves fail too,
    // and once more when the contact log found no room either.
    QVERIFY(!savingShown.isEmpty());
    const bool logFailed = savingShown.last().contains("Contact log not written: ");
    QCOMPARE(savingShown.size(), (autoSave ? 2 : 1) + (logFailed ? 1 : 0));
    QVERIFY(savingShown.last().contains("Pictures not kept in the history: "));
    QCOMPARE(notices.LevelOf(TStationStatus::Topic::Saving), TStationStatus::Level::Warning);
    if (!autoSave)
        QCOMPARE(boxes.Count(), 0);

    // The history lists exactly what the folder holds, which is not all.
    QVERIFY(history->Entries().size() < kPictures);
    QCOMPARE(HistoryFiles::Scan(history->Root()), history->Entries());
    // Nothing empty or partial under a final name, no temporary file left.
    for (const QString &file : FilesUnder(folder)) {
        const QString path = folder + u'/' + file;
        QVERIFY2(!QFileInfo(file).fileName().startsWith(u'.'), qPrintable(file));
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        if (file.startsWith("History/") && file.endsWith(".jpg"))
            QVERIFY2(sent.contains(bytes), qPrintable(file));
        else if (file.endsWith(".json") && file != "History/index.json")
            QVERIFY2(HistoryFiles::ParseRecord(bytes), qPrintable(file));
        else if (file == "History/index.json")
            QVERIFY2(HistoryFiles::ParseIndex(bytes), qPrintable(file));
        else if (file == "History/index.sqlite")
            QVERIFY2(bytes.isEmpty() || bytes.startsWith(QByteArray("SQLite format 3\0", 16)), qPrintable(file));
        else if (file == "Log.adi") // whole records only
            QVERIFY2(TAdif::Read(bytes).Error.isEmpty() && TAdif::Read(bytes).Records.size() > 0, qPrintable(file));
        else
            QVERIFY2(file.endsWith(".JPG") && !QImage::fromData(bytes).isNull(), qPrintable(file));
    }
    // The gallery counts what is there.
    f->Gallery->ShowGallery();
    QCOMPARE(f->Gallery->Window->Model->rowCount(), history->Entries().size());
}

// A callsign from the list (or a page caption made of it) never makes a
// hidden file or one whose name starts blank.
void TestKeepingForm::saveNamesNeverHidden_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("automatic");
    QTest::newRow("plain") << "N0KIM" << "N0KIM_1.JPG";
    QTest::newRow("leading dot") << ".N0KIM" << "_N0KIM_1.JPG";
    QTest::newRow("only dots") << ".." << "_._1.JPG";
    QTest::newRow("leading blank") << " N0KIM" << "_N0KIM_1.JPG";
    QTest::newRow("CR LF") << "\r\nX" << "__X_1.JPG";
    QTest::newRow("a way out of the folder") << "../x" << "_._x_1.JPG";
    QTest::newRow("empty") << "" << "_1.JPG";
}

void TestKeepingForm::saveNamesNeverHidden()
{
    QFETCH(QString, callsign);
    QFETCH(QString, automatic);
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString folder = SetupDlg->EditPath->text();
    f->Connected->setText(callsign);
    QCOMPARE(QFileInfo(f->AutomaticSaveName()).fileName(), automatic);
    QCOMPARE(QFileInfo(f->AutomaticSaveName()).absolutePath(), QFileInfo(folder).absoluteFilePath());
    f->RxPageCaption = callsign;
    const QString page = QFileInfo(f->ReceivePageSaveName()).fileName();
    QVERIFY2(!page.startsWith(u'.') && !page.startsWith(u' '), qPrintable(page));
    // Written under that name.
    QVERIFY(QDir().mkpath(folder));
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::red);
    f->SaveAutomatically(picture);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{automatic});
}

QTEST_MAIN(TestKeepingForm)
#include "test_keeping_form.moc"
