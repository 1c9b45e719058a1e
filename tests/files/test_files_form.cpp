// The File menu's load, save and capture commands and the thumbnail browser,
// driven on the real window.
#include "formfixture.h"
#include "picturefiles.h"

#include "base/errors.h"
#include "pictures/pictureio.h"
#include "app/backgroundwork.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/thumbs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {
// Types a name into the file dialog's name box and presses its accept button.
void TypeFileName(QFileDialog *d, const QString &path)
{
    auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    QMetaObject::invokeMethod(d, "accept");
}

// Answers the file dialog with this name, as the operator types it.
std::function<void(QWidget *)> ChooseFile(const QString &path)
{
    return [path](QWidget *w) {
        if (auto *d = qobject_cast<QFileDialog *>(w)) {
            TypeFileName(d, path);
        } else if (auto *dlg = qobject_cast<QDialog *>(w)) {
            dlg->reject();
        }
    };
}

// A header written into the working picture, as the text commands do
// (they do not store the page).
void AddHeader(TSSTVForm *f)
{
    QPainter p(&f->Image1);
    p.fillRect(QRect(0, 0, 512, 40), QColor(0, 200, 0));
    p.end();
    f->ReloadLargeView();
}

// The commands held back while the window's worker loads, captures or saves.
QList<QAction *> HeldBack(TSSTVForm *f)
{
    return {f->LoadPict1, f->Reload1, f->AquireSource1, f->Capture1};
}

QString SavePath()
{
    return SetupDlg->EditPath->text();
}

QStringList SavedFiles()
{
    return QDir(SavePath()).entryList(QDir::Files);
}
} // namespace

class TestFilesForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSaneConfig(); }
    void loadStretchesIntoPageAndWorkingPicture_data();
    void loadStretchesIntoPageAndWorkingPicture();
    void saveOfReceivePageUsesNameRulesAndCounter();
    void saveOnLineLeavesStatusAndCounter();
    void failedSaveKeepsCounter();
    void saveWritesPageAsLoadedSaveAsWithEdits();
    void saveWithNothingLoadedDoesNothing();
    void saveRunsAsideAndIsFinishedWhenTheWindowGoes();
    void typedNameLeavesNoCompletionList();
    void saveAsPreviewAndJpegQuality();
    void thumbnailsInNaturalNameOrder();
    void saveOfGifOrIcon_data();
    void saveOfGifOrIcon();
    void saveAsOfReceivePageStoresNoTransmitPage();
    void reloadOfDeletedFileChangesNothing();
    void thumbnailsListNamedPicturesAndLoadOnClick();
    void captureFromTestDevice();
    void loadRunsAsideWithCommandsHeldBack_data();
    void loadRunsAsideWithCommandsHeldBack();
};

void TestFilesForm::loadStretchesIntoPageAndWorkingPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("photo") << "photo.jpg" << QSize(1024, 768);
    QTest::newRow("small") << "small.png" << QSize(320, 256);
}

void TestFilesForm::loadStretchesIntoPageAndWorkingPicture()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString file = fx.FilePath(name);
    WritePictureFile(TestPattern(size.width(), size.height()), file);
    QTest::mouseClick(f->TxButtons[1], Qt::LeftButton);
    f->RxButtons[2]->setChecked(true); // a received picture on show
    QVERIFY(!f->Reload1->isEnabled());
    {
        ModalAnswerer answer(ChooseFile(file));
        f->LoadPict1->trigger();
        QCOMPARE(answer.Count(), 1);
    }
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(f->LastLoadedFile, file);
    QVERIFY(f->PictureLoaded && f->LoadSourceIsFile);
    QVERIFY(f->Reload1->isEnabled());
    for (QToolButton *b : f->RxButtons)
        QVERIFY(!b->isChecked());
    const QImage &page = f->TxPages[1];
    QCOMPARE(page.size(), QSize(512, 384));
    QCOMPARE(f->Image1.size(), QSize(512, 384));
    QVERIFY(ColourNear(page.pixelColor(20, 20), Qt::white, 40));
    QVERIFY(ColourNear(page.pixelColor(490, 20), Qt::black, 40));
    QVERIFY(ColourNear(page.pixelColor(20, 360), QColor(220, 30, 20), 40));
    QCOMPARE(f->Image1, page);
    QCOMPARE(f->ImageEnView1->Picture().convertToFormat(QImage::Format_RGB888), page);
    // The page loaded into is the selected one only.
    QVERIFY(ColourNear(f->TxPages[2].pixelColor(20, 20), Qt::black, 0));
}

