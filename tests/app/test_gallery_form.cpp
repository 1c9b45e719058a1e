// Nothing received is lost: automatic saves across runs, the history of the
// real receive and send paths, the gallery window driven through its own
// widgets, and the arrival notice.
#include "adifreader.h"
#include "formfixture.h"
#include "loopbacksink.h"
#include "tests/exchange/loopbackpeers.h"

#include "base/errors.h"
#include "history/gallery.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

using namespace exchange;
using peers::Deliver;
using peers::NeighbourAddress;

namespace {

// Builds a single-colour RGB picture. Width and height default to the large-picture size, so a
// call with only a colour gives a picture sized for the large kind.
QImage Solid(const QColor &c, int w = kLargeWidth, int h = kLargeHeight)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// LargeOf encodes a whole large picture as a J2K code stream and SmallOf a small one as JPEG.
// These match the two PictureKind values the tests pass to Deliver beside them.
QByteArray LargeOf(const QColor &c) { return EncodeJ2K(Solid(c)); }
QByteArray SmallOf(const QColor &c) { return EncodeJpeg(Solid(c, kSmallWidth, kSmallHeight)); }

// Only the centre pixel is checked, and each channel may be off by up to 15, because both encoders
// are lossy. A null image, such as a file that did not load, is never near. Example: (250, 5, 3)
// is near red; (230, 0, 0) is not, since 255 - 230 = 25 is not below 16.
bool Near(const QImage &img, const QColor &c)
{
    if (img.isNull())
        return false;
    const QColor p = img.pixelColor(img.width() / 2, img.height() / 2);
    return qAbs(p.red() - c.red()) < 16 && qAbs(p.green() - c.green()) < 16 && qAbs(p.blue() - c.blue()) < 16;
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// equal.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open or a short write stops the whole run with qFatal. Otherwise a later check would
// compare against a file that was never written.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Every file under a folder (relative name, bytes).
QMap<QString, QByteArray> Tree(const QString &root, QDirIterator::IteratorFlags flags = QDirIterator::Subdirectories)
{
    // Keys are paths relative to root, so two snapshots taken at different times compare as maps.
    // Hidden files are included. With NoIteratorFlags only root's own files are read, not the
    // History subfolder.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, flags);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = ReadAll(path);
    }
    return files;
}

// The save folder is the last of the configuration lines the fixture starts the form with. It is
// the folder the automatic-save test plants files in and reads back.
StartOptions SavingTo(const QString &folder)
{
    StartOptions o;
    o.ConfigLines = QStringList{"TEST1", "Testing", "localhost", "80", " Header", " Footer", folder};
    return o;
}

// Returns the first entry matching both direction and callsign, or null. Callers therefore rely on
// each callsign appearing once per direction in the history they search.
const THistoryEntry *Entry(THistory *h, THistoryDirection dir, const QString &call)
{
    for (const THistoryEntry &e : h->Entries())
        if (e.Direction == dir && e.Callsign == call)
            return &e;
    return nullptr;
}

// All entries built here share one fixed UTC minute and differ only in their second. A larger
// second makes a newer entry, and the gallery lists it higher.
THistoryEntry Details(const QString &call, int second, quint16 port, THistoryDirection dir)
{
    THistoryEntry e;
    e.Direction = dir;
    e.Time = QDateTime(QDate(2026, 12, 11), QTime(16, 0, second), Qt::UTC);
    e.Callsign = call;
    e.Address = QStringLiteral("127.0.0.9");
    e.Port = port;
    return e;
}

// Makes a handler for ModalAnswerer that clicks the given button when the modal is a QMessageBox
// and ignores any other widget.
std::function<void(QWidget *)> Answer(QMessageBox::StandardButton button)
{
    return [button](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->button(button)->click();
    };
}

// Clicks the centre of the row's rectangle in the viewport. Selection then goes through the view's
// own mouse handling, as it would for a user, rather than through the selection model.
void ClickRow(QListView *view, int row)
{
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
}

} // namespace

class TestGalleryForm : public QObject {
    Q_OBJECT
private slots:
    void autoSaveNeverOverwritesAcrossRuns();
    void historyKeepsWhatWentOverTheWire();
    void galleryListsFiltersOpensShowsDeletes();
    void arrivalAsksForAttentionOncePerPicture();
    void galleryDaysAndExportLog();
    void contactLogFailureShownBesideTheHistory();
};

