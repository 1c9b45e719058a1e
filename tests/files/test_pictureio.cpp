// The picture reader and writer, the thumbnail listing and acquisition, on
// files made here.
#include "pictures/capture.h"
#include "base/errors.h"
#include "pictures/pictureio.h"
#include "pictures/thumbnailer.h"

#include "picturefiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Each private slot runs once, in declaration order, with data slots feeding one run per row; all
// share the one temporary folder, so files written by earlier slots are still there for later ones
// until the object is destroyed.
class TestPictureIO : public QObject {
    Q_OBJECT
    QTemporaryDir Dir;
    // Names are reused across slots and rows, so a later write may replace an earlier file of the
    // same name; namedPictureRule, for one, rewrites src.jpg for several rows.
    QString Path(const QString &name) const { return Dir.filePath(name); }

private slots:
    void initTestCase();
    void writesAndReadsEveryType_data();
    void writesAndReadsEveryType();
    void savedJpegHasQualityFifty();
    void os2BitmapHasCoreHeader();
    void readsGifAndLzwTiff();
    void readsByContentWhateverTheName();
    void hostileFilesFailCleanly_data();
    void hostileFilesFailCleanly();
    void missingFileCannotOpen();
    void writeFailuresSayCannotCreate();
    void namedPictureRule_data();
    void namedPictureRule();
    void thumbnailsFitTheBox();
    void readAtLeastReducesOnlyJpegAndNeverBelow_data();
    void readAtLeastReducesOnlyJpegAndNeverBelow();
    void listingKeepsOnlyNamedPictures();
    void naturalNameOrder_data();
    void naturalNameOrder();
    void listingIsInNaturalOrder();
    void restartForgetsTheEarlierFolder();
    void acquiresFromTheTestDevice();
    void unknownDeviceFailsWithAnError();
};

void TestPictureIO::initTestCase()
{
    // Runs once before any other slot; acquiresFromTheTestDevice runs later and expects the first
    // listed device to be named test:0.
    UseTestSaneConfig();
    // If the temporary folder could not be made, every Path would point nowhere, so the whole run
    // stops here.
    QVERIFY(Dir.isValid());
}

void TestPictureIO::writesAndReadsEveryType_data()
{
    QTest::addColumn<QString>("name");
    // JPEG is lossy, so its rows allow 40 per channel; every other type must give the pixel back
    // exactly.
    QTest::addColumn<int>("tolerance"); // per channel
    // Rows marked bilevel skip the red check, because a grey or one-bit type cannot keep red.
    QTest::addColumn<bool>("bilevel");
    QTest::newRow("jpg") << "a.jpg" << 40 << false;
    // An upper-case, four-letter extension must still write and read back like the lower-case row.
    QTest::newRow("JPEG caps") << "a.JPEG" << 40 << false;
    QTest::newRow("png") << "a.png" << 0 << false;
    QTest::newRow("tif") << "a.tif" << 0 << false;
    QTest::newRow("pcx") << "a.pcx" << 0 << false;
    QTest::newRow("bmp") << "a.bmp" << 0 << false;
    QTest::newRow("tga") << "a.tga" << 0 << false;
    QTest::newRow("ppm") << "a.ppm" << 0 << false;
    QTest::newRow("pxm") << "a.pxm" << 0 << false;
    QTest::newRow("pgm") << "a.pgm" << 0 << true;
    QTest::newRow("pbm") << "a.pbm" << 0 << true;
}

void TestPictureIO::writesAndReadsEveryType()
{
    QFETCH(QString, name);
    QFETCH(int, tolerance);
    QFETCH(bool, bilevel);
    // Large flat areas of black and white survive every type, grey and
    // bilevel ones included; colour is checked where the type keeps it.
    const QImage picture = TestPattern(97, 61);
    WritePictureFile(picture, Path(name));
    // Starts at a value other than None, so the comparison below proves ReadPictureFile stored
    // None rather than leaving the value alone.
    TReadFailure failure = TReadFailure::CannotOpen;
    const QImage back = ReadPictureFile(Path(name), &failure);
    QCOMPARE(failure, TReadFailure::None);
    QCOMPARE(back.size(), picture.size());
    // Every type comes back in this one format, so the pixel checks below compare like with like.
    QCOMPARE(back.format(), QImage::Format_RGB888);
    // Points inside the flat white, black and red areas of a 97 by 61 pattern, away from their
    // edges.
    const QPoint white(10, 10), black(80, 10), red(10, 50);
    QVERIFY(ColourNear(back.pixelColor(white), Qt::white, tolerance));
    QVERIFY(ColourNear(back.pixelColor(black), Qt::black, tolerance));
    if (!bilevel)
        QVERIFY2(ColourNear(back.pixelColor(red), QColor(220, 30, 20), tolerance),
                 qPrintable(back.pixelColor(red).name()));
}