void TestFilesForm::saveOfReceivePageUsesNameRulesAndCounter()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    QDir().mkpath(SavePath());
    f->RxPages[2].fill(QColor(0, 0, 255));
    QTest::mouseClick(f->RxButtons[2], Qt::LeftButton);
    QVERIFY(f->ConnectButton->isEnabled()); // off line
    QCOMPARE(f->SaveCounter, 1);
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    const QString saved = SavePath() + QDir::separator() + "Page 3-3.JPG";
    QVERIFY2(QFile::exists(saved), qPrintable(SavedFiles().join(", ")));
    QCOMPARE(PictureTypeFromContent(ReadAll(saved)), TPictureType::Jpeg);
    QCOMPARE(FirstLuminanceQuant(ReadAll(saved)), 16);
    QVERIFY(ColourNear(ReadPictureFile(saved).pixelColor(100, 100), QColor(0, 0, 255), 12));
    QCOMPARE(f->Connected->text(), QStringLiteral("Image"));
    QCOMPARE(f->Connected->palette().color(QPalette::Text), QColor(0, 128, 0));
    QCOMPARE(f->SaveCounter, 2);
    QCOMPARE(f->AutomaticSaveName(), SavePath() + QDir::separator() + "Image_2.JPG");
    // The automatic save writes that name and only then counts.
    f->SaveAutomatically(f->RxPages[2]);
    QVERIFY(QFile::exists(SavePath() + QDir::separator() + "Image_2.JPG"));
    QCOMPARE(f->SaveCounter, 3);
}

void TestFilesForm::saveOnLineLeavesStatusAndCounter()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    QDir().mkpath(SavePath());
    QTest::mouseClick(f->RxButtons[1], Qt::LeftButton);
    // On line in station mode, the button captioned with the sender's callsign;
    // a callsign that looks like a path stays one file in the save folder.
    f->ConnectButton->setEnabled(false);
    f->MonitorMode = false;
    f->Connected->setText(QStringLiteral("Received"));
    f->RxButtons[1]->setText(QStringLiteral("DL/K1ABC"));
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(SavedFiles(), QStringList{"DL_K1ABC-2.JPG"});
    QCOMPARE(f->Connected->text(), QStringLiteral("Received"));
    QCOMPARE(f->SaveCounter, 1);
    f->Connected->setText(QStringLiteral("../../evil"));
    QCOMPARE(QFileInfo(f->AutomaticSaveName()).absolutePath(), QFileInfo(SavePath() + "/x").absolutePath());
}

void TestFilesForm::failedSaveKeepsCounter()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    SetupDlg->EditPath->setText(fx.FilePath("missing/folder"));
    QTest::mouseClick(f->RxButtons[0], Qt::LeftButton);
    ModalAnswerer answer;
    f->Save1->trigger();
    QTRY_COMPARE(answer.Count(), 1);
    QVERIFY(WaitForWindowWork(f));
    const QString name = fx.FilePath("missing/folder") + QDir::separator() + "Page 1-1.JPG";
    QCOMPARE(answer.Texts(), QStringList{QStringLiteral("Cannot create file %1").arg(name)});
    QCOMPARE(answer.Titles(), QStringList{"Telvoria"});
    QCOMPARE(f->Connected->text(), QStringLiteral("Image")); // shown before the write
    QCOMPARE(f->SaveCounter, 1);
    QVERIFY_THROWS_EXCEPTION(TError, f->SaveAutomatically(f->RxPages[0]));
    QCOMPARE(f->SaveCounter, 1);
}