void TestGalleryForm::autoSaveNeverOverwritesAcrossRuns()
{
    // Two files are planted first. One is numbered 7 under a callsign. The other has a
    // receive-page name, which the numbering ignores. The counter should therefore start at 8.
    QTemporaryDir shared;
    const QString folder = shared.filePath("RXPics");
    QVERIFY(QDir().mkpath(folder));
    WriteAll(folder + "/N0KIM_7.JPG", "an earlier run's picture");
    WriteAll(folder + "/Page 1-1.JPG", "a receive page saved by hand");
    QMap<QString, QByteArray> earlier;
    {
        FormFixture fx(SavingTo(folder));
        QVERIFY(fx.Started());
        TSSTVForm *f = fx.Form();
        // One past the highest number in the folder: 7 + 1 = 8.
        QCOMPARE(f->SaveCounter, 8);
        f->AutoSave->setChecked(true);
        QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red)));
        QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::blue)));
        // A name taken meanwhile by someone else is passed over, not replaced.
        WriteAll(folder + "/Image_10.JPG", "someone else's file");
        // Red was saved as 8 and blue as 9, so the counter now points at 10. Image_10 was taken in
        // between, so green goes to Image_11 and the counter moves to 12.
        QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green)));
        QCOMPARE(f->Connected->text(), QString("Received"));
        QCOMPARE(f->SaveCounter, 12);
        // Only the folder's own files are snapshotted; the history kept inside it is left out.
        earlier = Tree(folder, QDirIterator::NoIteratorFlags);
    }
    // The contact log beside them only grows; the pictures must never change.
    const QByteArray earlierLog = earlier.take("Log.adi");
    QVERIFY(earlierLog.contains("<EOR>"));
    // QMap keys come back sorted, so this order is alphabetical, not the order of saving. Image_10
    // here is the planted file, not a save.
    QCOMPARE(QStringList(earlier.keys()), (QStringList{"Image_10.JPG", "Image_11.JPG", "Image_8.JPG", "Image_9.JPG",
                                                       "N0KIM_7.JPG", "Page 1-1.JPG"}));
    QVERIFY(Near(QImage(folder + "/Image_11.JPG"), Qt::green));
    {
        // A fresh form reads the folder again: the highest number is 11, so the counter starts at
        // 12, not back at 8.
        FormFixture fx(SavingTo(folder));
        QVERIFY(fx.Started());
        TSSTVForm *f = fx.Form();
        QCOMPARE(f->SaveCounter, 12);
        f->AutoSave->setChecked(true);
        QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::yellow)));
        QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::cyan)));
    }
    QMap<QString, QByteArray> now = Tree(folder, QDirIterator::NoIteratorFlags);
    const QByteArray nowLog = now.take("Log.adi");
    // The second run appends after the first run's log bytes and never rewrites them.
    QVERIFY(nowLog.startsWith(earlierLog) && nowLog.size() > earlierLog.size());
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
        QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key()));
    // Exactly the two pictures of this run are new; nothing else was added or removed.
    QCOMPARE(now.size(), earlier.size() + 2);
    QVERIFY(Near(QImage(folder + "/Image_12.JPG"), Qt::yellow));
    QVERIFY(Near(QImage(folder + "/Image_13.JPG"), Qt::cyan));

    // The highest number the counter can reach is used once; after it a
    // save fails instead of the count running over.
    WriteAll(folder + "/N0KIM_2147483646.JPG", "a far count");
    // With a file at 2147483646 in the folder, the next number is 2147483647, the largest int.
    FormFixture fx(SavingTo(folder));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QCOMPARE(f->SaveCounter, 2147483647);
    // Calls the saving routine directly, without ticking Auto Save, to reach the top number at
    // once.
    f->SaveAutomatically(Solid(Qt::red));
    QCOMPARE(QDir(folder).entryList({"*_2147483647.JPG"}).size(), 1);
    // A second save at the top throws TError instead of wrapping to a negative number, and the
    // planted file is left untouched.
    QVERIFY_THROWS_EXCEPTION(TError, f->SaveAutomatically(Solid(Qt::blue)));
    QCOMPARE(ReadAll(folder + "/N0KIM_2147483646.JPG"), QByteArray("a far count"));
}