void TestPictureIO::savedJpegHasQualityFifty()
{
    // The first entry of the luminance table is 16 at quality 50 (3 at 90).
    SaveJpegPicture(TestPattern(64, 64), Path("q.bin"));
    // SaveJpegPicture writes JPEG whatever the extension (here .bin), and WritePictureFile picks
    // JPEG for .JPG; both must use the same table.
    QCOMPARE(FirstLuminanceQuant(ReadAll(Path("q.bin"))), 16);
    WritePictureFile(TestPattern(64, 64), Path("q.JPG"));
    QCOMPARE(FirstLuminanceQuant(ReadAll(Path("q.JPG"))), 16);
}

void TestPictureIO::os2BitmapHasCoreHeader()
{
    // The third argument asks for the older bitmap form that this test checks.
    WritePictureFile(TestPattern(33, 17), Path("os2.bmp"), true);
    const QByteArray bytes = ReadAll(Path("os2.bmp"));
    QVERIFY(bytes.startsWith("BM"));
    // Byte 14 is where the info header begins, with its own length: 12 for the core header, 40 for
    // the usual Windows one.
    QCOMPARE(uchar(bytes[14]), uchar(12)); // the 12-byte core header
    QCOMPARE(ReadPictureFile(Path("os2.bmp")).size(), QSize(33, 17));
}

void TestPictureIO::readsGifAndLzwTiff()
{
    // Both files are made through WriteWithGeneralLibrary, so the reader is checked on files it
    // did not write.
    WriteWithGeneralLibrary(TestPattern(40, 30), Path("g.gif"), "GIF");
    WriteWithGeneralLibrary(TestPattern(40, 30), Path("lzw.tif"), "TIFF", /*lzw=*/true);
    // More than the 8-byte TIFF header must have been written, or the read below would test an
    // empty file.
    QVERIFY(ReadAll(Path("lzw.tif")).size() > 8);
    for (const char *name : {"g.gif", "lzw.tif"}) {
        const QImage back = ReadPictureFile(Path(name));
        QCOMPARE(back.size(), QSize(40, 30));
        QVERIFY(ColourNear(back.pixelColor(5, 5), Qt::white, 8));
        QVERIFY(ColourNear(back.pixelColor(35, 5), Qt::black, 8));
    }
}

void TestPictureIO::readsByContentWhateverTheName()
{
    WritePictureFile(TestPattern(50, 40), Path("real.jpg"));
    // JPEG bytes under a .bmp name still read here by content, though namedPictureRule shows that
    // the same pair is not listed as a named picture.
    QFile::copy(Path("real.jpg"), Path("named.bmp"));
    QCOMPARE(ReadPictureFile(Path("named.bmp")).size(), QSize(50, 40));
}