void TestFilesForm::saveWritesPageAsLoadedSaveAsWithEdits()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString file = fx.FilePath("a.png");
    WritePictureFile(TestPattern(256, 192), file);
    {
        ModalAnswerer answer(ChooseFile(file));
        f->LoadPict1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    const QImage loaded = f->TxPages[0];
    AddHeader(f);
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(PictureTypeFromContent(ReadAll(file)), TPictureType::Png);
    QCOMPARE(ReadPictureFile(file), loaded);
    {
        ModalAnswerer answer(ChooseFile(file));
        f->SaveAs1->trigger();
        QCOMPARE(answer.Count(), 1);
    }
    QVERIFY(WaitForWindowWork(f));
    const QImage withHeader = ReadPictureFile(file);
    QCOMPARE(PictureTypeFromContent(ReadAll(file)), TPictureType::Png);
    QCOMPARE(withHeader.pixelColor(100, 10), QColor(0, 200, 0));
    QCOMPARE(withHeader, f->Image1);
    // A name typed without extension takes the chosen type's.
    {
        ModalAnswerer answer([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            d->selectNameFilter(QStringLiteral("Targa Bitmap (TGA) (*.tga)"));
            TypeFileName(d, fx.FilePath("plain"));
        });
        f->SaveAs1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(ReadPictureFile(fx.FilePath("plain.tga")).size(), QSize(512, 384));
}

void TestFilesForm::saveOfGifOrIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("coder");
    QTest::addColumn<QString>("error"); // empty: written in its own type
    QTest::newRow("gif") << "a.gif" << "GIF" << QString();
    QTest::newRow("icon") << "a.ico" << "ICO" << "Pictures cannot be saved as ICO files: %1";
}

// Save writes a picture back in the type it was loaded from when the
// picture library can write that type, and otherwise says that the type
// cannot be written (not that the file cannot be created).
void TestFilesForm::saveOfGifOrIcon()
{
    QFETCH(QString, name);
    QFETCH(QString, coder);
    QFETCH(QString, error);
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString file = fx.FilePath(name);
    WriteWithGeneralLibrary(TestPattern(64, 48), file, coder.toLatin1().constData());
    const QByteArray before = ReadAll(file);
    {
        ModalAnswerer answer(ChooseFile(file));
        f->LoadPict1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(f->LastLoadedFile, file);
    AddHeader(f);
    f->CommitWorkingPicture();
    ModalAnswerer answer;
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    if (error.isEmpty()) {
        QCOMPARE(answer.Count(), 0);
        QCOMPARE(PictureTypeFromContent(ReadAll(file)), TPictureType::Gif);
        const QImage saved = ReadPictureFile(file);
        QCOMPARE(saved.size(), QSize(512, 384));
        QVERIFY(ColourNear(saved.pixelColor(100, 10), QColor(0, 200, 0), 30));
    } else {
        QTRY_COMPARE(answer.Texts(), QStringList{error.arg(file)});
        QCOMPARE(ReadAll(file), before);
    }
}

// A name typed into the Load dialog and taken with Return: the dialog's
// name-completion list goes with it, and the next click reaches the window.
// Save As shows the page it writes and offers the JPEG quality: typed into
// its box, it sets the quality of that JPEG only, and is kept for the next
// Save As and in Telvoria.ini. Other types and the plain Save are unchanged.
void TestFilesForm::saveAsPreviewAndJpegQuality()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    // Transmit page 1: left half red, right half blue.
    QImage page(512, 384, QImage::Format_RGB888);
    page.fill(Qt::blue);
    QPainter(&page).fillRect(0, 0, 256, 384, Qt::red);
    f->Image1 = page;
    f->ReloadLargeView();

    QImage preview;
    int offered = 0;
    auto saveAs = [&](const QString &name, const QString &quality) {
        ModalAnswerer answer([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            if (!d)
                return;
            auto *shown = d->findChild<QLabel *>(QStringLiteral("SavePreview"));
            auto *box = d->findChild<QSpinBox *>(QStringLiteral("SaveJpegQuality"));
            QVERIFY(shown && box && shown->isVisible() && box->isVisible());
            preview = shown->pixmap().toImage();
            offered = box->value();
            if (!quality.isEmpty()) {
                box->setFocus();
                box->selectAll();
                QTest::keyClicks(box, quality);
            }
            TypeFileName(d, name);
        });
        f->SaveAs1->trigger();
        QCOMPARE(answer.Count(), 1);
        QVERIFY(WaitForWindowWork(f));
    };
    saveAs(fx.FilePath("q90.jpg"), "90");
    QCOMPARE(offered, 50);
    QVERIFY(!preview.isNull());
    QCOMPARE(preview.pixelColor(preview.width() / 4, preview.height() / 2), QColor(Qt::red));
    QCOMPARE(preview.pixelColor(preview.width() * 3 / 4, preview.height() / 2), QColor(Qt::blue));
    QCOMPARE(ReadAll(fx.FilePath("q90.jpg")), EncodeJpeg(f->TxPages[0], 90));
    QCOMPARE(QSettings(fx.FilePath("Telvoria.ini"), QSettings::IniFormat).value("Files/JpegQuality").toInt(), 90);
    // Kept for the next Save As; a PNG is written as before.
    saveAs(fx.FilePath("same.png"), QString());
    QCOMPARE(offered, 90);
    QCOMPARE(ReadPictureFile(fx.FilePath("same.png")), f->TxPages[0]);
    // The receive page shown is the one previewed and written.
    f->RxPages[1].fill(Qt::green);
    f->RxButtons[1]->click();
    saveAs(fx.FilePath("rx.jpg"), "75");
    QCOMPARE(preview.pixelColor(preview.width() / 2, preview.height() / 2), QColor(Qt::green));
    QCOMPARE(ReadAll(fx.FilePath("rx.jpg")), EncodeJpeg(f->RxPages[1], 75));
}