// Both ports, whether "Auto Save" is ticked or not, byte for byte; the
// automatic answer is kept as sent with the bytes the receiver got.
void TestGalleryForm::historyKeepsWhatWentOverTheWire()
{
    // The sink receives the automatic answers. The environment variable points the small-picture
    // send port at it and is cleared at the end of this test.
    Sink sink(TestListenAddress());
    qputenv("TELVORIA_TEST_SEND_PORT_SMALL", QByteArray::number(sink.Port()));
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    // The save folder is there, as after the settings' OK.
    QVERIFY(QDir().mkpath(SetupDlg->EditPath->text()));
    // The sender's own address is listed under its callsign.
    f->SetCallListRowCount(2);
    f->StationCount = 1;
    f->SetCallListCell(0, 1, "N0KIM");
    f->SetCallListCell(1, 1, TestListenAddress());

    // Bytes after the JPEG's end marker must survive into the history unchanged.
    const QByteArray small = SmallOf(Qt::red) + "bytes after the end marker";
    const QByteArray large = LargeOf(Qt::blue);
    // Sent from a neighbour address not in the call list, so this picture is recorded under
    // "Unknown" and gets no automatic answer.
    QVERIFY(Deliver(f, PictureKind::Small, small, NeighbourAddress(1)));
    // With these three settings the large delivery triggers one automatic answer. The sink counts
    // it once its connection closes.
    f->RadioButton2->setChecked(true);
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(2);
    QVERIFY(Deliver(f, PictureKind::Large, large));
    QTRY_COMPARE_WITH_TIMEOUT(sink.ClosedCount(), 1, 10000);
    // A picture that does not decode is not kept (its answer is).
    QVERIFY(Deliver(f, PictureKind::Large, SmallOf(Qt::green)));
    QCOMPARE(f->Connected->text(), QString("Failed"));
    QTRY_COMPARE_WITH_TIMEOUT(sink.ClosedCount(), 2, 10000);

    THistory *h = f->Gallery->History;
    h->WaitForIdle();
    // Four entries: the two received pictures that decoded and the two answers sent.
    QCOMPARE(h->Entries().size(), 4);
    // The history lives in a History folder inside the save folder.
    QCOMPARE(h->Root(), QDir(SetupDlg->EditPath->text()).filePath("History"));

    const THistoryEntry *rxSmall = Entry(h, THistoryDirection::Received, "Unknown");
    QVERIFY(rxSmall);
    QCOMPARE(ReadAll(h->PicturePath(*rxSmall)), small);
    QCOMPARE(rxSmall->Address, NeighbourAddress(1));
    // The small picture came in on 27222 and the large on 27223, as each row records.
    QCOMPARE(rxSmall->Port, quint16(27222));
    QVERIFY(!rxSmall->AutoAnswered);

    const THistoryEntry *rxLarge = Entry(h, THistoryDirection::Received, "N0KIM");
    QVERIFY(rxLarge);
    QCOMPARE(ReadAll(h->PicturePath(*rxLarge)), large);
    QCOMPARE(rxLarge->Address, TestListenAddress());
    QCOMPARE(rxLarge->Port, quint16(27223));
    QVERIFY(rxLarge->AutoAnswered);
    // The arrival time is taken as the picture comes, in UTC, so it lies within a minute of now.
    QVERIFY(qAbs(rxLarge->Time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QCOMPARE(rxLarge->Time.timeSpec(), Qt::UTC);

    // Sent entries are walked in history order and matched to the sink's connections by index, so
    // the answers must appear in the order they were sent.
    int sent = 0;
    for (const THistoryEntry &e : h->Entries()) {
        if (e.Direction != THistoryDirection::Sent)
            continue;
        QCOMPARE(e.Callsign, QString("N0KIM"));
        QCOMPARE(e.Address, TestListenAddress());
        QCOMPARE(e.Port, quint16(27222));
        QCOMPARE(ReadAll(h->PicturePath(e)), sink.At(sent).Bytes);
        ++sent;
    }
    QCOMPARE(sent, 2);

    // The contact log has every picture kept, in the order they went.
    const TAdif log = TAdif::Read(ReadAll(QDir(SetupDlg->EditPath->text()).filePath("Log.adi")));
    QVERIFY2(log.Error.isEmpty(), qPrintable(log.Error));
    QCOMPARE(log.Records.size(), 4);
    QStringList seen;
    for (const auto &r : log.Records) {
        QCOMPARE(r.value("STATION_CALLSIGN"), SetupDlg->EditCall->text().toLatin1());
        // Builds "CALL Direction" from the record, the direction being the comment's first word. A
        // sender without a callsign has an empty CALL, so its key begins with a space.
        seen << QString::fromLatin1(r.value("CALL") + " " + r.value("COMMENT").left(r.value("COMMENT").indexOf(' ')));
        QVERIFY(r.value("COMMENT").contains(r.value("CALL").isEmpty() ? "sender not identified: \"Unknown\"" : ""));
    }
    seen.sort();
    // Sorted, so the check ignores record order. Two sent lines match the two answers.
    QCOMPARE(seen, QStringList({" Received", "N0KIM Received", "N0KIM Sent", "N0KIM Sent"}));
    qunsetenv("TELVORIA_TEST_SEND_PORT_SMALL");
}

void TestGalleryForm::galleryListsFiltersOpensShowsDeletes()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(QDir().mkpath(SetupDlg->EditPath->text()));
    THistory *h = f->Gallery->History;
    // Three entries at seconds 0, 1 and 2. The gallery shows the newest first, so the sent one is
    // row 0.
    h->Record(Details("N0KIM", 0, 27223, THistoryDirection::Received), LargeOf(Qt::red));
    h->Record(Details("W1AW", 1, 27222, THistoryDirection::Received), SmallOf(Qt::green));
    h->Record(Details("N0KIM", 2, 27222, THistoryDirection::Sent), SmallOf(Qt::blue));
    h->WaitForIdle();
    // Snapshot of the whole history folder, compared after Save to show it was not touched.
    const QMap<QString, QByteArray> kept = Tree(h->Root());

    // The menu item comes after the View menu's own items.
    const QList<QAction *> items = f->View1->actions();
    // Exactly four items: the View menu's own three, then the gallery item last.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0], f->ZoomFit1);
    QCOMPARE(items[1], f->ZoomSelected1);
    QCOMPARE(items[2], f->Ruler1);
    QCOMPARE(items[3]->text(), QString("Picture Gallery"));
    QVERIFY(items[3]->isEnabled());
    items[3]->trigger();
    TGalleryWindow *w = f->Gallery->Window;
    QVERIFY(w && w->isVisible());
    QAbstractItemModel *m = w->View->model();
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(w->CountLabel->text(), QString("3 pictures"));
    // Each caption is three lines: callsign, UTC time to the second, and direction.
    const QStringList captions{"N0KIM\n2026-12-11 16:00:02 UTC\nSent", "W1AW\n2026-12-11 16:00:01 UTC\nReceived",
                               "N0KIM\n2026-12-11 16:00:00 UTC\nReceived"};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(m->index(row, 0).data().toString(), captions[row]);
        // Thumbnails are made in the background, so each row is polled until it reports one.
        QTRY_VERIFY(m->index(row, 0).data(TGalleryModel::HasThumbnailRole).toBool());
    }
    // Row 1 is the green picture received at second 1.
    QVERIFY(Near(m->index(1, 0).data(Qt::DecorationRole).value<QImage>(), Qt::green));
    // With no row selected, Open and Delete are disabled.
    QVERIFY(!w->OpenButton->isEnabled() && !w->DeleteButton->isEnabled());

    // The lower-case text matches both entries of one callsign, case ignored, leaving two of three
    // rows.
    QTest::keyClicks(w->FilterEdit, "n0k");
    // Answered by the history's index in the background.
    QTRY_COMPARE(m->rowCount(), 2);
    QCOMPARE(w->CountLabel->text(), QString("2 of 3 pictures"));
    // Filtering turns false once the history's answer has been applied.
    QVERIFY(!w->Model->Filtering());
    QCOMPARE(m->index(1, 0).data().toString(), captions[2]);

    // Open the received N0KIM picture into the selected transmit page.
    QTest::mouseClick(f->TxButtons[2], Qt::LeftButton);
    ClickRow(w->View, 1);
    QVERIFY(w->OpenButton->isEnabled());
    // Decoded on the worker (held there a while by the test): the page and
    // the commands that would load over it wait meanwhile.
    const QImage before = f->TxPages[2];
    // The environment variable is set only around this click, so the delay applies to this open
    // alone.
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "300");
    QTest::mouseClick(w->OpenButton, Qt::LeftButton);
    qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
    // While the worker decodes, loading is disabled and the page still holds its old picture.
    QVERIFY(!f->LoadPict1->isEnabled());
    QCOMPARE(f->TxPages[2], before);
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(f->LoadPict1->isEnabled());
    QVERIFY(Near(f->TxPages[2], Qt::red));
    // The opened picture is the received large one, 512 by 384, and becomes both the page and
    // Image1.
    QCOMPARE(f->TxPages[2].size(), QSize(512, 384));
    QCOMPARE(f->Image1, f->TxPages[2]);
    QVERIFY(f->PictureLoaded);
    // "Save" has no file to write to: the history stays as it was.
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(Tree(h->Root()), kept);

    // Show in the file manager: the picture's day folder.
    QList<QUrl> opened;
    // The static opener is swapped for one that records the URL, then restored right after the
    // click so no other test sees the capturing lambda.
    const auto previous = TGalleryWindow::UrlOpener;
    TGalleryWindow::UrlOpener = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    QTest::mouseClick(w->ShowButton, Qt::LeftButton);
    TGalleryWindow::UrlOpener = previous;
    QCOMPARE(opened.size(), 1);
    // Expects the day folder under the history root, not the picture file itself.
    QCOMPARE(opened[0].toLocalFile(), h->Root() + "/2026-12-11");

    // Delete the sent picture: "No" keeps it, "Yes" removes it and its files.
    ClickRow(w->View, 0);
    // The entry is copied before deletion so its file paths can still be checked once it is gone.
    const THistoryEntry gone = *h->Find(m->index(0, 0).data(TGalleryModel::IdRole).toString());
    {
        // The answerer clicks No on the confirmation; Count shows exactly one box appeared.
        ModalAnswerer no(Answer(QMessageBox::No));
        QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
        QCOMPARE(no.Count(), 1);
    }
    QCOMPARE(m->rowCount(), 2);
    {
        ModalAnswerer yes(Answer(QMessageBox::Yes));
        QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
        QCOMPARE(yes.Count(), 1);
    }
    QCOMPARE(m->rowCount(), 1);
    h->WaitForIdle();
    QCOMPARE(h->Entries().size(), 2);
    QVERIFY(!QFile::exists(h->PicturePath(gone)));
    // The record beside the picture is removed too, not only the picture.
    QVERIFY(!QFile::exists(HistoryFiles::RecordPath(h->Root(), gone)));
    // Clearing the filter brings back every remaining entry: two of the original three.
    w->FilterEdit->clear();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(w->CountLabel->text(), QString("2 pictures"));
}