// Every row must come out as NotAPicture, never a crash or a half-read picture.
void TestPictureIO::hostileFilesFailCleanly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = EncodeJpeg(TestPattern(200, 150), 90);
    const QByteArray png = EncodePng(TestPattern(200, 150));
    QTest::newRow("empty jpg") << "e.jpg" << QByteArray();
    QTest::newRow("empty png") << "e.png" << QByteArray();
    QTest::newRow("truncated jpeg") << "t.jpg" << jpeg.left(jpeg.size() / 2);
    QTest::newRow("jpeg header only") << "h.jpg" << jpeg.left(20);
    QTest::newRow("truncated png") << "t.png" << png.left(png.size() / 2);
    QTest::newRow("png signature only") << "s.png" << png.left(8);
    QTest::newRow("text named jpg") << "text.jpg" << QByteArray("just some words, no picture\n");
    QTest::newRow("text named tga") << "text.tga" << QByteArray("just some words, no picture\n");
    // The huge rows claim sizes far beyond the bytes that follow; 100000 by 100000 at 3 bytes per
    // pixel would be 30000000000 bytes, so the reader must refuse rather than allocate.
    QTest::newRow("huge jpeg") << "huge.jpg" << WithJpegSize(jpeg, 20000, 20000);
    QTest::newRow("huge png") << "huge.png" << PngWithSize(png, 9000, 10);
    QTest::newRow("huge bmp") << "huge.bmp" << BmpHeader(100000, 100000);
    // A binary PPM header with maximum value 255, followed by only 64 zero bytes.
    QTest::newRow("huge pnm") << "huge.ppm" << QByteArray("P6\n100000 100000\n255\n") + QByteArray(64, '\0');
    QTest::newRow("huge gif") << "huge.gif" << GifHeader(30000, 30000);
    QTest::newRow("huge tga") << "huge.tga" << TgaHeader(9000, 9000);
    QTest::newRow("truncated gif") << "t.gif" << GifHeader(16, 16).left(20);
    QTest::newRow("bmp header only") << "b.bmp" << BmpHeader(64, 64);
    // Types the reader does not take must also give NotAPicture, not CannotOpen.
    QTest::newRow("emf") << "a.emf" << QByteArray("\x01\0\0\0", 4) + QByteArray(36, '\0') + " EMF" + QByteArray(64, '\0');
    QTest::newRow("avi") << "a.avi" << QByteArray("RIFF\x10\0\0\0AVI LIST", 16) + QByteArray(64, '\0');
}

void TestPictureIO::hostileFilesFailCleanly()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    WriteAll(Path(name), bytes);
    // Starts at None so that the comparison proves the failure was set.
    TReadFailure failure = TReadFailure::None;
    QVERIFY(ReadPictureFile(Path(name), &failure).isNull());
    QCOMPARE(failure, TReadFailure::NotAPicture);
    // The thumbnail path must fail the same way, with a null image.
    QVERIFY(ReadThumbnail(Path(name), QSize(64, 48)).isNull());
}

void TestPictureIO::missingFileCannotOpen()
{
    TReadFailure failure = TReadFailure::None;
    QVERIFY(ReadPictureFile(Path("nowhere.jpg"), &failure).isNull());
    QCOMPARE(failure, TReadFailure::CannotOpen);
    // A folder opens as nothing readable and counts as CannotOpen, not NotAPicture.
    QVERIFY(ReadPictureFile(Dir.path(), &failure).isNull()); // a folder
    QCOMPARE(failure, TReadFailure::CannotOpen);
    // A pipe named like a picture would block a reader that opened it.
    QVERIFY(mkfifo(QFile::encodeName(Path("pipe.jpg")).constData(), 0600) == 0);
    QVERIFY(ReadPictureFile(Path("pipe.jpg"), &failure).isNull());
    QCOMPARE(failure, TReadFailure::CannotOpen);
    QVERIFY(!IsNamedPictureFile(Path("pipe.jpg")));
    QVERIFY(ReadThumbnail(Path("pipe.jpg"), QSize(64, 48)).isNull());
}

void TestPictureIO::writeFailuresSayCannotCreate()
{
    const QString missing = Path("no/such/folder/x.JPG");
    try {
        // The folders do not exist; QFAIL is reached only if nothing was thrown.
        SaveJpegPicture(TestPattern(8, 8), missing);
        QFAIL("no error");
    } catch (const TError &e) {
        // The message is the fixed text followed by the full path asked for.
        QCOMPARE(e.message(), QStringLiteral("Cannot create file %1").arg(missing));
    }
    // An unknown extension, or none at all, gives no type to write, so both calls throw.
    QVERIFY_THROWS_EXCEPTION(TError, WritePictureFile(TestPattern(8, 8), Path("x.unknown")));
    QVERIFY_THROWS_EXCEPTION(TError, WritePictureFile(TestPattern(8, 8), Path("noextension")));
    // The refused write must leave no file behind.
    QVERIFY(!QFile::exists(Path("x.unknown")));
}