void TestFilesForm::typedNameLeavesNoCompletionList()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    for (const char *name : {"picture1.png", "picture2.png"})
        WritePictureFile(TestPattern(64, 48), fx.FilePath(name));
    // Keys go where the window system sends them: to an open pop-up first.
    auto type = [](QWidget *edit, const QString &keys) {
        for (const QChar c : keys) {
            QWidget *to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : edit;
            QTest::keyClick(to, c.toLatin1());
        }
    };
    bool folderRead = false, listShown = false;
    {
        ModalAnswerer answer([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            if (!d)
                return;
            d->setDirectory(fx.Folder());
            // The folder is read in the background; completion waits for it.
            auto *model = d->findChild<QFileSystemModel *>();
            folderRead = QTest::qWaitFor([&] { return model && model->rowCount(model->index(fx.Folder())) >= 2; }, 5000);
            if (!folderRead) {
                d->reject();
                return;
            }
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            edit->setFocus();
            type(edit, QStringLiteral("pict"));
            listShown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
            if (!listShown) {
                d->reject();
                return;
            }
            type(edit, QStringLiteral("ure1.png"));
            QWidget *to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : edit;
            QTest::keyClick(to, Qt::Key_Return);
            if (d->isVisible()) // the list took the first Return
                QTest::keyClick(edit, Qt::Key_Return);
        });
        f->LoadPict1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(folderRead);
    QVERIFY(listShown);
    QCOMPARE(f->LastLoadedFile, fx.FilePath("picture1.png"));
    QTRY_VERIFY(!QApplication::activePopupWidget());
    for (QCompleter *c : f->OpenImageEnDialog1->findChildren<QCompleter *>())
        QVERIFY(!c->popup()->isVisible());
    QTest::mouseClick(f->TxButtons[2], Qt::LeftButton);
    QVERIFY(f->TxButtons[2]->isChecked());
}

void TestFilesForm::saveWithNothingLoadedDoesNothing()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    QDir().mkpath(SavePath());
    const QStringList before = QDir(fx.Folder()).entryList(QDir::Files);
    ModalAnswerer answer;
    f->Save1->trigger();
    QTest::qWait(100);
    QCOMPARE(answer.Count(), 0);
    QVERIFY(SavedFiles().isEmpty());
    QCOMPARE(QDir(fx.Folder()).entryList(QDir::Files), before);
    QCOMPARE(f->SaveCounter, 1);
}

// Held up on the worker, a save by hand leaves the window to its events,
// the file as it was and the commands that would read a picture over the
// page disabled; then the file is written and they come back. A save still
// under way when the window goes is finished first.
void TestFilesForm::saveRunsAsideAndIsFinishedWhenTheWindowGoes()
{
    QTemporaryDir elsewhere;
    const QString file = QDir(elsewhere.path()).filePath("a.png"), other = QDir(elsewhere.path()).filePath("b.bmp");
    WritePictureFile(TestPattern(256, 192), file);
    const QByteArray before = ReadAll(file);
    {
        FormFixture fx;
        TSSTVForm *f = fx.Form();
        {
            ModalAnswerer answer(ChooseFile(file));
            f->LoadPict1->trigger();
        }
        QVERIFY(WaitForWindowWork(f));
        AddHeader(f);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
        tick.start(10);
        qputenv("TELVORIA_TEST_WORK_DELAY_MS", "300");
        f->Save1->trigger();
        qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
        for (QAction *a : HeldBack(f))
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QCOMPARE(ReadAll(file), before);
        QVERIFY(WaitForWindowWork(f));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(f->LoadPict1->isEnabled() && f->Reload1->isEnabled());
        // "Save" writes the page as loaded, at the page's size.
        QCOMPARE(ReadPictureFile(file), f->TxPages[0]);

        // Save As, with the edits, and the window closed while it is held up.
        qputenv("TELVORIA_TEST_WORK_DELAY_MS", "500");
        {
            ModalAnswerer answer(ChooseFile(other));
            f->SaveAs1->trigger();
            QCOMPARE(answer.Count(), 1);
        }
        qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
        QVERIFY(f->BusyWork->Busy());
        QVERIFY(!QFileInfo::exists(other));
    }
    const QImage saved = ReadPictureFile(other);
    QCOMPARE(saved.size(), QSize(512, 384));
    QCOMPARE(saved.pixelColor(100, 10), QColor(0, 200, 0));
}