void TestGalleryForm::arrivalAsksForAttentionOncePerPicture()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    // While the form is the active window, an arriving picture raises no alert.
    f->activateWindow();
    QTRY_VERIFY(f->isActiveWindow());
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::red)));
    QCOMPARE(f->Gallery->Alerts, 0);

    // A second window takes focus, so the form is no longer active.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QTRY_VERIFY(!f->isActiveWindow());
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green)));
    QVERIFY(Deliver(f, PictureKind::Small, SmallOf(Qt::blue)));
    QVERIFY(Deliver(f, PictureKind::Large, SmallOf(Qt::blue))); // not a picture: nothing arrived
    // Two decoded pictures give two alerts. The JPEG sent as the large kind does not decode, so it
    // counts as nothing arrived.
    QCOMPARE(f->Gallery->Alerts, 2);
}

// The date filter beside the callsign filter, and "Export Log" for a range
// of days through the window.
void TestGalleryForm::galleryDaysAndExportLog()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(QDir().mkpath(SetupDlg->EditPath->text()));
    THistory *h = f->Gallery->History;
    // Four entries one day apart, at seconds 0 to 3, alternating between two callsigns.
    for (int day = 0; day < 4; ++day) {
        THistoryEntry e = Details(day % 2 ? "W1AW" : "N0KIM", day, 27222, THistoryDirection::Received);
        e.Time = e.Time.addDays(day);
        h->Record(e, SmallOf(Qt::green));
    }
    h->WaitForIdle();
    f->Gallery->ShowGallery();
    TGalleryWindow *w = f->Gallery->Window;
    QAbstractItemModel *m = w->View->model();
    QCOMPARE(m->rowCount(), 4);
    // The date edits stay disabled until the days box is ticked.
    QVERIFY(!w->FromEdit->isEnabled());

    w->FromEdit->setDate(QDate(2026, 12, 12));
    w->ToEdit->setDate(QDate(2026, 12, 13));
    // Setting the dates alone does not refilter.
    QCOMPARE(m->rowCount(), 4); // not until the days are switched on
    w->DaysBox->setChecked(true);
    QVERIFY(w->FromEdit->isEnabled());
    // Waits for the index's answer; an empty IndexError shows the index answered instead of
    // failing.
    QTRY_VERIFY(!w->Model->Filtering());
    QVERIFY2(w->Model->IndexError().isEmpty(), qPrintable(w->Model->IndexError()));
    // Days one and two after the first are in range, so 2 of 4 rows. Newest first, so row 0 is the
    // later day.
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(w->CountLabel->text(), QString("2 of 4 pictures"));
    QCOMPARE(m->index(0, 0).data(TGalleryModel::TimeRole).toDateTime().date(), QDate(2026, 12, 13));
    // Within those days only one entry has that callsign.
    QTest::keyClicks(w->FilterEdit, "w1");
    QTRY_COMPARE(m->rowCount(), 1);
    QCOMPARE(m->index(0, 0).data(TGalleryModel::CallsignRole).toString(), QString("W1AW"));
    // A picture of the days shown that arrives meanwhile shows at once.
    THistoryEntry late = Details("W1AWX", 30, 27222, THistoryDirection::Received);
    // Dated one day after the first, with a callsign that contains the filter text, so it matches
    // both filters and appears without a new query.
    late.Time = late.Time.addDays(1);
    h->Record(late, SmallOf(Qt::red));
    h->WaitForIdle();
    QCOMPARE(m->rowCount(), 2);
    // With the days off, only the callsign filter is left: its two entries plus the late one make
    // 3.
    w->DaysBox->setChecked(false);
    QTRY_COMPARE(m->rowCount(), 3);

    // Export: the days and the file as the operator would choose them.
    const QString path = QDir(SetupDlg->EditPath->text()).filePath("export.adi");
    // The static asker is replaced so the export takes a fixed range and path without a dialog; it
    // is restored at the end.
    const auto previous = TGalleryWindow::ExportAsker;
    TGalleryWindow::TExportChoice choice{QDate(2026, 12, 11), QDate(2026, 12, 12), path};
    TGalleryWindow::ExportAsker = [&choice](TGalleryWindow *) { return std::optional(choice); };
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    // The first two days hold the entries at day offsets 0 and 1, plus the late one: 3. Records
    // come oldest first, so record 0 is day 0 and record 2 the late entry.
    QTRY_COMPARE(w->ExportLabel->text(), QString("3 contacts exported to export.adi"));
    const TAdif adif = TAdif::Read(ReadAll(path));
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.Records.size(), 3);
    QCOMPARE(adif.Records[0].value("CALL"), QByteArray("N0KIM"));
    QCOMPARE(adif.Records[2].value("CALL"), QByteArray("W1AWX"));
    // Never over the log being written, and a failure is shown with its reason.
    for (const QString &target : {h->LogPath(), path + "/no/such/file.adi"}) {
        choice.Path = target;
        const QByteArray logBefore = ReadAll(h->LogPath());
        // Closes whatever dialog appears with Ok, so the test does not block on the modal.
        ModalAnswerer box([](QWidget *w) { qobject_cast<QDialog *>(w)->done(QMessageBox::Ok); });
        QTest::mouseClick(w->ExportButton, Qt::LeftButton);
        h->WaitForIdle();
        QTRY_COMPARE(box.Count(), 1);
        QCOMPARE(ReadAll(h->LogPath()), logBefore);
    }
    // Cancelled: nothing happens.
    TGalleryWindow::ExportAsker = [](TGalleryWindow *) { return std::optional<TGalleryWindow::TExportChoice>(); };
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    h->WaitForIdle();
    TGalleryWindow::ExportAsker = previous;
}

