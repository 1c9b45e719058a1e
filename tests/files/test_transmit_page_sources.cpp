// Every way a picture reaches the selected transmit page (File > Load, a
// click in the thumbnail browser, the gallery's Open, Capture, a template)
// leaves the same kind of state behind: the picture stretched over the page
// and shown, the received pages released, and "Reload" and "Save" set up for
// where the picture came from.
#include "formfixture.h"
#include "picturefiles.h"

#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/thumbs.h"
#include "history/gallery.h"
#include "pictures/capture.h"
#include "pictures/pictureio.h"
#include "pictures/transmittarget.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

enum class Source { Load, Browser, Gallery, Capture, Template };

// Squares of 8 pixels, a quarter of the page's width: stretched pixel by
// pixel the page holds only the picture's colours; stretched smoothly it
// holds shades between them along every edge.
const QSize kBoard(128, 96);
QImage Checkerboard()
{
    QImage img(kBoard, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, (x / 8 + y / 8) % 2 ? QColor(230, 40, 30) : QColor(20, 30, 200));
    return img;
}

// Answers the open dialog with this file.
std::function<void(QWidget *)> ChooseFile(const QString &path)
{
    return [path](QWidget *w) {
        if (auto *d = qobject_cast<QFileDialog *>(w)) {
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(d, "accept");
        }
    };
}

void Load(TSSTVForm *f, const QString &path)
{
    ModalAnswerer answer(ChooseFile(path));
    f->LoadPict1->trigger();
    QCOMPARE(answer.Count(), 1);
    QVERIFY(WaitForWindowWork(f));
}

QSet<QRgb> Colours(const QImage &img)
{
    QSet<QRgb> set;
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            set.insert(rgb.pixel(x, y));
    return set;
}

// The page is the source stretched over it: where a source pixel has the
// colour of all its neighbours, the page pixel nearest to its middle has
// that colour too, however it was stretched.
void ShowsSource(const QImage &page, const QImage &source)
{
    const auto nearest = [](int i, int from, int to) {
        return std::clamp(int(std::lround((i + 0.5) * to / from - 0.5)), 0, to - 1);
    };
    int compared = 0;
    for (int j = 1; j + 1 < source.height(); ++j)
        for (int i = 1; i + 1 < source.width(); ++i) {
            const QColor c = source.pixelColor(i, j);
            bool even = true;
            for (int dy = -1; dy <= 1 && even; ++dy)
                for (int dx = -1; dx <= 1 && even; ++dx)
                    even = ColourNear(source.pixelColor(i + dx, j + dy), c, 8);
            if (!even)
                continue;
            const int x = nearest(i, source.width(), page.width());
            const int y = nearest(j, source.height(), page.height());
            QVERIFY2(ColourNear(page.pixelColor(x, y), c, 16),
                     qPrintable(QStringLiteral("page (%1,%2) against source (%3,%4)").arg(x).arg(y).arg(i).arg(j)));
            ++compared;
        }
    QVERIFY(compared >= 50);
}

} // namespace

Q_DECLARE_METATYPE(Source)

class TestTransmitPageSources : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseTestSaneConfig(); }
    void putIntoSelectedPage_data();
    void putIntoSelectedPage();
};

void TestTransmitPageSources::putIntoSelectedPage_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("smooth");        // enlarged smoothly, or pixels repeated
    QTest::addColumn<bool>("reloadable");    // "Reload" enabled
    QTest::addColumn<bool>("savesToSource"); // "Save" writes the file it came from
    QTest::addColumn<bool>("fileSource");    // the next load reads a file, not the scanner
    QTest::newRow("File > Load") << Source::Load << true << true << true << true;
    QTest::newRow("browser click") << Source::Browser << true << true << true << true;
    QTest::newRow("gallery Open") << Source::Gallery << false << false << false << true;
    QTest::newRow("Capture") << Source::Capture << true << true << false << false;
    QTest::newRow("template") << Source::Template << false << false << false << true;
}