void TestFilesForm::saveAsOfReceivePageStoresNoTransmitPage()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    f->RxPages[0].fill(QColor(250, 200, 0));
    const QImage tx0 = f->TxPages[0];
    QTest::mouseClick(f->RxButtons[0], Qt::LeftButton);
    {
        ModalAnswerer answer(ChooseFile(fx.FilePath("rx.bmp")));
        f->SaveAs1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(ReadPictureFile(fx.FilePath("rx.bmp")).pixelColor(5, 5), QColor(250, 200, 0));
    QTest::mouseClick(f->TxButtons[1], Qt::LeftButton);
    QCOMPARE(f->TxPages[0], tx0);
    for (const QImage &page : f->TxPages)
        QVERIFY(page.pixelColor(5, 5) != QColor(250, 200, 0));
}

void TestFilesForm::reloadOfDeletedFileChangesNothing()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString file = fx.FilePath("gone.jpg");
    WritePictureFile(TestPattern(640, 480), file);
    {
        ModalAnswerer answer(ChooseFile(file));
        f->LoadPict1->trigger();
    }
    QVERIFY(WaitForWindowWork(f));
    const QImage page = f->TxPages[0], working = f->Image1;
    QVERIFY(QFile::remove(file));
    {
        ModalAnswerer answer;
        f->Reload1->trigger();
        QTRY_COMPARE(answer.Count(), 1);
        QVERIFY(WaitForWindowWork(f));
        QCOMPARE(answer.Texts(), QStringList{QStringLiteral("Cannot open file %1").arg(file)});
        QCOMPARE(f->TxPages[0], page);
        QCOMPARE(f->Image1, working);
        QCOMPARE(f->LastLoadedFile, file);
    }
    QVERIFY(f->PictureLoaded);
    // A file that is no picture fails the same way.
    WriteAll(fx.FilePath("text.jpg"), "not a picture");
    ModalAnswerer again(ChooseFile(fx.FilePath("text.jpg")));
    f->LoadPict1->trigger();
    QTRY_COMPARE(again.Count(), 2);
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(again.Texts(), QStringList{QStringLiteral("Cannot open file %1").arg(fx.FilePath("text.jpg"))});
    QCOMPARE(f->LastLoadedFile, file);
}

