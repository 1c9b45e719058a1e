// The block list through the real window: entries made in its window and
// from the context menus of the station list and the gallery, blocked
// senders reset before they are read (the sending copy sees "Failed"),
// nothing of them filed, saved, kept or answered, the count in the status
// bar, and a blocked callsign followed to its new address.
#include "codectestpictures.h"
#include "answeringdirectory.h"
#include "formfixture.h"
#include "loopbackpeers.h"
#include "loopbacksink.h"

#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "base/errors.h"
#include "base/settingsfile.h"
#include "exchange/block.h"
#include "history/gallery.h"
#include "history/history.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace exchange;
using peers::Deliver;
using peers::NeighbourAddress;

namespace {

QByteArray LargeOf(const QColor &c)
{
    QImage img(kLargeWidth, kLargeHeight, QImage::Format_RGB888);
    img.fill(c);
    return EncodeJ2K(img);
}

// Chooses the named item of the context menu that pops up now.
bool ChooseFromPopup(const char *name)
{
    QMenu *menu = nullptr;
    if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 3000))
        return false;
    QAction *item = menu->findChild<QAction *>(QLatin1String(name));
    const bool usable = item && item->isEnabled();
    if (usable)
        item->trigger();
    menu->hide();
    return usable;
}

// The grid row (0 the first station) that lists the callsign, or -1.
int StationRow(TSSTVForm *f, const QString &callsign)
{
    for (int row = 0; row < f->CallList1->rowCount(); ++row)
        if (f->CallList1->item(row, 0) && f->CallList1->item(row, 0)->text() == callsign)
            return row;
    return -1;
}

bool RowMarked(TSSTVForm *f, int row)
{
    const QTableWidgetItem *item = f->CallList1->item(row, 0);
    return item && item->font().strikeOut();
}

void PopUpOnStation(TSSTVForm *f, int row)
{
    emit f->CallList1->customContextMenuRequested(f->CallList1->visualItemRect(f->CallList1->item(row, 0)).center());
}

QStringList ReceivedCallsigns(TSSTVForm *f)
{
    THistory *h = f->Gallery->History;
    h->WaitForIdle();
    QStringList calls;
    for (const THistoryEntry &e : h->Entries())
        if (e.Direction == THistoryDirection::Received)
            calls << e.Callsign;
    calls.sort();
    return calls;
}

QStringList SavedPictures(const QString &folder)
{
    return QDir(folder).entryList({"*.JPG"}, QDir::Files);
}

// A peer from the address that writes a picture; true once the window has
// cut it off (reset) without filing anything.
bool CutOffUnread(TSSTVForm *f, const QString &from, const QString &to)
{
    const int ended = f->ReceptionsEnded;
    QTcpSocket s;
    s.bind(QHostAddress(from));
    s.connectToHost(QHostAddress(to), kLargePort);
    if (!s.waitForConnected(5000))
        return false;
    s.write(LargeOf(Qt::red));
    if (!QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 5000))
        return false;
    QTest::qWait(100);
    return f->ReceptionsEnded == ended;
}

QString BlockedNotice(TSSTVForm *f)
{
    return f->StationStatus->Notices().Text(TStationStatus::Topic::Blocked);
}

// Sends the working picture from the window itself and waits for its outcome.
QString OwnSendOutcome(TSSTVForm *f, const QString &to)
{
    f->SetSendDestination(to, true);
    f->SendPicture();
    if (!QTest::qWaitFor([f] { return f->TXStatus->text() == "Failed" || f->TXStatus->text() == "Sent"; }, 40000))
        return QStringLiteral("no outcome");
    return f->TXStatus->text();
}

} // namespace

class TestBlockForm : public QObject {
    Q_OBJECT
private slots:
    void blockedStationIsRefused_data();
    void blockedStationIsRefused();
    void blockFollowsTheStation();
    void blockWindowReportsBadEntries();
    void blockedIpv6Network();
};

void TestBlockForm::blockedStationIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("address typed in the block window") << "window address";
    QTest::newRow("callsign typed in the block window") << "window callsign";
    QTest::newRow("callsign from the station list's menu") << "station list";
}