void TestPictureIO::namedPictureRule_data()
{
    QTest::addColumn<QString>("name");
    // The picture is written under src.<source>, then copied under the row's name, so the content
    // is of one type and the name may claim another.
    QTest::addColumn<QString>("source"); // written as this type, then renamed
    QTest::addColumn<bool>("listed");
    QTest::newRow("jpeg as jpg") << "p.jpg" << "jpg" << true;
    QTest::newRow("jpeg as JPE") << "p.JPE" << "jpg" << true;
    QTest::newRow("jpeg as bmp") << "p.bmp" << "jpg" << false;
    QTest::newRow("png as png") << "p.png" << "png" << true;
    QTest::newRow("png as jpg") << "q.jpg" << "png" << false;
    QTest::newRow("tga as tga") << "p.tga" << "tga" << true;
    // Rows with vst, pgm, dib and JPE show that one content type may be accepted under several
    // extensions.
    QTest::newRow("tga as vst") << "p.vst" << "tga" << true;
    QTest::newRow("ppm as pgm") << "p.pgm" << "ppm" << true;
    QTest::newRow("bmp as dib") << "p.dib" << "bmp" << true;
    QTest::newRow("jpeg as txt") << "p.txt" << "jpg" << false;
    QTest::newRow("jpeg without extension") << "p" << "jpg" << false;
}

void TestPictureIO::namedPictureRule()
{
    QFETCH(QString, name);
    QFETCH(QString, source);
    QFETCH(bool, listed);
    const QString sourceFile = Path("src." + source);
    WritePictureFile(TestPattern(20, 10), sourceFile);
    // QFile::copy refuses to replace an existing file, so any copy left from an earlier row is
    // removed first.
    QFile::remove(Path(name));
    QVERIFY(QFile::copy(sourceFile, Path(name)));
    QCOMPARE(IsNamedPictureFile(Path(name)), listed);
}

void TestPictureIO::thumbnailsFitTheBox()
{
    WritePictureFile(TestPattern(1600, 1200), Path("big.jpg"));
    WritePictureFile(TestPattern(100, 400), Path("tall.png"));
    WritePictureFile(TestPattern(30, 20), Path("small.bmp"));
    // 1600 by 1200 has the box's 4:3 shape and shrinks to exactly 64 by 48.
    QCOMPARE(ReadThumbnail(Path("big.jpg"), QSize(64, 48)).size(), QSize(64, 48));
    // Height limits the tall picture: 48/400 = 0.12, and 100 × 0.12 = 12.
    QCOMPARE(ReadThumbnail(Path("tall.png"), QSize(64, 48)).size(), QSize(12, 48));
    // A picture smaller than the box keeps its size and is not enlarged.
    QCOMPARE(ReadThumbnail(Path("small.bmp"), QSize(64, 48)).size(), QSize(30, 20));
    const QImage t = ReadThumbnail(Path("big.jpg"), QSize(64, 48));
    QCOMPARE(t.format(), QImage::Format_RGB888);
    QVERIFY(ColourNear(t.pixelColor(2, 2), Qt::white, 40));
}

// What Load reads of a file for a page: a JPEG at the largest reduction
// that still covers the size asked for in both directions, anything else
// whole; the picture itself the same.
void TestPictureIO::readAtLeastReducesOnlyJpegAndNeverBelow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("atLeast");
    QTest::addColumn<QSize>("read");
    // Reductions are a half, a quarter or an eighth. An eighth of 4096 by 3072 is 512 by 384 and
    // covers the size asked for. An eighth of 4096 by 2048 is 512 by 256, too short, so a quarter
    // gives 1024 by 512. A quarter of 1600 by 1200 is 400 by 300, so a half. A half of 600 by 400
    // is 300 by 200, so it is read whole. 1200 by 4000 stays too narrow until the half, 600 by
    // 2000.
    QTest::newRow("camera JPEG: an eighth") << "camera.jpg" << QSize(4096, 3072) << QSize(512, 384) << QSize(512, 384);
    QTest::newRow("a quarter covers it") << "wide.jpg" << QSize(4096, 2048) << QSize(512, 384) << QSize(1024, 512);
    QTest::newRow("a half, not less") << "mid.jpg" << QSize(1600, 1200) << QSize(512, 384) << QSize(800, 600);
    QTest::newRow("small JPEG whole") << "small.jpg" << QSize(600, 400) << QSize(512, 384) << QSize(600, 400);
    QTest::newRow("tall JPEG by its width") << "tall.jpg" << QSize(1200, 4000) << QSize(512, 384) << QSize(600, 2000);
    QTest::newRow("PNG whole") << "big.png" << QSize(2048, 1536) << QSize(512, 384) << QSize(2048, 1536);
}

