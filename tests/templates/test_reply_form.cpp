// Replies with templates through the real window, with loopback stations
// and a directory of the test's own: what each answer carries and to whom,
// the reply key, "Send To  Last Received ->" on a received page, the reply
// settings across a restart, and the template window.
#include "../exchange/loopbackpeers.h"
#include "answeringdirectory.h"
#include "formfixture.h"
#include "loopbacksink.h"

#include "app/application.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"
#include "templates/replies.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

using namespace exchange;
using peers::Deliver;
using peers::NeighbourAddress;

namespace {
// Their callsign and mine over a band: nothing in it changes with the time,
// so an answer can be drawn again here, exactly.
const QByteArray kCallTemplate = R"({"version": 1, "layers": [
  {"type": "rect", "x": 0, "y": 0, "w": 1, "h": 0.3, "colour": "#000080"},
  {"type": "text", "text": "%c de %m", "x": 0.02, "y": 0.03, "height": 0.22, "colour": "#FFFF00"}]})";
// The picture answered, as an inset, under their callsign.
const QByteArray kInsetTemplate = R"({"version": 1, "layers": [
  {"type": "received", "x": 0.5, "y": 0.4, "w": 0.45, "h": 0.5},
  {"type": "text", "text": "ur pic %c", "x": 0.02, "y": 0.03, "height": 0.2, "colour": "#FFFFFF"}]})";
const QByteArray kMisspeltTemplate =
    R"({"version": 1, "layers": [{"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "color": "#000000"}]})";

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage Solid(const QColor &c)
{
    QImage img(kLargeWidth, kLargeHeight, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// The page with a template drawn by the core, as a large answer goes out.
QImage Drawn(const QImage &page, const QString &name, const QString &their, const QString &mine,
             const QImage &received = {}, const QString &report = {})
{
    TReplyContext c;
    c.TheirCall = their;
    c.MyCall = mine;
    c.Received = received;
    c.Report = report;
    QImage p = page.convertToFormat(QImage::Format_RGB888);
    RenderReplyTemplate(LoadReplyTemplate(QDir::currentPath(), name), c, p);
    return p;
}

// Whether picture shows what the core draws as want rather than as other:
// over the pixels where the two drawings differ (the letters that set them
// apart, an inset), picture is far nearer to want. Pictures that went over
// the wire come back near, not equal, and the font engine may shade a
// letter's edge a step apart from one drawing to the next.
bool ShowsRatherThan(const QImage &picture, const QImage &want, const QImage &other)
{
    const QImage p = picture.convertToFormat(QImage::Format_RGB888);
    qint64 toWant = 0, toOther = 0, n = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QColor w = want.pixelColor(x, y), o = other.pixelColor(x, y);
            if (w == o)
                continue;
            const QColor c = p.pixelColor(x, y);
            toWant += std::abs(c.red() - w.red()) + std::abs(c.green() - w.green()) + std::abs(c.blue() - w.blue());
            toOther += std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) + std::abs(c.blue() - o.blue());
            ++n;
        }
    if (n < 50) {
        qWarning("the drawings differ in %lld pixels only", n);
        return false;
    }
    if (toWant * 3 >= toOther)
        qWarning("mean distance to the wanted drawing %lld, to the other %lld", toWant / n, toOther / n);
    return toWant * 3 < toOther;
}

QImage Received(const QByteArray &bytes)
{
    const Decoded d = DecodeJ2K(bytes);
    return d ? *d.Picture : QImage();
}

// A connection from a station's own address, left open until Close.
struct OpenSender {
    explicit OpenSender(const QString &from)
    {
        Socket.bind(QHostAddress(from));
        Socket.connectToHost(QHostAddress(TestListenAddress()), kLargePort);
    }
    bool Send(const QByteArray &bytes)
    {
        if (!Socket.waitForConnected(5000))
            return false;
        Socket.write(bytes);
        return Socket.waitForBytesWritten(5000);
    }
    QTcpSocket Socket;
};

struct SendPortOverride {
    explicit SendPortOverride(quint16 port)
    {
        qputenv("TELVORIA_TEST_SEND_PORT_LARGE", QByteArray::number(port));
    }
    ~SendPortOverride() { qunsetenv("TELVORIA_TEST_SEND_PORT_LARGE"); }
};
} // namespace

class TestReplyForm : public QObject {
    Q_OBJECT
private slots:
    void automaticAnswerDrawnForItsOwnSender_data();
    void automaticAnswerDrawnForItsOwnSender();
    void replyKeySendsTemplateForLastSender();
    void sendToLastReceivedNeverSendsReceivedPageBack_data();
    void sendToLastReceivedNeverSendsReceivedPageBack();
    void replySettingsKeptAcrossRestart_data();
    void replySettingsKeptAcrossRestart();
    void templateWindowCreatesEditsAndRefuses();
};

