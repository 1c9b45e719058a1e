// Start-up, the settings files and the ending, driven through the real
// windows in a fresh station folder each time.
#include "formfixture.h"

#include "base/settingsfile.h"
#include "app/stationstatus.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/thumbs.h"
#include "app/windows.h"
#include "editor/addtext.h"
#include "editor/setpen.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

namespace {
// Gives the whole file as bytes, or an empty array when the file cannot be opened, so a missing
// file fails the comparison against the expected content instead of aborting at the open.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Texts come in the menu's own order, so comparing against a literal list checks both the captions
// and their order; a separator would show up as an entry with empty text.
QStringList MenuCaptions(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << a->text();
    return out;
}
} // namespace

// Each slot builds its own FormFixture, so every case runs a complete start and shutdown of its
// own; a slot named with _data is run first by QtTest to fill the rows of its partner.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Checks the plain start from end to end: window geometry and icon, status fields, station
    // list, page images, listeners and timer, the loaded settings, the hidden secondary windows
    // and the libraries left unloaded.
    void normalStart()
    {
        FormFixture fx;
        QVERIFY(fx.Started());
        TSSTVForm *f = fx.Form();
        QVERIFY(f && f->isVisible());
        QCOMPARE(QCoreApplication::applicationName(), QString("Telvoria"));
        QCOMPARE(f->windowTitle(), QString("Telvoria - Internet SSTV Transceiver V1.8a"));
        QCOMPARE(f->centralWidget()->size(), QSize(790, 546));
        QCOMPARE(f->pos(), QPoint(193, 114));
        // The window icon is the desktop entry's picture, drawn.
        QFile shipped(QStringLiteral(TELVORIA_SOURCE_DIR "/packaging/telvoria.svg")), built(":/telvoria.svg");
        // Both copies must open before the comparison; equal bytes mean the icon in the resource
        // is the same as the one in the packaging folder.
        QVERIFY(shipped.open(QIODevice::ReadOnly) && built.open(QIODevice::ReadOnly));
        QCOMPARE(built.readAll(), shipped.readAll());
        // Rendered at 64 by 64 and sampled at two points: (32, 8), near the top middle, must be
        // fully transparent, and (6, 32), near the left edge, must be the frame colour 0x2d3748.
        const QImage icon = f->windowIcon().pixmap(64, 64).toImage();
        QCOMPARE(icon.size(), QSize(64, 64));
        QCOMPARE(icon.pixelColor(32, 8).alpha(), 0);      // outside the frame
        QCOMPARE(icon.pixelColor(6, 32), QColor(0x2d, 0x37, 0x48)); // the frame

        // Status fields and page buttons at start.
        QCOMPARE(f->Connected->text(), QString("OFF LINE"));
        QCOMPARE(f->TXStatus->text(), QString("Off Line"));
        QCOMPARE(f->SizeLabel->text(), QString("512 by 384 Pixels"));
        QVERIFY(f->STBYLabel->isVisible() && !f->RXLabel->isVisible());
        QVERIFY(f->TxButtons[0]->isChecked());
        // Index 0 of the TX buttons is skipped because it was checked as set just above; the other
        // three TX buttons and all four RX buttons must be unchecked.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(!f->RxButtons[i]->isChecked());
            QVERIFY(i == 0 || !f->TxButtons[i]->isChecked());
        }
        // The checked page button is marked by red button text, not by its checked look alone.
        QCOMPARE(f->TxButtons[0]->palette().color(QPalette::ButtonText), QColor(Qt::red));
        // Off line, only the direct send to an IP address is enabled, and Connect is the only
        // enabled connection button.
        QVERIFY(!f->SendTo->isEnabled() && !f->SendToRX->isEnabled() && f->SendToIP->isEnabled());
        QVERIFY(f->ConnectButton->isEnabled() && !f->RefreshButton->isEnabled() && !f->DisconnectButton->isEnabled());

        // The station list.
        QCOMPARE(f->CallListRowCount(), 2);
        // Rows 0 to 2 are read although the count is 2: row 0 holds the Callsign caption, row 1 is
        // empty and row 2 carries the off-line notice.
        QCOMPARE(f->CallListCell(0, 0), QString("Callsign"));
        QCOMPARE(f->CallListCell(1, 0), QString());
        QCOMPARE(f->CallListCell(2, 0), QString("Information"));
        QCOMPARE(f->CallListCell(2, 1), QString("NOT Connected !"));
        QCOMPARE(f->CallList1->columnWidth(0), 65);
        QCOMPARE(f->CallList1->columnWidth(1), 2);
        QCOMPARE(f->CallList1->geometry(), QRect(6, 16, 258, 385));

        // Pages: black 512 by 384 24-bit.
        for (const QImage *page : {&f->RxPages[0], &f->RxPages[3], &f->TxPages[1], &f->TxPages[3]}) {
            QCOMPARE(page->size(), QSize(512, 384));
            QCOMPARE(page->format(), QImage::Format_RGB888);
            QCOMPARE(page->pixelColor(100, 100), QColor(Qt::black));
        }

        // Flags of the show step and the listeners.
        QCOMPARE(int(f->RxPageCursor), 3);
        QCOMPARE(f->SaveCounter, 1);
        QVERIFY(f->TxPageShown);
        // The two listeners sit on neighbouring ports, 27222 and 27223; Timer1 runs every 170000
        // ms, that is 2 minutes 50 seconds.
        QVERIFY(f->SSTVServer->isListening() && f->SSTVServer->serverPort() == 27222);
        QVERIFY(f->HDSSTVServer->isListening() && f->HDSSTVServer->serverPort() == 27223);
        QVERIFY(f->Timer1->isActive() && f->Timer1->interval() == 170000);

        // The stored settings are in the dialog; the callsign copy is filled.
        QCOMPARE(SetupDlg->EditCall->text(), QString("TEST1"));
        QCOMPARE(SetupDlg->EditServer->currentText(), QString("localhost"));
        QCOMPARE(SetupDlg->EditServer->count(), 2);
        QCOMPARE(SetupDlg->EditHeader->text(), QString(" Header"));
        QCOMPARE(QString(f->CallsignBuf), QString("TEST1"));
        QCOMPARE(SetupDlg->AutoTXPage->currentText(), QString("Page 1"));
        // The text "Page 1" together with index -1 means the text sits in the combo box's editable
        // field while no list item is selected.
        QCOMPARE(SetupDlg->AutoTXPage->currentIndex(), -1);
        QVERIFY(!SetupDlg->AutoTX->isChecked());

        // Every other window exists and is hidden.
        for (QWidget *w : std::initializer_list<QWidget *>{Thumbs, AddText, AboutBox, SetPen, SetupDlg})
            QVERIFY(w && !w->isVisible());
        QCOMPARE(Thumbs->windowTitle(), QString("Load Thumbnails"));
        QCOMPARE(SetPen->windowTitle(), QString("Pen Select"));

        // The libraries of the adjustments, the other picture types,
        // scanners and the arrival sound come with their modules on first
        // use: the start loaded none of them.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char *library : {"telvoria-", "libopencv_core", "libMagickCore", "libsane.so", "libQt6Multimedia"})
            QVERIFY2(!mapped.contains(library), library);
    }

    // The 15-character limit of IP Address applies to typing, not to the
    // starting text the program sets.
    void ipAddressLimitsTypingOnly()
    {
        FormFixture fx;
        QLineEdit *ip = fx.Form()->IPAddress;
        QCOMPARE(ip->text(), QString("Type in IP Address"));
        ip->setFocus();
        ip->end(false);
        QTest::keyClick(ip, Qt::Key_X);
        QCOMPARE(ip->text(), QString("Type in IP Address"));
        QTest::keyClick(ip, Qt::Key_Backspace);
        QCOMPARE(ip->text(), QString("Type in IP Addres"));
        ip->selectAll();
        QTest::keyClicks(ip, "192.168.100.200.77");
        QCOMPARE(ip->text(), QString("192.168.100.200"));
        ip->setCursorPosition(3);
        QTest::keyClick(ip, Qt::Key_9);
        QCOMPARE(ip->text(), QString("192.168.100.200"));
        QCOMPARE(ip->cursorPosition(), 3);
        QTest::keyClick(ip, Qt::Key_Delete);
        QTest::keyClick(ip, Qt::Key_9);
        QCOMPARE(ip->text(), QString("1929168.100.200"));
    }

    // The common commands answer the platform's standard keys.
    void standardKeys()
    {
        FormFixture fx;
        TSSTVForm *f = fx.Form();
        const std::pair<QAction *, QKeySequence::StandardKey> keys[] = {
            {f->LoadPict1, QKeySequence::Open}, {f->Save1, QKeySequence::Save},   {f->Copy2, QKeySequence::Copy},
            {f->Cut1, QKeySequence::Cut},       {f->Paste1, QKeySequence::Paste}, {f->Undo1, QKeySequence::Undo},
            {f->Exit1, QKeySequence::Quit},
        };
        for (const auto &[action, key] : keys) {
            // Some platforms leave Quit to the window manager.
            QVERIFY2(key == QKeySequence::Quit || !action->shortcut().isEmpty(), qPrintable(action->text()));
            QCOMPARE(action->shortcuts(), QKeySequence::keyBindings(key));
        }
        // Pressed on the window, a key runs its command.
        f->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f));
        {
            // The braces end the answerer's life before Quit is pressed, so the Open dialog is
            // answered while the exit goes through without it; QTRY_COMPARE polls until the title
            // is recorded or the wait runs out.
            ModalAnswerer answer;
            QTest::keySequence(f, QKeySequence(QKeySequence::Open));
            QTRY_COMPARE(answer.Titles(), QStringList{"Open"});
        }
        // The exit key is tested only where the platform binds Quit, and Terminated() must then be
        // true.
        if (!f->Exit1->shortcut().isEmpty()) {
            QTest::keySequence(f, f->Exit1->shortcut());
            QVERIFY(f->Terminated());
        }
    }

    void menuBarInOrder()
    {
        FormFixture fx;
        TSSTVForm *f = fx.Form();
        QStringList menus;
        for (QAction *a : f->menuBar()->actions())
            menus << a->text();
        // The top-level order and the exact captions of each menu are checked, so renaming or
        // reordering a menu item breaks this test.
        QCOMPARE(menus, (QStringList{"File", "Setup", "View", "Edit", "Image", "Cards", "Text", "Draw", "Help"}));
        QCOMPARE(MenuCaptions(f->File), (QStringList{"Load", "Load Thumbs", "Reload", "Save", "Save As",
                                                     "Aquire Source", "Capture", "Exit"}));
        QCOMPARE(MenuCaptions(f->Edit1), (QStringList{"Copy", "Copy All", "Cut", "Paste", "Paste All",
                                                      "Paste Selected", "Fill Selected", "Undo", "Redo"}));
        QCOMPARE(MenuCaptions(f->ImageMenu), (QStringList{"Undo", "Sharpen", "Process", "Negative", "Flip", "Effects"}));
        QCOMPARE(MenuCaptions(f->Flop1), (QStringList{"Horizontal", "Vertical"}));
        QCOMPARE(MenuCaptions(f->TestCards1), (QStringList{"Test", "Grey Scale", "Resolution Bars", "Colour Bars",
                                                           "Add Grey scale", "Fill Frame"}));
        QCOMPARE(MenuCaptions(f->Text1), (QStringList{"Add Callsign", "Add Text", "Add Header", "AddFooter",
                                                      "Reply Templates", "Send Reply To Last Received"}));
        QCOMPARE(MenuCaptions(f->Draw1), (QStringList{"Free Hand", "Line", "Rectangle", "Circle", "Set Pen"}));
        QCOMPARE(MenuCaptions(f->View1), (QStringList{"Zoom Fit", "Zoom Selected", "Ruler", "Picture Gallery"}));
        QCOMPARE(MenuCaptions(f->Help1), (QStringList{"About"}));
        // Reload starts disabled, while Exit, the callsign setup and About can be used at once.
        QVERIFY(!f->Reload1->isEnabled());
        QVERIFY(f->Exit1->isEnabled() && f->Callsign1->isEnabled() && f->About1->isEnabled());
    }

    void firstStartCancelWritesNothing()
    {
        StartOptions o;
        // Resetting ConfigLines leaves the station folder without a Config.txt, which makes the
        // start open the settings dialog as a modal.
        o.ConfigLines.reset();
        QStringList servers;
        bool defaultsShown = false;
        QString savePath;
        // Runs once on the modal dialog: it records the defaults shown and the server list, then
        // cancels.
        ModalAnswerer answer([&](QWidget *w) {
            QCOMPARE(w, static_cast<QWidget *>(SetupDlg));
            // The first server listed and the port of the README's service.
            defaultsShown = SetupDlg->EditCall->text() == "QZB" && SetupDlg->EditPort->text() == "8080" &&
                            SetupDlg->InfoText->text() == "Testing Telvoria V1.8a" &&
                            SetupDlg->EditServer->currentText() == "localhost";
            savePath = SetupDlg->EditPath->text();
            for (int i = 0; i < SetupDlg->EditServer->count(); ++i)
                servers << SetupDlg->EditServer->itemText(i);
            QTest::mouseClick(SetupDlg->CancelBtn, Qt::LeftButton);
        });
        FormFixture fx(o);
        QVERIFY(fx.Started());
        QCOMPARE(answer.Count(), 1);
        QVERIFY(defaultsShown);
        QCOMPARE(servers, (QStringList{"localhost", "127.0.0.1"}));
        // canonicalPath resolves symbolic links in the temporary folder's path, so the comparison
        // matches the form's own resolved folder.
        QCOMPARE(savePath, QDir(fx.Folder()).canonicalPath() + "/RXPics");
        // Cancel writes no Config.txt, yet the default callsign QZB is still put into CallsignBuf,
        // so the program runs on the defaults.
        QVERIFY(!QFile::exists(fx.FilePath("Config.txt")));
        QCOMPARE(QString(fx.Form()->CallsignBuf), QString("QZB"));
    }

    void firstStartOkWritesSevenLines()
    {
        StartOptions o;
        o.ConfigLines.reset();
        QTemporaryDir saveRoot;
        const QString savePath = saveRoot.filePath("deep/er/RXPics");
        ModalAnswerer answer([&](QWidget *) {
            SetupDlg->EditCall->clear();
            // Typed lower case and 11 characters long, the text comes out as "AB1CDEFG": upper
            // case and cut at 8.
            QTest::keyClicks(SetupDlg->EditCall, "ab1cdefghij"); // capitals, at most 8
            SetupDlg->EditServer->setEditText("dir.example.org");
            SetupDlg->EditHeader->setText("  two blanks");
            SetupDlg->EditPath->setText(savePath);
            QTest::mouseClick(SetupDlg->OKBtn, Qt::LeftButton);
        });
        FormFixture fx(o);
        QVERIFY(fx.Started());
        QCOMPARE(answer.Count(), 1); // an own callsign: no warning
        QCOMPARE(SetupDlg->EditCall->text(), QString("AB1CDEFG"));
        // Seven lines, each ending in CR LF, in this order: callsign, info, server, port, header,
        // footer, save path. The header's two leading blanks are kept as typed, and the footer
        // keeps its default, which has two blanks in the middle.
        const QByteArray expected = "AB1CDEFG\r\nTesting Telvoria V1.8a\r\ndir.example.org\r\n8080\r\n  two blanks\r\n"
                                    " Telvoria  SSTV Transceiver V1.8a\r\n" + savePath.toLatin1() + "\r\n";
        QCOMPARE(ReadAll(fx.FilePath("Config.txt")), expected);
        // The save folder is created together with its missing parents deep and er.
        QVERIFY(QFileInfo(savePath).isDir());
    }

    // A newcomer who accepts every default in a station folder of their own:
    // the save folder lands in that folder, not in the home folder; the
    // placeholder callsign is warned of, and OK still writes the settings.
    // The same warning comes for an empty callsign; none for an own one.
    void firstStartWithDefaults_data()
    {
        QTest::addColumn<QString>("callsign"); // typed over the default; "=" keeps it
        QTest::addColumn<QString>("warning");  // the start of the box's text; empty: none
        QTest::newRow("placeholder kept") << "=" << "The callsign QZB is only a placeholder.";
        QTest::newRow("emptied") << "" << "No callsign is set.";
        QTest::newRow("own callsign") << "N0CALL" << "";
    }
    void firstStartWithDefaults()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, warning);
        QTemporaryDir home;
        // HOME points at an empty temporary folder during the start, so anything the program
        // created in the home folder would show up under it; HOME is restored as soon as the
        // fixture is built.
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        StartOptions o;
        o.ConfigLines.reset();
        // With an empty first line in Servers.txt, the server written is localhost, the first
        // entry that is not empty.
        o.ServerLines = QStringList{"", "localhost"};
        QStringList order;
        QString boxText;
        ModalAnswerer answer([&](QWidget *w) {
            if (w == SetupDlg) {
                order << "settings";
                if (callsign != "=") {
                    SetupDlg->EditCall->clear();
                    QTest::keyClicks(SetupDlg->EditCall, callsign);
                }
                QTest::mouseClick(SetupDlg->OKBtn, Qt::LeftButton);
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                order << "warning";
                boxText = box->text();
                // Config.txt is already written while the warning shows.
                QVERIFY(QFile::exists("Config.txt"));
                QCOMPARE(box->windowTitle(), QString("Telvoria"));
                box->accept();
            }
        });
        FormFixture fx(o);
        qputenv("HOME", previousHome);
        QVERIFY(fx.Started());
        QCOMPARE(order, warning.isEmpty() ? QStringList{"settings"} : (QStringList{"settings", "warning"}));
        QVERIFY2(warning.isEmpty() ? boxText.isEmpty() : boxText.startsWith(warning), qPrintable(boxText));
        const QString station = QDir(fx.Folder()).canonicalPath();
        const QStringList lines = SplitTextLines(ReadAll(fx.FilePath("Config.txt")));
        // With the defaults accepted, header and footer hold the same default text, and the save
        // path is the station folder's RXPics.
        QCOMPARE(lines, (QStringList{callsign == "=" ? "QZB" : callsign, "Testing Telvoria V1.8a", "localhost",
                                     "8080", " Telvoria  SSTV Transceiver V1.8a", " Telvoria  SSTV Transceiver V1.8a",
                                     station + "/RXPics"}));
        QVERIFY(QFileInfo(station + "/RXPics").isDir());
        // Checks that no folder was made in the redirected home.
        QVERIFY(!QFileInfo::exists(home.filePath("Telvoria")));
        QVERIFY(!SetupDlg->isVisible());
    }

    void failedStarts_data()
    {
        QTest::addColumn<bool>("withServers");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<QString>("message");
        // Seven config lines start normally, so the row without Servers.txt fails only on that
        // file; five or two lines give an index error that names the count read.
        QTest::newRow("no Servers.txt") << false << QStringList{"A", "B", "C", "D", "E", "F", "G"}
                                        << "Cannot open file Servers.txt";
        QTest::newRow("five lines") << true << QStringList{"A", "B", "C", "D", "E"} << "List index out of bounds (5)";
        QTest::newRow("two lines") << true << QStringList{"A", "B"} << "List index out of bounds (2)";
    }
    void failedStarts()
    {
        QFETCH(bool, withServers);
        QFETCH(QStringList, config);
        QFETCH(QString, message);
        StartOptions o;
        if (!withServers)
            o.ServerLines.reset();
        o.ConfigLines = config;
        ModalAnswerer answer;
        FormFixture fx(o);
        QVERIFY(!fx.Started());
        QCOMPARE(answer.Texts(), QStringList{message});
        QCOMPARE(answer.Titles(), QStringList{"Telvoria"});
        // After a failed start, Form() returns null.
        QVERIFY(!fx.Form()); // every window was released
    }

    void longConfigRewrittenWithSeven()
    {
        StartOptions o;
        // Nine lines are accepted on load, and the callsign is cut to 8 characters there.
        o.ConfigLines = QStringList{"LONGCALLSIGN", "info", "srv", "8080", " head", " foot", "pics", "extra8", "extra9"};
        FormFixture fx(o);
        QVERIFY(fx.Started());
        QCOMPARE(SetupDlg->EditCall->text(), QString("LONGCALL"));
        QCOMPARE(SetupDlg->EditPort->text(), QString("8080"));
        ModalAnswerer answer([](QWidget *) { QTest::mouseClick(SetupDlg->OKBtn, Qt::LeftButton); });
        // Pressing OK rewrites the file with exactly seven lines, dropping the two extra ones; the
        // seventh, the save path, is not compared.
        fx.Form()->Callsign1->trigger();
        QCOMPARE(answer.Count(), 1);
        const QStringList lines = SplitTextLines(ReadAll(fx.FilePath("Config.txt")));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.mid(0, 6), (QStringList{"LONGCALL", "info", "srv", "8080", " head", " foot"}));
    }

    void cancelKeepsTypedValuesInEffect()
    {
        FormFixture fx;
        const QByteArray before = ReadAll(fx.FilePath("Config.txt"));
        // Escape closes the dialog without OK, so the server typed in stays in the dialog, but
        // Config.txt keeps its earlier bytes.
        ModalAnswerer answer([](QWidget *) {
            SetupDlg->EditServer->setEditText("changed.example.org");
            QTest::keyClick(SetupDlg, Qt::Key_Escape);
        });
        fx.Form()->Callsign1->trigger();
        QCOMPARE(answer.Count(), 1);
        QCOMPARE(SetupDlg->EditServer->currentText(), QString("changed.example.org"));
        QCOMPARE(ReadAll(fx.FilePath("Config.txt")), before);
    }

    void okErrorsShownAndDialogCloses()
    {
        FormFixture fx;
        QVERIFY(fx.Started());
        // A plain file named blocker makes blocker/sub impossible to create as a folder, because
        // one part of the path is a file.
        WriteLines(fx.FilePath("blocker"), {"x"});
        const QString bad = fx.FilePath("blocker/sub");
        ModalAnswerer answer([&](QWidget *w) {
            if (w == SetupDlg) {
                SetupDlg->EditPath->setText(bad);
                QTest::mouseClick(SetupDlg->OKBtn, Qt::LeftButton);
            } else {
                // Any other modal, here the error box, is closed so that the start can go on.
                w->close();
            }
        });
        fx.Form()->Callsign1->trigger();
        QTRY_COMPARE(answer.Texts(), QStringList{"Cannot create " + bad});
        QVERIFY(!SetupDlg->isVisible());
        // Config.txt was written before the folder failed.
        QCOMPARE(SplitTextLines(ReadAll(fx.FilePath("Config.txt"))).value(6), bad);
    }

    void secondInstancePortTaken()
    {
        QTcpServer other;
        // Holding port 27222 before the start makes the form's own listen on it fail, as a second
        // running copy would.
        QVERIFY(other.listen(QHostAddress(TestListenAddress()), 27222));
        ModalAnswerer answer;
        FormFixture fx;
        QVERIFY(fx.Started());
        QCOMPARE(answer.Count(), 1);
        QCOMPARE(answer.Titles(), QStringList{"Telvoria"});
        // The text must go on past the 12-character prefix "Port 27222: ", so a reason follows the
        // port number.
        QVERIFY2(answer.Texts().value(0).startsWith("Port 27222: "), qPrintable(answer.Texts().value(0)));
        QVERIFY(answer.Texts().value(0).size() > 12);
        // The window says it is not receiving, as long as that lasts.
        TStationStatusBar *bar = fx.Form()->StationStatus;
        QCOMPARE(bar->Notices().Text(TStationStatus::Topic::Listening),
                 QString("Not receiving pictures: port 27222 is not open"));
        QCOMPARE(bar->Notices().LevelOf(TStationStatus::Topic::Listening), TStationStatus::Level::Warning);
        QVERIFY(bar->Label(TStationStatus::Topic::Listening)->isVisible());
        // Port 27223 was free, yet neither listener is up, and SaveCounter stays at 0 instead of
        // the normal 1.
        QVERIFY(!fx.Form()->SSTVServer->isListening());
        QVERIFY(!fx.Form()->HDSSTVServer->isListening());
        QCOMPARE(fx.Form()->SaveCounter, 0);
        QVERIFY(fx.Form()->isVisible());
        // Port mapping keeps to its setting and starts for nothing.
        QAction *mapping = fx.Form()->PortMapping1;
        QVERIFY(!mapping->isChecked());
        // The action can be switched on, but it puts no text under Reachability while nothing is
        // listening.
        mapping->trigger();
        QVERIFY(mapping->isChecked());
        QCOMPARE(bar->Notices().Text(TStationStatus::Topic::Reachability), QString());
    }

    void endingByExitOrClose_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("Exit") << true;
        QTest::newRow("close button") << false;
    }
    // Both the Exit action and closing the window lead to Terminated() becoming true.
    void endingByExitOrClose()
    {
        QFETCH(bool, byExit);
        FormFixture fx;
        QVERIFY(!fx.Form()->Terminated());
        if (byExit)
            fx.Form()->Exit1->trigger();
        else
            fx.Form()->close();
        QVERIFY(fx.Form()->Terminated());
    }

    void aboutBox()
    {
        FormFixture fx;
        ModalAnswerer answer;
        fx.Form()->About1->trigger();
        QCOMPARE(answer.Titles(), QStringList{"Telvoria Internet SSTV Transceiver V1.8a"});
    }

    // The main window is built while the splash pauses, but shown only
    // when the 1,000 ms are over, with the splash drawn before it.
    void mainWindowShownAfterTheSplashPause()
    {
        // An application-wide filter records the elapsed time of the first Show event of the
        // splash and of the main window; -1 means not yet seen, and returning false lets every
        // event go on unchanged.
        struct ShowTimes : QObject {
            QElapsedTimer Clock;
            qint64 Splash = -1, Main = -1;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Show) {
                    if (watched == Splash1 && Splash < 0)
                        Splash = Clock.elapsed();
                    if (watched == SSTVForm && Main < 0)
                        Main = Clock.elapsed();
                }
                return false;
            }
        } times;
        times.Clock.start();
        qApp->installEventFilter(&times);
        FormFixture fx;
        // The filter is removed right after the start, so later Show events are not timed and the
        // local object is not called after it is gone.
        qApp->removeEventFilter(&times);
        QVERIFY(fx.Started());
        QVERIFY(times.Splash >= 0 && times.Main >= 0);
        // At least 1000 ms must lie between the splash being shown and the main window being
        // shown; the message gives the measured gap.
        QVERIFY2(times.Main - times.Splash >= 1000, qPrintable(QString::number(times.Main - times.Splash)));
    }

    void splashHidesAfterThreeSeconds()
    {
        FormFixture fx;
        // The splash is still visible right after the start; its 3000 ms timer then hides it, and
        // the test waits up to 5000 ms to allow for delays.
        QVERIFY(Splash1->isVisible());
        QCOMPARE(Splash1->Timer1->interval(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!Splash1->isVisible(), 5000);
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