void TestFilesForm::thumbnailsListNamedPicturesAndLoadOnClick()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString folder = fx.FilePath("pictures");
    QDir().mkpath(folder);
    const auto at = [&](const QString &n) { return folder + "/" + n; };
    WriteWithGeneralLibrary(TestPattern(120, 90), at("one.gif"), "GIF");
    WritePictureFile(TestPattern(800, 600), at("two.jpg"));
    WriteAll(at("notes.txt"), "hello\n");
    QFile::copy(at("two.jpg"), at("fake.bmp"));

    f->LoadThumbs1->trigger();
    QVERIFY(Thumbs->isVisible());
    QCOMPARE(Thumbs->windowTitle(), QStringLiteral("Load Thumbnails"));
    QCOMPARE(Thumbs->ImageEnMView1->Count(), 0); // empty until the folder changes
    QVERIFY(!Thumbs->Loading());
    // The folder tree, begun when the browser is first shown, stands at the
    // working folder.
    QCOMPARE(Thumbs->Folders->filePath(Thumbs->DirectoryListBox1->currentIndex()), QDir::currentPath());
    f->LoadSourceIsFile = false;
    Thumbs->SelectFolder(folder);
    QVERIFY(f->LoadSourceIsFile);
    QTRY_VERIFY(!Thumbs->Loading());
    TThumbView *view = Thumbs->ImageEnMView1;
    QStringList names;
    for (int i = 0; i < view->Count(); ++i) {
        names << QFileInfo(view->FileName(i)).fileName();
        QVERIFY(view->HasThumbnail(i));
    }
    names.sort();
    QCOMPARE(names, (QStringList{"one.gif", "two.jpg"}));

    // The name under the pointer shows in the status bar.
    const int gif = QFileInfo(view->FileName(0)).fileName() == "one.gif" ? 0 : 1;
    QMouseEvent move(QEvent::MouseMove, QPointF(view->EntryRect(gif).center()),
                     view->viewport()->mapToGlobal(QPointF(view->EntryRect(gif).center())), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTRY_COMPARE(Thumbs->StatusBar1->currentMessage(), QDir::toNativeSeparators(at("one.gif")));

    // After a capture, a click still loads the thumbnail's file: read on a
    // worker (held there a while by the test), with Load off meanwhile.
    f->Capture1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(f->LastLoadedFile.isEmpty());
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "300");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->EntryRect(gif).center());
    qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
    QCOMPARE(view->Selected(), gif);
    QVERIFY(f->LastLoadedFile.isEmpty());
    QVERIFY(!f->LoadPict1->isEnabled());
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(f->LastLoadedFile, at("one.gif"));
    QVERIFY(f->LoadSourceIsFile);
    QVERIFY(ColourNear(f->Image1.pixelColor(20, 20), Qt::white, 8));
    QVERIFY(Thumbs->isVisible());
}

void TestFilesForm::captureFromTestDevice()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    {
        // The devices are looked for on the worker (held there a while by
        // the test), with the commands that would use them held back;
        // cancelling the choice then changes nothing.
        ModalAnswerer answer;
        qputenv("TELVORIA_TEST_WORK_DELAY_MS", "300");
        f->AquireSource1->trigger();
        qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
        QVERIFY(!f->AquireSource1->isEnabled() && !f->Capture1->isEnabled());
        QCOMPARE(answer.Count(), 0);
        QTRY_COMPARE(answer.Count(), 1);
        QVERIFY(WaitForWindowWork(f));
        QVERIFY(f->AquireSource1->isEnabled() && f->Capture1->isEnabled());
        QVERIFY(f->CaptureDevice.isEmpty());
    }
    {
        ModalAnswerer answer([](QWidget *w) {
            auto *d = qobject_cast<QInputDialog *>(w);
            QVERIFY(d && d->comboBoxItems().size() == 1);
            d->setTextValue(d->comboBoxItems().first());
            d->accept();
        });
        f->AquireSource1->trigger();
        QTRY_COMPARE(answer.Count(), 1);
    }
    QCOMPARE(f->CaptureDevice, QStringLiteral("test:0"));
    f->TxPages[0].fill(Qt::black);
    f->Capture1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(!f->LoadSourceIsFile);
    QVERIFY(f->LastLoadedFile.isEmpty());
    QVERIFY(f->PictureLoaded && f->Reload1->isEnabled());
    QCOMPARE(f->TxPages[0].size(), QSize(512, 384));
    QCOMPARE(f->Image1, f->TxPages[0]);
    QSet<QRgb> colours;
    for (int x = 0; x < 512; x += 8)
        colours << f->Image1.pixel(x, 192);
    QVERIFY(colours.size() > 3);
    // "Reload" after a capture captures again; "Save" has no file to write.
    f->TxPages[0].fill(Qt::black);
    f->Reload1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(f->Image1, f->TxPages[0]);
    QSet<QRgb> again;
    for (int x = 0; x < 512; x += 8)
        again << f->TxPages[0].pixel(x, 192);
    QCOMPARE(again, colours);
    QDir().mkpath(SavePath());
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(SavedFiles().isEmpty());
    // A device that fails shows its error and leaves the page.
    const QImage before = f->TxPages[0];
    f->CaptureDevice = QStringLiteral("test:9");
    ModalAnswerer answer;
    f->Capture1->trigger();
    QTRY_COMPARE(answer.Count(), 1);
    QVERIFY(WaitForWindowWork(f));
    QVERIFY(answer.Texts().first().contains(QStringLiteral("test:9")));
    QCOMPARE(f->TxPages[0], before);
}