void TestBlockForm::blockedStationIsRefused()
{
    // The blocked station QZB is at the window's own address, so the
    // window's own sending copy is one of its senders; QZC is heard as ever.
    QFETCH(QString, how);
    const QString a = TestListenAddress(), b = NeighbourAddress(1);
    AnsweringDirectory dir({{StationReply({{"QZB", a}, {"QZC", b}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    const QString folder = SetupDlg->EditPath->text();
    QVERIFY(QDir().mkpath(folder));
    f->AutoSave->setChecked(true);
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(0);
    const int qzb = StationRow(f, "QZB"), qzc = StationRow(f, "QZC");
    QVERIFY(qzb >= 0 && qzc >= 0);
    QVERIFY(!RowMarked(f, qzb));

    if (how == "station list") {
        PopUpOnStation(f, qzb);
        QVERIFY(ChooseFromPopup("BlockThisStation"));
        // Blocked already: the item is offered no more.
        PopUpOnStation(f, qzb);
        QVERIFY(!ChooseFromPopup("BlockThisStation"));
    } else {
        f->Blocking->BlockList1->trigger();
        TBlockWindow *w = f->Blocking->Window;
        QVERIFY(w && w->isVisible());
        const bool address = how == "window address";
        (address ? w->AddressEdit : w->CallsignEdit)->setText(address ? a : "qzb");
        (address ? w->AddAddressButton : w->AddCallsignButton)->click();
        QCOMPARE((address ? w->AddressList : w->CallsignList)->count(), 1);
    }
    const bool byAddress = how == "window address";
    QCOMPARE(ReadIniList(fx.FilePath("Telvoria.ini"), byAddress ? "Blocked/Addresses" : "Blocked/Callsigns"),
             std::optional<QStringList>(QStringList{byAddress ? a : "QZB"}));
    QVERIFY(RowMarked(f, qzb));
    QVERIFY(!RowMarked(f, qzc));
    // The row's texts are the list's own, marked or not.
    QCOMPARE(f->CallListCell(0, qzb + 1), QString("QZB"));

    const QString connectedBefore = f->Connected->text();
    QCOMPARE(OwnSendOutcome(f, a), QString("Failed"));
    QVERIFY(CutOffUnread(f, a, a));
    QCOMPARE(f->Blocking->RefusedCount, 2);
    QCOMPARE(f->ReceptionsEnded, 0);
    QCOMPARE(f->Connected->text(), connectedBefore);
    QVERIFY(f->LastRX->text().isEmpty());
    QVERIFY2(BlockedNotice(f).startsWith("Blocked connections: 2 (last from " + a), qPrintable(BlockedNotice(f)));
    QVERIFY(f->StationStatus->Label(TStationStatus::Topic::Blocked)->isVisibleTo(f));

    // Another station is heard, saved, kept and answered as ever: the
    // answer is the only picture that goes out.
    Sink answers(b);
    qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(answers.Port()));
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green), b));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->LastRX->text(), QString("QZC"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.ClosedCount(), 1, 10000);
    qunsetenv("TELVORIA_TEST_SEND_PORT_LARGE");
    QCOMPARE(f->ReceptionsEnded, 1);
    QCOMPARE(SavedPictures(folder), QStringList{"QZC_1.JPG"});
    QCOMPARE(ReceivedCallsigns(f), QStringList{"QZC"});
}

void TestBlockForm::blockFollowsTheStation()
{
    // QZB sends from b2, is blocked from its picture in the gallery, then
    // logs in again from a: the block goes with it, and b2 is free again.
    const QString a = TestListenAddress(), b = NeighbourAddress(1), b2 = NeighbourAddress(2);
    AnsweringDirectory dir({{StationReply({{"QZB", b2}, {"QZC", b}})}, {StationReply({{"QZC", b}, {"QZB", a}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    QVERIFY(QDir().mkpath(SetupDlg->EditPath->text())); // the history's folder
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::blue), b2));
    QCOMPARE(f->LastRX->text(), QString("QZB"));

    f->Gallery->History->WaitForIdle();
    f->Gallery->ShowGallery();
    TGalleryWindow *gallery = f->Gallery->Window;
    QVERIFY(gallery);
    QTRY_COMPARE_WITH_TIMEOUT(gallery->Model->rowCount(), 1, 5000);
    const QModelIndex picture = gallery->Model->index(0, 0);
    emit gallery->View->customContextMenuRequested(gallery->View->visualRect(picture).center());
    QVERIFY(ChooseFromPopup("BlockThisStation"));
    QCOMPARE(f->Blocking->List.Callsigns(), QStringList{"QZB"});
    QCOMPARE(f->Blocking->List.Addresses(), QStringList());
    QVERIFY(RowMarked(f, StationRow(f, "QZB")));

    QVERIFY(CutOffUnread(f, b2, a));
    QCOMPARE(f->Blocking->RefusedCount, 1);
    QCOMPARE(BlockedNotice(f), "Blocked connections: 1 (last from " + b2 + ": QZB)");

    QVERIFY(Refresh(f));
    QCOMPARE(StationRow(f, "QZB"), 1);
    QVERIFY(RowMarked(f, 1));
    QVERIFY(!RowMarked(f, 0));
    QCOMPARE(OwnSendOutcome(f, a), QString("Failed"));
    QCOMPARE(f->Blocking->RefusedCount, 2);
    // The old address is no longer QZB's: heard, as a station not listed.
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green), b2));
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->LastRX->text(), QString("Unknown"));
    QCOMPARE(ReceivedCallsigns(f), (QStringList{"QZB", "Unknown"}));
}