void TestPictureIO::readAtLeastReducesOnlyJpegAndNeverBelow()
{
    QFETCH(QString, name);
    QFETCH(QSize, stored);
    QFETCH(QSize, atLeast);
    QFETCH(QSize, read);
    WritePictureFile(TestPattern(stored.width(), stored.height()), Path(name));
    TReadFailure failure = TReadFailure::CannotOpen;
    const QImage picture = ReadPictureFileAtLeast(Path(name), atLeast, &failure);
    QCOMPARE(failure, TReadFailure::None);
    QCOMPARE(picture.size(), read);
    // The whole picture, scaled to the same size, must match at a quarter of the way in, so a
    // reduced read still shows the same picture.
    const QImage whole = ReadPictureFile(Path(name)).scaled(read, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(ColourNear(picture.pixelColor(read.width() / 4, read.height() / 4),
                       whole.pixelColor(read.width() / 4, read.height() / 4), 40));
}

void TestPictureIO::listingKeepsOnlyNamedPictures()
{
    // A folder of its own, so files from the shared folder cannot enter the listing.
    QTemporaryDir folder;
    const auto at = [&](const QString &n) { return folder.filePath(n); };
    WriteWithGeneralLibrary(TestPattern(40, 30), at("one.gif"), "GIF");
    WritePictureFile(TestPattern(40, 30), at("two.jpg"));
    WriteAll(at("notes.txt"), "hello\n");
    QFile::copy(at("two.jpg"), at("fake.bmp"));
    QFile::copy(at("two.jpg"), at(".hidden.jpg"));
    QDir(folder.path()).mkdir("sub.jpg");
    QVERIFY(mkfifo(QFile::encodeName(at("pipe.jpg")).constData(), 0600) == 0);
    // Left out are a text file, JPEG content named .bmp, a hidden name, a folder named like a
    // picture, and a pipe.
    QStringList listed = TThumbnailer::ListPictureFiles(folder.path());
    // Sorted here because only the members are checked; listingIsInNaturalOrder checks the order.
    listed.sort();
    QCOMPARE(listed, (QStringList{at("one.gif"), at("two.jpg")}));
}

void TestPictureIO::naturalNameOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("numbers by value") << "pic2.jpg" << "pic10.jpg";
    QTest::newRow("number runs further in") << "a1b2.jpg" << "a1b10.jpg";
    QTest::newRow("case ignored") << "apple.jpg" << "Banana.jpg";
    QTest::newRow("shorter name first") << "pic.jpg" << "pic1.jpg";
    QTest::newRow("digits before letters") << "1.jpg" << "a.jpg";
    // Values 7 and 8 decide the order, so zeros in front do not push p007 after p8.
    QTest::newRow("leading zeros: value first") << "p007.jpg" << "p8.jpg";
    // Equal values 1 and 1 still need a fixed order, or sorting would treat these as duplicates.
    QTest::newRow("leading zeros: fixed tie") << "p01.jpg" << "p1.jpg";
    // 99999999999999999999 is more than a 64-bit unsigned integer holds (about 1.8 × 10^19), so
    // the comparison cannot rest on converting the digits to such a number.
    QTest::newRow("long numbers") << "x99999999999999999999.jpg" << "x100000000000000000000.jpg";
}

void TestPictureIO::naturalNameOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Both directions and the self-comparison are checked, so the relation holds as a strict order
    // for sorting.
    QVERIFY(TThumbnailer::NaturalNameLess(first, second));
    QVERIFY(!TThumbnailer::NaturalNameLess(second, first));
    QVERIFY(!TThumbnailer::NaturalNameLess(first, first));
}