void TestFilesForm::loadRunsAsideWithCommandsHeldBack_data()
{
    QTest::addColumn<QString>("source"); // a file name, or "capture"
    QTest::addColumn<QString>("error");  // the box's text; empty: the load works
    QTest::newRow("large photograph") << "big.jpg" << QString();
    QTest::newRow("file that is no picture") << "text.jpg" << "Cannot open file %1";
    QTest::newRow("capture") << "capture" << QString();
    QTest::newRow("device that fails") << "capture test:9" << "test:9";
}

// Held up on its worker, a load leaves the window to its events: the page
// is untouched, the commands that would load over it are disabled, and the
// busy indicator shows once half a second has passed. Then the picture is
// put in place (or the failure shown) and the commands come back, except
// one disabled meanwhile for reasons of its own.
void TestFilesForm::loadRunsAsideWithCommandsHeldBack()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const bool capture = source.startsWith(QLatin1String("capture"));
    const QString file = fx.FilePath(source);
    if (source == QLatin1String("big.jpg"))
        WritePictureFile(TestPattern(4000, 3000), file);
    else if (!capture)
        WriteAll(file, "not a picture");
    if (capture)
        f->CaptureDevice = source.section(u' ', 1);
    error = error.arg(file);
    f->TxPages[0].fill(Qt::black);
    f->Image1.fill(Qt::black);
    const QImage before = f->TxPages[0];
    const QList<QAction *> heldBack = HeldBack(f);
    QProgressBar *indicator = f->BusyWork->Indicator();

    // The window's own timers tick while the work is under way.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&ticks, f] {
        if (f->BusyWork->Busy())
            ++ticks;
    });
    tick.start(10);
    qputenv("TELVORIA_TEST_WORK_DELAY_MS", "800");
    ModalAnswerer answer(ChooseFile(file));
    (capture ? f->Capture1 : f->LoadPict1)->trigger();
    qunsetenv("TELVORIA_TEST_WORK_DELAY_MS");
    for (QAction *a : heldBack)
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!indicator->isHidden(), 5000);
    QVERIFY(f->BusyWork->Busy());
    QCOMPARE(f->TxPages[0], before);
    // A command disabled meanwhile (as a reception does) stays disabled.
    f->AquireSource1->setEnabled(false);
    QVERIFY(WaitForWindowWork(f));
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(indicator->isHidden());
    QVERIFY(f->LoadPict1->isEnabled() && f->Capture1->isEnabled());
    QVERIFY(!f->AquireSource1->isEnabled());
    if (error.isEmpty()) {
        QVERIFY(f->Reload1->isEnabled());
        QVERIFY(f->TxPages[0] != before);
        QCOMPARE(f->Image1, f->TxPages[0]);
        QCOMPARE(f->LastLoadedFile, capture ? QString() : file);
        if (!capture)
            QVERIFY(ColourNear(f->TxPages[0].pixelColor(20, 20), Qt::white, 40));
    } else {
        QTRY_COMPARE(answer.Texts().size(), 1);
        QVERIFY2(answer.Texts().last().contains(error), qPrintable(answer.Texts().last()));
        QVERIFY(!f->Reload1->isEnabled());
        QCOMPARE(f->TxPages[0], before);
        QCOMPARE(f->Image1, before);
    }
}

// The thumbnails follow the names as a person reads them (numbers by value,
// letters without regard to case), whatever order the folder lists them in.
void TestFilesForm::thumbnailsInNaturalNameOrder()
{
    FormFixture fx;
    TSSTVForm *f = fx.Form();
    const QString folder = fx.FilePath("pictures");
    QDir().mkpath(folder);
    for (const char *name : {"IMG_10.jpg", "b.jpg", "img_2.jpg", "IMG_1.jpg", "A.jpg"})
        WritePictureFile(TestPattern(64, 48), folder + "/" + name);
    f->LoadThumbs1->trigger();
    Thumbs->SelectFolder(folder);
    QTRY_VERIFY(!Thumbs->Loading());
    QStringList names;
    for (int i = 0; i < Thumbs->ImageEnMView1->Count(); ++i)
        names << QFileInfo(Thumbs->ImageEnMView1->FileName(i)).fileName();
    QCOMPARE(names, (QStringList{"A.jpg", "b.jpg", "IMG_1.jpg", "img_2.jpg", "IMG_10.jpg"}));
}

QTEST_MAIN(TestFilesForm)
#include "test_files_form.moc"