void TestBlockForm::blockWindowReportsBadEntries()
{
    // Entries of the file that do not parse are reported and the others
    // work; a typed one that does not parse is refused with its reason.
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    WriteLines(fx.FilePath("Telvoria.ini"),
               {"[Blocked]", "Callsigns=qzb, bad call", "Addresses=" + NeighbourAddress(1) + ", 300.1.2.3, 2001:db8::/48"});
    f->Blocking->Load();
    QCOMPARE(f->Blocking->FileProblems.size(), 3);
    QVERIFY2(BlockedNotice(f).contains("bad call") && BlockedNotice(f).contains("300.1.2.3") &&
                 BlockedNotice(f).contains("2001:db8::/48"),
             qPrintable(BlockedNotice(f)));
    QCOMPARE(f->StationStatus->Notices().LevelOf(TStationStatus::Topic::Blocked), TStationStatus::Level::Warning);
    QVERIFY(CutOffUnread(f, NeighbourAddress(1), TestListenAddress()));

    f->Blocking->ShowWindow();
    TBlockWindow *w = f->Blocking->Window;
    QCOMPARE(w->CallsignList->count(), 1);
    QCOMPARE(w->AddressList->count(), 1);
    QVERIFY(w->ProblemLabel->text().contains("300.1.2.3"));
    const struct {
        QLineEdit *edit;
        QPushButton *add;
        const char *entry;
    } typed[] = {{w->AddressEdit, w->AddAddressButton, "10.0.0.256"},
                 {w->AddressEdit, w->AddAddressButton, "2001:db8::/56"},
                 {w->CallsignEdit, w->AddCallsignButton, "QZ,B"}};
    for (const auto &t : typed) {
        t.edit->setText(t.entry);
        t.add->click();
        QVERIFY2(w->ProblemLabel->text().startsWith(QString(t.entry) + ": "), t.entry);
        QCOMPARE(t.edit->text(), QString(t.entry)); // left for mending
    }
    QCOMPARE(w->CallsignList->count(), 1);
    QCOMPARE(w->AddressList->count(), 1);

    // Removed in the window: heard again, and the file says so.
    w->AddressList->item(0)->setSelected(true);
    w->RemoveButton->click();
    QCOMPARE(w->AddressList->count(), 0);
    QCOMPARE(ReadIniList(fx.FilePath("Telvoria.ini"), "Blocked/Addresses"), std::optional<QStringList>(QStringList{}));
    QCOMPARE(ReadIniList(fx.FilePath("Telvoria.ini"), "Blocked/Callsigns"),
             std::optional<QStringList>(QStringList{"QZB"}));
    QVERIFY(Deliver(f, PictureKind::Large, LargeOf(Qt::green), NeighbourAddress(1)));
    QCOMPARE(f->Connected->text(), QString("Received"));

    // "Block this station" on a sender the list did not name blocks its
    // address, not a callsign "Unknown"; one with neither cannot be blocked.
    f->Blocking->BlockStation("Unknown", NeighbourAddress(3));
    QCOMPARE(f->Blocking->List.Addresses(), QStringList{NeighbourAddress(3)});
    QCOMPARE(f->Blocking->List.Callsigns(), QStringList{"QZB"});
    QVERIFY_THROWS_EXCEPTION(TError, f->Blocking->BlockStation("Unknown", "station.example"));
}

void TestBlockForm::blockedIpv6Network()
{
    // Needs IPv6 addresses of two /64 networks on this machine, and the
    // picture ports to itself: run by block_ipv6_test.sh in a network
    // namespace of its own, which gives them.
    const QStringList blocked = qEnvironmentVariable("TELVORIA_TEST_BLOCKED_NET").split(u' ', Qt::SkipEmptyParts);
    const QString heard = qEnvironmentVariable("TELVORIA_TEST_HEARD_ADDRESS");
    if (blocked.size() < 2 || heard.isEmpty())
        QSKIP("no IPv6 networks of the test's own (see block_ipv6_test.sh)");
    StartOptions options;
    options.LoopbackListeners = false;
    FormFixture fx(options);
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    f->Blocking->ShowWindow();
    TBlockWindow *w = f->Blocking->Window;
    // Any address of the network, written with its host part, blocks it all.
    w->AddressEdit->setText(blocked[1] + "/64");
    w->AddAddressButton->click();
    QCOMPARE(w->AddressList->count(), 1);
    QVERIFY2(w->AddressList->item(0)->text().endsWith("::/64"), qPrintable(w->AddressList->item(0)->text()));

    // The window's own copy sends from the first address of the network.
    QCOMPARE(OwnSendOutcome(f, blocked[0]), QString("Failed"));
    for (const QString &from : blocked)
        QVERIFY2(CutOffUnread(f, from, blocked[0]), qPrintable(from));
    QCOMPARE(f->Blocking->RefusedCount, 1 + int(blocked.size()));
    QCOMPARE(f->ReceptionsEnded, 0);
    // The next network is heard.
    QTcpSocket s;
    s.bind(QHostAddress(heard));
    s.connectToHost(QHostAddress(blocked[0]), kLargePort);
    QVERIFY(s.waitForConnected(5000));
    s.write(LargeOf(Qt::green));
    s.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 1, 15000);
    QCOMPARE(f->Connected->text(), QString("Received"));
    QCOMPARE(f->LastRxAddress, QHostAddress(heard).toString());
}

QTEST_MAIN(TestBlockForm)
#include "test_block_form.moc"