void TestPictureIO::listingIsInNaturalOrder()
{
    QTemporaryDir folder;
    // Capital and small first letters, several number lengths and three extensions are mixed, and
    // the listing is compared unsorted.
    const QStringList names{"pic10.jpg", "Alpha.png", "pic2.jpg", "beta.png", "pic1.jpg", "pic100.bmp"};
    for (const QString &n : names)
        WritePictureFile(TestPattern(8, 6), folder.filePath(n));
    QStringList expected;
    for (const char *n : {"Alpha.png", "beta.png", "pic1.jpg", "pic2.jpg", "pic10.jpg", "pic100.bmp"})
        expected << folder.filePath(n);
    QCOMPARE(TThumbnailer::ListPictureFiles(folder.path()), expected);
}

void TestPictureIO::restartForgetsTheEarlierFolder()
{
    QTemporaryDir first, second;
    // Twenty large JPEGs keep the first folder's work going long enough for the second Start to
    // arrive during it.
    for (int i = 0; i < 20; ++i)
        WritePictureFile(TestPattern(800, 600), first.filePath(QStringLiteral("p%1.jpg").arg(i)));
    for (int i = 0; i < 3; ++i)
        WritePictureFile(TestPattern(80, 60), second.filePath(QStringLiteral("q%1.png").arg(i)));
    TThumbnailer thumbnailer;
    QSignalSpy listed(&thumbnailer, &TThumbnailer::Listed);
    QSignalSpy ready(&thumbnailer, &TThumbnailer::ThumbnailReady);
    QSignalSpy finished(&thumbnailer, &TThumbnailer::Finished);
    // The first folder is being listed on a worker when the second starts.
    thumbnailer.Start(first.path());
    thumbnailer.Start(second.path());
    // Exactly one Finished is expected; the first folder's run must not finish too.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(listed.count(), 1);
    // The one listing is the second folder's three names, not the twenty.
    QCOMPARE(listed[0][0].toStringList().size(), 3);
    QCOMPARE(ready.count(), 3);
    QSet<int> indexes;
    for (const QList<QVariant> &r : ready) {
        indexes << r[0].toInt();
        // 80 by 60 has the 4:3 shape of 64 by 48, so each thumbnail fills that size exactly.
        QCOMPARE(r[1].value<QImage>().size(), QSize(64, 48));
    }
    QCOMPARE(indexes, (QSet<int>{0, 1, 2}));
    // Waits a while longer so that a late Finished from the first folder would show as a second
    // count.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!thumbnailer.Busy());
}

void TestPictureIO::acquiresFromTheTestDevice()
{
    const QList<TCaptureDevice> devices = ListCaptureDevices();
    QVERIFY(!devices.isEmpty());
    QCOMPARE(devices[0].Name, QStringLiteral("test:0"));
    const QImage picture = AcquirePicture(devices[0].Name);
    QCOMPARE(picture.format(), QImage::Format_RGB888);
    // 80 by 100 mm at 50 dots per inch.
    QCOMPARE(picture.width(), 157);
    QVERIFY(picture.height() >= 196 && picture.height() <= 197);
    // The colour pattern, not a grey or empty picture.
    QSet<QRgb> colours;
    // Samples every fourth pixel along the middle row; more than three distinct values rules out a
    // flat or grey picture.
    for (int x = 0; x < picture.width(); x += 4)
        colours << picture.pixel(x, picture.height() / 2);
    QVERIFY(colours.size() > 3);
}

void TestPictureIO::unknownDeviceFailsWithAnError()
{
    try {
        // QFAIL is reached only if no TError was thrown.
        AcquirePicture(QStringLiteral("nosuchbackend:0"));
        QFAIL("no error");
    } catch (const TError &e) {
        // The message must name the device asked for, whatever else it says.
        QVERIFY(e.message().contains(QStringLiteral("nosuchbackend:0")));
    }
}

// Runs under a core application without a display; QImage work here does not need a GUI
// application.
QTEST_GUILESS_MAIN(TestPictureIO)
#include "test_pictureio.moc"