void TestReplyForm::automaticAnswerDrawnForItsOwnSender_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("template") << kCallTemplate << true;
    // Never half applied: the page goes out as it is, and the operator is told.
    QTest::newRow("broken template") << kMisspeltTemplate << false;
}

void TestReplyForm::automaticAnswerDrawnForItsOwnSender()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, drawn);
    // Station QZB begins its picture while QZA's is still arriving; QZA's
    // ends first and is answered while QZB is the sender last seen.
    const QString a = TestListenAddress(), b = NeighbourAddress(1);
    Sink answersA(a);
    Sink answersB(b, answersA.Port());
    SendPortOverride port(answersA.Port());
    AnsweringDirectory dir({{StationReply({{"QZA", a}, {"QZB", b}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    WriteFile(fx.FilePath("Templates/Call.json"), file);
    f->Replies->ChooseTemplate("Call");
    SetupDlg->AutoTX->setChecked(true);
    SetupDlg->AutoTXPage->setCurrentIndex(1);
    f->TxPages[1] = Solid(QColor(20, 90, 40));
    const QImage page = f->TxPages[1];

    OpenSender first(a);
    QVERIFY(first.Send(EncodeJ2K(Solid(Qt::red))));
    QTRY_COMPARE(f->LastRxAddress, a);
    OpenSender second(b);
    QVERIFY(second.Send(EncodeJ2K(Solid(Qt::green))));
    QTRY_COMPARE(f->LastRxAddress, b);
    first.Socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 1, 10000);
    second.Socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f->ReceptionsEnded, 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(answersA.ClosedCount(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(answersB.ClosedCount(), 1, 10000);

    if (drawn) {
        const QImage forA = Drawn(page, "Call", "QZA", "TEST1"), forB = Drawn(page, "Call", "QZB", "TEST1");
        QVERIFY(ShowsRatherThan(Received(answersA.At(0).Bytes), forA, forB));
        QVERIFY(ShowsRatherThan(Received(answersB.At(0).Bytes), forB, forA));
    } else {
        QCOMPARE(answersA.At(0).Bytes, EncodeJ2K(page));
        QCOMPARE(answersB.At(0).Bytes, EncodeJ2K(page));
        const QString notice = f->StationStatus->Notices().Text(TStationStatus::Topic::Settings);
        QVERIFY2(notice.contains("Templates/Call.json: layer 1 (rect): unknown key \"color\""), qPrintable(notice));
    }
    // The operator's page itself is never drawn on.
    QCOMPARE(f->TxPages[1], page);
}

void TestReplyForm::replyKeySendsTemplateForLastSender()
{
    const QString a = TestListenAddress();
    Sink answers(a);
    SendPortOverride port(answers.Port());
    AnsweringDirectory dir({{StationReply({{"QZA", a}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    WriteFile(fx.FilePath("Templates/Inset.json"), kInsetTemplate);
    f->Replies->ChooseTemplate("Inset");
    QAction *reply = f->Replies->SendReply1;
    QVERIFY(!reply->isEnabled());

    QVERIFY(Deliver(f, PictureKind::Large, EncodeJ2K(Solid(Qt::red)), a));
    const QImage received = f->RxPages[f->RxPageCursor];
    // Back on transmit page 3, with an edit not yet stored.
    f->TxPageButtonClick(2);
    {
        QPainter p(&f->Image1);
        p.fillRect(10, 300, 100, 50, Qt::blue);
    }
    const QImage working = f->Image1.copy();
    const QImage stored = f->TxPages[2];
    QVERIFY(f->SendToRX->isEnabled());
    QVERIFY(reply->isEnabled());
    f->activateWindow();
    QTest::keySequence(f, QKeySequence(Qt::CTRL | Qt::Key_R));
    QTRY_COMPARE_WITH_TIMEOUT(answers.ClosedCount(), 1, 10000);
    // Their callsign and their picture; not another's, and not without it.
    const QImage want = Drawn(working, "Inset", "QZA", "TEST1", received);
    const QImage sent = Received(answers.At(0).Bytes);
    QVERIFY(ShowsRatherThan(sent, want, Drawn(working, "Inset", "QZB", "TEST1", received)));
    QVERIFY(ShowsRatherThan(sent, want, Drawn(working, "Inset", "QZA", "TEST1")));
    // Drawn into a copy: the page and its edit stay as they were.
    QCOMPARE(f->Image1, working);
    QCOMPARE(f->TxPages[2], stored);
    QCOMPARE(f->TXStatus->text(), QString("Sent"));
}

void TestReplyForm::sendToLastReceivedNeverSendsReceivedPageBack_data()
{
    QTest::addColumn<bool>("transmitPageShown");
    QTest::newRow("received page on show") << false;
    QTest::newRow("transmit page on show, edited") << true;
}

void TestReplyForm::sendToLastReceivedNeverSendsReceivedPageBack()
{
    QFETCH(bool, transmitPageShown);
    const QString a = TestListenAddress();
    Sink answers(a);
    SendPortOverride port(answers.Port());
    AnsweringDirectory dir({{StationReply({{"QZA", a}})}});
    FormFixture fx(DirectoryAt(dir.Port()));
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(LogIn(f));
    QVERIFY(Deliver(f, PictureKind::Large, EncodeJ2K(Solid(Qt::red)), a));
    if (transmitPageShown) {
        f->TxPageButtonClick(0);
        QPainter p(&f->Image1);
        p.fillRect(0, 0, 64, 64, Qt::yellow);
    }
    const QImage expected = transmitPageShown ? f->Image1.copy() : f->TxPages[f->TxPageIndex];
    // The same station begins another picture: the button is live again
    // while its first picture is on show.
    OpenSender next(a);
    QVERIFY(next.Send(QByteArray(100, '\0')));
    QTRY_VERIFY(f->SendToRX->isEnabled());
    QCOMPARE(f->TxPageShown, transmitPageShown);
    f->SendToRX->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.ClosedCount(), 1, 10000);
    QCOMPARE(answers.At(0).Bytes, EncodeJ2K(expected));
    next.Socket.abort();
}

void TestReplyForm::replySettingsKeptAcrossRestart_data()
{
    QTest::addColumn<bool>("autoRespond");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("name");
    QTest::newRow("page 2 with a template") << true << 1 << "Thanks";
    QTest::newRow("sequential, no template") << true << 4 << "";
    QTest::newRow("unticked, no entry") << false << -1 << "";
}

void TestReplyForm::replySettingsKeptAcrossRestart()
{
    QFETCH(bool, autoRespond);
    QFETCH(int, entry);
    QFETCH(QString, name);
    Sink sink(TestListenAddress());
    SendPortOverride port(sink.Port());
    FormFixture fx;
    QVERIFY(fx.Started());
    // As at every start before: unticked, "Page 1" shown with no entry chosen.
    QVERIFY(!SetupDlg->AutoTX->isChecked());
    QCOMPARE(SetupDlg->AutoTXPage->currentIndex(), -1);
    QCOMPARE(SetupDlg->AutoTXPage->currentText(), QString("Page 1"));

    // The template is chosen in the settings dialog beside Auto Respond.
    if (!name.isEmpty())
        WriteFile(fx.FilePath("Templates/" + name + ".json"), R"({"version": 1, "layers": []})");
    SetupDlg->show();
    QCOMPARE(SetupDlg->AutoTXTemplate->currentIndex(), 0);
    const int choice = name.isEmpty() ? 0 : SetupDlg->AutoTXTemplate->findText(name);
    QVERIFY(choice >= 0);
    SetupDlg->AutoTXTemplate->setCurrentIndex(choice);
    SetupDlg->AutoTX->setChecked(autoRespond);
    if (entry >= 0)
        SetupDlg->AutoTXPage->setCurrentIndex(entry);
    SetupDlg->OKBtn->click();
    const QByteArray config = ReadAll(fx.FilePath("Config.txt"));

    FinishTelvoria();
    QVERIFY(StartTelvoria());
    QCOMPARE(SetupDlg->AutoTX->isChecked(), autoRespond);
    QCOMPARE(SetupDlg->AutoTXPage->currentIndex(), entry);
    QCOMPARE(SetupDlg->AutoTXPage->currentText(), entry < 0 ? QString("Page 1") : SetupDlg->AutoTXPage->itemText(entry));
    QCOMPARE(SSTVForm->Replies->TemplateName, name);
    SetupDlg->show();
    QCOMPARE(SetupDlg->AutoTXTemplate->currentText(), name.isEmpty() ? QString("(none)") : name);
    SetupDlg->hide();
    QSettings ini(fx.FilePath("Telvoria.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("Reply/Page").toString(),
             entry < 0 ? QString() : entry == 4 ? QString("Sequential") : QString::number(entry + 1));
    // Config.txt keeps its seven lines.
    QCOMPARE(ReadAll(fx.FilePath("Config.txt")), config);
    QCOMPARE(config.count("\r\n"), 7);

    // A picture sent by hand unticks Auto Respond, and that is kept too.
    SSTVForm->IPAddress->setText(TestListenAddress());
    SSTVForm->SendToIPClick();
    QVERIFY(!SetupDlg->AutoTX->isChecked());
    FinishTelvoria();
    QVERIFY(StartTelvoria());
    QVERIFY(!SetupDlg->AutoTX->isChecked());
    QCOMPARE(SetupDlg->AutoTXPage->currentIndex(), entry);
}

void TestReplyForm::templateWindowCreatesEditsAndRefuses()
{
    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    f->Replies->ReplyTemplates1->trigger();
    TTemplateWindow *w = f->Replies->Window;
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->List->count(), 0);
    QVERIFY(!w->SaveButton->isEnabled());

    // Created from stock, and previewed for "N0CALL" while nothing has
    // been received, exactly as the core draws it.
    w->StockBox->setCurrentText("Greeting");
    w->CreateButton->click();
    QVERIFY(QFile::exists(fx.FilePath("Templates/Greeting.json")));
    QCOMPARE(w->Current, QString("Greeting"));
    QCOMPARE(w->List->currentItem()->text(), QString("Greeting"));
    const QImage page = f->Replies->SelectedTransmitPage();
    QVERIFY(ShowsRatherThan(w->PreviewPicture, Drawn(page, "Greeting", "N0CALL", "TEST1"),
                            Drawn(page, "Greeting", "QZA", "TEST1")));

    // Edited: text, colour and place of the callsign's layer, saved and read
    // back; the keys the table does not show stay.
    QCOMPARE(w->Layers->item(1, TTemplateWindow::ColText)->text(), QString("%c"));
    w->Layers->item(1, TTemplateWindow::ColText)->setText("Hi %c");
    w->Layers->item(1, TTemplateWindow::ColColour)->setText("#00FF00");
    w->Layers->item(1, TTemplateWindow::ColX)->setText("0.1");
    w->ReportEdit->setText("599");
    w->SaveButton->click();
    const TReplyTemplate saved = LoadReplyTemplate(fx.Folder(), "Greeting");
    QCOMPARE(saved.Layers[1].Text, QString("Hi %c"));
    QCOMPARE(saved.Layers[1].Colour, QColor(0, 255, 0));
    QCOMPARE(saved.Layers[1].X, 0.1);
    QCOMPARE(saved.Layers[1].Outline, QColor(0, 0, 0));
    QVERIFY(saved.Layers[1].Bold);
    QVERIFY(ShowsRatherThan(w->PreviewPicture, Drawn(page, "Greeting", "N0CALL", "TEST1", {}, "599"),
                            Drawn(page, "Greeting", "N0CALL", "TEST1")));

    // A place off the page is refused with the file's name; nothing is saved.
    const QByteArray before = ReadAll(fx.FilePath("Templates/Greeting.json"));
    w->Layers->item(0, TTemplateWindow::ColX)->setText("2");
    const QString wrong = "Templates/Greeting.json: layer 1 (rect): \"x\" must be a number from 0 to 1";
    QCOMPARE(w->MessageLabel->text(), wrong);
    QVERIFY(w->PreviewPicture.isNull());
    w->SaveButton->click();
    QCOMPARE(w->MessageLabel->text(), "Not saved: " + wrong);
    QCOMPARE(ReadAll(fx.FilePath("Templates/Greeting.json")), before);

    // A broken file is shown as what is wrong with it, and nothing of it
    // is offered for editing or use.
    WriteFile(fx.FilePath("Templates/Broken.json"), kMisspeltTemplate);
    w->Refresh();
    w->List->setCurrentItem(w->List->findItems("Broken", Qt::MatchExactly).value(0));
    QCOMPARE(w->MessageLabel->text(), QString("Templates/Broken.json: layer 1 (rect): unknown key \"color\""));
    QCOMPARE(w->Layers->rowCount(), 0);
    QVERIFY(!w->SaveButton->isEnabled() && !w->PutButton->isEnabled());
    QVERIFY(w->PreviewPicture.isNull());

    // Chosen for replies and drawn into the selected transmit page.
    w->List->setCurrentItem(w->List->findItems("Greeting", Qt::MatchExactly).value(0));
    QCOMPARE(w->Layers->rowCount(), 5);
    const int use = w->UseBox->findText("Greeting");
    w->UseBox->setCurrentIndex(use);
    emit w->UseBox->activated(use);
    QCOMPARE(f->Replies->TemplateName, QString("Greeting"));
    QCOMPARE(QSettings(fx.FilePath("Telvoria.ini"), QSettings::IniFormat).value("Reply/Template").toString(),
             QString("Greeting"));
    const QImage preview = w->PreviewPicture;
    QVERIFY(!preview.isNull());
    w->PutButton->click();
    QCOMPARE(f->TxPages[f->TxPageIndex].convertToFormat(QImage::Format_RGB888), preview);
    QVERIFY(!f->Reload1->isEnabled());
}

QTEST_MAIN(TestReplyForm)
#include "test_reply_form.moc"