// A log that cannot be written is told in the status bar by its own cause,
// and the cause goes once the log is written again.
void TestGalleryForm::contactLogFailureShownBesideTheHistory()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    const QString folder = SetupDlg->EditPath->text();
    // The save folder does not exist yet, so nothing can be written.
    QVERIFY(!QFileInfo::exists(folder));
    TStationStatus &notices = f->StationStatus->Notices();
    // Reports one sent picture. With no folder, both the history and the contact log fail, and
    // both causes appear together under the Saving topic.
    f->Gallery->Sent(SmallOf(Qt::red), "127.0.0.9", false);
    f->Gallery->History->WaitForIdle();
    const QString text = notices.Text(TStationStatus::Topic::Saving);
    QVERIFY2(text.contains("Pictures not kept in the history: "), qPrintable(text));
    QVERIFY2(text.contains("Contact log not written: the save folder"), qPrintable(text));
    QVERIFY(QDir().mkpath(folder));
    f->Gallery->Sent(SmallOf(Qt::red), "127.0.0.9", false);
    f->Gallery->History->WaitForIdle();
    // Once the folder exists, the next successful write clears the Saving notice entirely.
    QCOMPARE(notices.Text(TStationStatus::Topic::Saving), QString());
}

QTEST_MAIN(TestGalleryForm)
#include "test_gallery_form.moc"