void TestTransmitPageSources::putIntoSelectedPage()
{
    QFETCH(Source, source);
    QFETCH(bool, smooth);
    QFETCH(bool, reloadable);
    QFETCH(bool, savesToSource);
    QFETCH(bool, fileSource);

    FormFixture fx;
    QVERIFY(fx.Started());
    TSSTVForm *f = fx.Form();
    QVERIFY(QDir().mkpath(SetupDlg->EditPath->text()));
    // An earlier load: what the new picture's origin must replace.
    const QString earlier = fx.FilePath("earlier.png");
    WritePictureFile(TestPattern(64, 48), earlier);
    Load(f, earlier);
    const QByteArray earlierBytes = ReadAll(earlier);
    QTest::mouseClick(f->TxButtons[2], Qt::LeftButton);
    f->RxButtons[1]->setChecked(true); // a received page on show
    const std::array<QImage, 4> before = f->TxPages;

    const QString folder = fx.FilePath("pictures");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/board.png";
    QImage expected;
    QString historyPicture;
    switch (source) {
    case Source::Load:
        WritePictureFile(Checkerboard(), file);
        expected = ReadPictureFile(file);
        Load(f, file);
        break;
    case Source::Browser: {
        WritePictureFile(Checkerboard(), file);
        expected = ReadPictureFile(file);
        f->LoadThumbs1->trigger();
        Thumbs->SelectFolder(folder);
        QTRY_VERIFY(!Thumbs->Loading());
        TThumbView *view = Thumbs->ImageEnMView1;
        QCOMPARE(view->Count(), 1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->EntryRect(0).center());
        QVERIFY(WaitForWindowWork(f));
        Thumbs->hide();
        break;
    }
    case Source::Gallery: {
        THistory *h = f->Gallery->History;
        THistoryEntry e;
        e.Direction = THistoryDirection::Received;
        e.Time = QDateTime(QDate(2026, 12, 11), QTime(16, 0), Qt::UTC);
        e.Callsign = QStringLiteral("N0KIM");
        e.Address = QStringLiteral("127.0.0.9");
        e.Port = 27222;
        h->Record(e, EncodeJpeg(Checkerboard(), 95));
        h->WaitForIdle();
        QCOMPARE(h->Entries().size(), qsizetype(1));
        const THistoryEntry &kept = h->Entries().front();
        historyPicture = h->PicturePath(kept);
        expected = TGalleryModel::ReadPicture(historyPicture, kept.Extension);
        f->Gallery->Gallery1->trigger();
        TGalleryWindow *w = f->Gallery->Window;
        QVERIFY(w);
        QTRY_COMPARE(w->View->model()->rowCount(), 1);
        w->View->setCurrentIndex(w->View->model()->index(0, 0));
        QVERIFY(w->OpenButton->isEnabled());
        QTest::mouseClick(w->OpenButton, Qt::LeftButton);
        QVERIFY(WaitForWindowWork(f));
        w->hide();
        break;
    }
    case Source::Capture:
        expected = AcquirePicture(QStringLiteral("test:0"));
        f->Capture1->trigger();
        QVERIFY(WaitForWindowWork(f));
        break;
    case Source::Template: {
        expected = Checkerboard();
        TTransmitPageTarget *target = f;
        target->PutIntoTransmitPage(expected, TPictureOrigin::FromTemplate());
        break;
    }
    }
    QVERIFY(!expected.isNull());

    // The picture fills the selected page, is the working picture and is shown.
    const QImage &page = f->TxPages[2];
    QCOMPARE(page.size(), QSize(512, 384));
    ShowsSource(page, expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f->Image1, page);
    QCOMPARE(f->ImageEnView1->Picture().convertToFormat(QImage::Format_RGB888), page);
    const QSet<QRgb> added = Colours(page) - Colours(expected);
    QCOMPARE(!added.isEmpty(), smooth);
    for (int i : {0, 1, 3})
        QCOMPARE(f->TxPages[size_t(i)], before[size_t(i)]);
    for (QToolButton *b : f->RxButtons)
        QVERIFY(!b->isChecked());

    QVERIFY(f->PictureLoaded);
    QCOMPARE(f->Reload1->isEnabled(), reloadable);
    QCOMPARE(f->LoadSourceIsFile, fileSource);
    QCOMPARE(f->LastLoadedFile, savesToSource ? file : QString());

    // "Save" writes the page back to its file, or writes nothing at all:
    // never the earlier file, never into the history.
    const QDir saves(SetupDlg->EditPath->text(), QStringLiteral("*.jpg"), QDir::Name, QDir::Files);
    const QStringList saved = saves.entryList();
    const QByteArray historyBytes = historyPicture.isEmpty() ? QByteArray() : ReadAll(historyPicture);
    f->Save1->trigger();
    QVERIFY(WaitForWindowWork(f));
    QCOMPARE(ReadAll(earlier), earlierBytes);
    QCOMPARE(saves.entryList(), saved);
    if (!historyPicture.isEmpty())
        QCOMPARE(ReadAll(historyPicture), historyBytes);
    if (savesToSource)
        QCOMPARE(ReadPictureFile(file).size(), QSize(512, 384));
    else
        QVERIFY(!QFileInfo::exists(file) || ReadPictureFile(file).size() == kBoard);
}

QTEST_MAIN(TestTransmitPageSources)
#include "test_transmit_page_sources.moc"
