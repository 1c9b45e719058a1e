// The transfer codecs: what goes on the wire byte for byte, what comes back,
// and that no input, however hostile, gets further than a clean failure.
#include "codectestpictures.h"
#include "hostilepictures.h"
#include "exchange/transfercodec.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>

#include <array>
#include <random>

using namespace exchange;
using codectest::PhotoLike;
using codectest::Psnr;

namespace {

// Lowest acceptable quality of a round trip of the photo-like picture.
constexpr double kJ2KFloor = 30.0;
// Floors are PSNR values in decibels as Psnr reports them, and weReadIndependentEncoders holds
// even JPEGs made by other tools to kJ2KFloor.
constexpr double kJpegFloor = 33.0;

// Reads a big-endian 16-bit value, the byte order JPEG and JPEG 2000 headers use: bytes 0x01 0x80
// give 384. The caller must keep at + 1 inside the array.
uint32_t U16(const QByteArray &b, qsizetype at)
{
    return (uint32_t(uchar(b[at])) << 8) | uchar(b[at + 1]);
}
// Joins two big-endian halves: the SIZ width bytes 00 00 02 00 give 512.
uint32_t U32(const QByteArray &b, qsizetype at) { return (U16(b, at) << 16) | U16(b, at + 2); }

// Offset of the first marker segment m in a JPEG 2000 main header, or -1.
qsizetype FindJ2KMainMarker(const QByteArray &cs, uint32_t m)
{
    // Starts past the two-byte start-of-codestream marker, which has no length field.
    qsizetype pos = 2;
    // Each segment needs its two marker bytes and a two-byte length, so fewer than four bytes left
    // ends the walk with -1.
    while (pos + 4 <= cs.size()) {
        const uint32_t marker = U16(cs, pos);
        if (marker == m)
            return pos;
        // 0xFF90 starts the first tile-part, where the main header ends, so a marker that appears
        // only in tile-part headers is never reported.
        if (marker == 0xFF90)
            return -1;
        // The length counts itself but not the marker, so the next segment lies 2 + length further
        // on. A zero length still moves two bytes, so the loop always ends.
        pos += 2 + U16(cs, pos + 2);
    }
    return -1;
}

// The marker segments of a JPEG up to its scan: (marker, offset).
QList<QPair<uint32_t, qsizetype>> JpegSegments(const QByteArray &f)
{
    QList<QPair<uint32_t, qsizetype>> out;
    // Skips the two-byte start-of-image marker, which has no length.
    qsizetype pos = 2;
    while (pos + 4 <= f.size()) {
        const uint32_t marker = U16(f, pos);
        out.append({marker, pos});
        // The start-of-scan segment is recorded and then ends the walk, because entropy-coded data
        // follows it rather than length-prefixed segments.
        if (marker == 0xFFDA)
            break;
        // Same step as in the JPEG 2000 walk: marker plus a length that counts itself.
        pos += 2 + U16(f, pos + 2);
    }
    return out;
}

QImage Noise(int w, int h, uint32_t seed)
{
    // A fixed seed makes the noise the same on every run, so a failure of the size bound
    // reproduces.
    std::mt19937 gen(seed);
    QImage img(w, h, QImage::Format_RGB888);
    // Only the first 3 * w bytes of each row are pixels, and any scan-line padding is left
    // untouched.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            img.scanLine(y)[x] = uchar(gen());
    return img;
}

QImage Flat(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// Deterministic for each seed. The tests use it both as trailing rubbish and as random input.
QByteArray RandomBytes(int n, uint32_t seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(gen());
    return b;
}

// True only when the file opened and every byte was written.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, which the later decode or size check then rejects.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool; false when it failed or did not finish.
bool Run(const QString &tool, const QStringList &args)
{
    QProcess p;
    // Merging stdout and stderr lets the warning below show everything the tool printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // Waits at most sixty seconds. A timeout, a crash or a nonzero exit code all count as failure.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << tool << args << p.readAll();
        return false;
    }
    return true;
}

// Empty when the tool is not on the search path, and the tests that need it turn that into a skip.
QString Tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The picture as a binary PPM (what every tool reads).
QByteArray Ppm(const QImage &img)
{
    // The conversion gives exactly three bytes per pixel, and only 3 * width bytes of each scan
    // line are copied, so row padding never reaches the file.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    // The header is P6, then width and height, then the maximum value 255, each line ended by a
    // newline, as in "P6", "512 384", "255".
    QByteArray out = QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1();
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), 3 * rgb.width());
    return out;
}

// The example tables of ITU-T T.81 Annex K, natural order.
const int kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps position k in the order a JPEG quantisation table is stored to its natural index, so stored
// entry k belongs to base[kZigzag[k]]. For example, stored entry 2 is natural index 8, the first
// cell of the second row.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Code length counts of the four standard Huffman tables (DC/AC luma/chroma).
const uchar kBitsDcLuma[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Each array holds the sixteen per-length counts that follow a table's class byte. jpegLayout
// compares them byte for byte and sums them to skip the symbol values.
const uchar kBitsAcLuma[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uchar kBitsDcChroma[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uchar kBitsAcChroma[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

} // namespace

// Each private slot is one QtTest test. A slot with a _data partner runs once for each row that
// partner adds, reading the row's columns with QFETCH.
class TestTransferCodec : public QObject {
    Q_OBJECT
private slots:
    void j2kLayout_data();
    void j2kLayout();
    void jpegLayout_data();
    void jpegLayout();
    void roundTrips();
    void extraBytesAndHeaders();
    void hostileInputs_data();
    void hostileInputs();
    void hugePicturesCostWhatThePageNeeds_data();
    void hugePicturesCostWhatThePageNeeds();
    void palettesCountTheirChannels_data();
    void palettesCountTheirChannels();
    void reductionRules();
    void mutatedStreamsNeverCrash();
    void independentDecoderReadsOurs();
    void weReadIndependentEncoders();
    void stretchNearest();
    void dottedAddress_data();
    void dottedAddress();
    void dottedAddressValue();
};

void TestTransferCodec::j2kLayout_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::newRow("photo") << PhotoLike(512, 384);
    QTest::newRow("noise") << Noise(512, 384, 7); // the hardest case for the size bound
    QTest::newRow("black") << Flat(512, 384, Qt::black);
}

void TestTransferCodec::j2kLayout()
{
    QFETCH(QImage, picture);
    // The default encode of every row, noise included, must fit the budget for 512 by 384.
    const QByteArray cs = EncodeJ2K(picture);
    // Pins the budget itself, so a change to RateBudget shows up here before the size check below.
    QCOMPARE(RateBudget(512, 384), 29491);
    QVERIFY2(cs.size() <= 29491, qPrintable(QString::number(cs.size())));
    // A raw code stream: start-of-codestream and the SIZ marker come first, and the
    // end-of-codestream marker comes last.
    QVERIFY(cs.startsWith(QByteArray::fromHex("FF4FFF51")));
    QVERIFY(cs.endsWith(QByteArray::fromHex("FFD9")));
    // SIZ: 512 by 384 at the origin, three unsigned 8-bit components, no subsampling.
    QCOMPARE(U32(cs, 8), 512u);
    QCOMPARE(U32(cs, 12), 384u);
    QCOMPARE(U32(cs, 16), 0u);
    QCOMPARE(U32(cs, 20), 0u);
    QCOMPARE(U16(cs, 40), 3u);
    // Each component takes three bytes starting at offset 42: depth, then the horizontal and
    // vertical sampling steps, both 1.
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(uchar(cs[42 + 3 * c]), uchar(7)); // 8 bits, unsigned
        QCOMPARE(uchar(cs[43 + 3 * c]), uchar(1));
        QCOMPARE(uchar(cs[44 + 3 * c]), uchar(1));
    }
    // COD: LRCP, one layer, the colour transform, the chosen wavelet.
    const qsizetype cod = FindJ2KMainMarker(cs, 0xFF52);
    // Requiring cod > 0 also rules out the -1 for not found, since offset 0 is the start marker
    // itself.
    QVERIFY(cod > 0);
    // Inside COD the progression order is at +5, the layer count at +6 and the colour transform
    // flag at +8. The wavelet byte at +13 follows the levels, code-block size and style bytes.
    QCOMPARE(uchar(cs[cod + 5]), uchar(0));
    QCOMPARE(U16(cs, cod + 6), 1u);
    QCOMPARE(uchar(cs[cod + 8]), uchar(1));
    QCOMPARE(uchar(cs[cod + 13]), uchar(0)); // 9/7 irreversible
    // A comment segment names the encoder.
    QVERIFY(FindJ2KMainMarker(cs, 0xFF64) > 0);
    // What the decoder reads back is that picture's shape.
    const Decoded back = DecodeJ2K(cs);
    QVERIFY2(back, qPrintable(back.Error));
    QCOMPARE(back.Picture->size(), QSize(512, 384));
    QCOMPARE(back.Picture->format(), QImage::Format_RGB888);
}

void TestTransferCodec::jpegLayout_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("screen default") << -1;
    QTest::newRow("72 dpi") << 72;
    QTest::newRow("300 dpi") << 300;
}

void TestTransferCodec::jpegLayout()
{
    QFETCH(int, dpi);
    // Every JPEG check here uses the photo stretched to 320 by 256 with nearest sampling.
    const QImage small = StretchNearest(PhotoLike(512, 384), 320, 256);
    // The one-argument call leaves the density to the encoder, which must give 96. The other rows
    // pass quality 90 and an explicit density.
    const QByteArray f = dpi < 0 ? EncodeJpeg(small) : EncodeJpeg(small, 90, dpi);
    const int expectDpi = dpi < 0 ? 96 : dpi;
    QVERIFY(f.startsWith(QByteArray::fromHex("FFD8")));
    QVERIFY(f.endsWith(QByteArray::fromHex("FFD9")));
    // JFIF 1.01 first, density in dots per inch, no thumbnail.
    QCOMPARE(U16(f, 2), 0xFFE0u);
    QCOMPARE(U16(f, 4), 16u);
    QCOMPARE(f.mid(6, 5), QByteArray("JFIF\0", 5));
    QCOMPARE(U16(f, 11), 0x0101u);
    // A units byte of 1 means dots per inch, so the densities at 14 and 16 must both equal the
    // requested dpi.
    QCOMPARE(uchar(f[13]), uchar(1));
    QCOMPARE(int(U16(f, 14)), expectDpi);
    QCOMPARE(int(U16(f, 16)), expectDpi);
    // One 16-bit read covers both thumbnail dimension bytes, so a zero means there is no
    // thumbnail.
    QCOMPARE(U16(f, 18), 0u);

    int quantTables = 0, huffTables = 0;
    bool sof0 = false;
    for (const auto &[marker, at] : JpegSegments(f)) {
        // Only what a baseline JFIF needs: no other application or comment
        // segments, no restart interval, no progressive or extended frames.
        QVERIFY2(marker == 0xFFE0 || marker == 0xFFDB || marker == 0xFFC0 || marker == 0xFFC4 || marker == 0xFFDA,
                 qPrintable(QString::number(marker, 16)));
        // APP0 may appear only at offset 2, that is, once and first.
        QVERIFY(marker != 0xFFE0 || at == 2);
        const qsizetype len = U16(f, at + 2);
        if (marker == 0xFFC0) {
            sof0 = true;
            // SOF0 layout: precision at +4, height at +5, width at +7, component count at +9, then
            // three bytes per component, whose sampling bytes fall at +11, +14 and +17.
            QCOMPARE(uchar(f[at + 4]), uchar(8));
            QCOMPARE(U16(f, at + 5), 256u);
            QCOMPARE(U16(f, at + 7), 320u);
            QCOMPARE(uchar(f[at + 9]), uchar(3));
            QCOMPARE(uchar(f[at + 11]), uchar(0x22)); // Y 2 by 2
            // Both chroma components are sampled 1 by 1 against Y's 2 by 2, so chroma has half the
            // resolution in each direction.
            QCOMPARE(uchar(f[at + 14]), uchar(0x11));
            QCOMPARE(uchar(f[at + 17]), uchar(0x11));
        } else if (marker == 0xFFDB) {
            // One DQT segment may hold several tables. Each 8-bit table is one id byte plus 64
            // entries, 65 bytes in all, and the segment ends at at + 2 + len.
            for (qsizetype p = at + 4; p < at + 2 + len; p += 65) {
                const int id = uchar(f[p]);
                QCOMPARE(id >> 4, 0); // 8-bit entries
                // The low nibble is the table id: 0 is checked against the luma base, any other id
                // against the chroma base.
                const int *base = (id & 15) == 0 ? kLumaBase : kChromaBase;
                for (int k = 0; k < 64; ++k) {
                    // Expected entries are the base scaled by 20 percent, rounded, and clamped to
                    // 1..255. Base 16 gives (320 + 50) / 100 = 3, and base 99 gives 2030 / 100 =
                    // 20.
                    const int expect = std::clamp((base[kZigzag[k]] * 20 + 50) / 100, 1, 255);
                    QCOMPARE(int(uchar(f[p + 1 + k])), expect);
                }
                ++quantTables;
            }
        } else if (marker == 0xFFC4) {
            // One DHT segment may hold several tables. Each is a class/id byte, sixteen length
            // counts, then as many symbol bytes as those counts add up to.
            for (qsizetype p = at + 4; p < at + 2 + len;) {
                const int cls = uchar(f[p]);
                // 0x00 and 0x10 are the luma DC and AC tables and 0x01 is chroma DC. Any other
                // byte is checked against the chroma AC counts.
                const uchar *expect = cls == 0x00 ? kBitsDcLuma
                                      : cls == 0x10 ? kBitsAcLuma
                                      : cls == 0x01 ? kBitsDcChroma
                                                    : kBitsAcChroma;
                int count = 0;
                for (int k = 0; k < 16; ++k) {
                    QCOMPARE(uchar(f[p + 1 + k]), expect[k]);
                    count += uchar(f[p + 1 + k]);
                }
                // Skips the class byte, the sixteen counts and the symbols to reach the next
                // table.
                p += 17 + count;
                ++huffTables;
            }
        }
    }
    QVERIFY(sof0);
    // A baseline file with two components groups needs two quantisation tables, luma and chroma,
    // and a DC and an AC Huffman table for each.
    QCOMPARE(quantTables, 2);
    QCOMPARE(huffTables, 4);
}

void TestTransferCodec::roundTrips()
{
    const QImage photo = PhotoLike(512, 384);
    const Decoded j2k = DecodeJ2K(EncodeJ2K(photo));
    QVERIFY2(j2k, qPrintable(j2k.Error));
    const double j2kPsnr = Psnr(photo, *j2k.Picture);
    QVERIFY2(j2kPsnr >= kJ2KFloor, qPrintable(QString::number(j2kPsnr)));

    // The JPEG decode is measured against the stretched picture rather than the original, so only
    // the codec's own loss counts.
    const QImage small = StretchNearest(photo, 320, 256);
    const Decoded jpeg = DecodeJpeg(EncodeJpeg(small));
    QVERIFY2(jpeg, qPrintable(jpeg.Error));
    QCOMPARE(jpeg.Picture->format(), QImage::Format_RGB888);
    const double jpegPsnr = Psnr(small, *jpeg.Picture);
    QVERIFY2(jpegPsnr >= kJpegFloor, qPrintable(QString::number(jpegPsnr)));

    // Flat colours survive nearly exactly.
    const QImage red = Flat(512, 384, QColor(200, 30, 40));
    const Decoded flat = DecodeJ2K(EncodeJ2K(red));
    QVERIFY(flat);
    // A flat colour must stay well above the photo floor, since it should lose almost nothing.
    QVERIFY(Psnr(red, *flat.Picture) > 40);

    // The reversible wavelet stays within the budget too.
    const QByteArray rev = EncodeJ2K(photo, {kLargeRate, Wavelet::Reversible53});
    QVERIFY(rev.size() <= 29491);
    QVERIFY(DecodeJ2K(rev));
}

void TestTransferCodec::extraBytesAndHeaders()
{
    const QImage photo = PhotoLike(512, 384);
    const QByteArray cs = EncodeJ2K(photo);
    // This first decode is the reference that every padded variant must match exactly.
    const Decoded first = DecodeJ2K(cs);
    QVERIFY2(first, qPrintable(first.Error));
    const QImage once = *first.Picture;
    // A sender that writes its picture twice, or trailing rubbish: the first
    // picture counts.
    for (const QByteArray &tail : {cs, RandomBytes(5000, 3), QByteArray(1, '\xFF')}) {
        // The tails are a second copy of the stream, 5000 random bytes, and a lone 0xFF that could
        // look like the start of a marker.
        const Decoded d = DecodeJ2K(cs + tail);
        QVERIFY2(d, qPrintable(d.Error));
        QCOMPARE(*d.Picture, once);
    }
    const QImage small = StretchNearest(photo, 320, 256);
    const QByteArray jpg = EncodeJpeg(small);
    const Decoded jpgFirst = DecodeJpeg(jpg);
    QVERIFY2(jpgFirst, qPrintable(jpgFirst.Error));
    const QImage jpgOnce = *jpgFirst.Picture;
    struct Case {
        QByteArray bytes;
        bool ok;
    };
    // A 12-byte lead-in: the text JFIF, four zero bytes, then four more bytes, placed before the
    // picture as a stream header would be.
    const QByteArray streamHeader = QByteArray("JFIF", 4) + QByteArray(4, '\0') + QByteArray::fromHex("00001234");
    // Leading bytes are searched for the picture's start: 99 junk bytes still decode and 100 do
    // not. With the stream header in front, 99 further bytes still work, so these cases require
    // the header's 12 bytes not to count toward that reach.
    const Case cases[] = {
        {jpg + jpg, true},
        {jpg + RandomBytes(3000, 4), true},
        {streamHeader + jpg, true},
        {QByteArray(50, 'x') + jpg, true},
        {QByteArray(99, '\0') + jpg, true},     // last position searched
        {QByteArray(100, '\0') + jpg, false},   // one too far
        {streamHeader + QByteArray(99, 'x') + jpg, true},
    };
    for (const Case &c : cases) {
        const Decoded d = DecodeJpeg(c.bytes);
        // Cases marked false must fail. The others must give exactly the picture of the unpadded
        // file.
        QCOMPARE(bool(d), c.ok);
        if (c.ok)
            QCOMPARE(*d.Picture, jpgOnce);
    }
}

void TestTransferCodec::hostileInputs_data()
{
    QTest::addColumn<bool>("j2k");
    QTest::addColumn<QByteArray>("bytes");
    const QImage photo = PhotoLike(512, 384);
    const QByteArray cs = EncodeJ2K(photo);
    const QByteArray jpg = EncodeJpeg(StretchNearest(photo, 320, 256));

    // Each damaged form is built from both a valid code stream and a valid JPEG, and the row names
    // carry which one.
    for (bool j2k : {true, false}) {
        const QByteArray good = j2k ? cs : jpg;
        const char *name = j2k ? "j2k" : "jpeg";
        QTest::addRow("%s empty", name) << j2k << QByteArray();
        QTest::addRow("%s random", name) << j2k << RandomBytes(4000, 11);
        // Four bytes keep little more than the first markers, with no usable header.
        QTest::addRow("%s signature only", name) << j2k << good.left(4);
        for (double at : {0.01, 0.1, 0.5, 0.9})
            QTest::addRow("%s cut at %g", name, at) << j2k << good.left(qsizetype(good.size() * at));
        // Dropping the last two bytes removes only the end marker, so even an otherwise complete
        // stream must be refused.
        QTest::addRow("%s cut before end marker", name) << j2k << good.left(good.size() - 2);
    }
    // The other port's picture.
    QTest::newRow("jpeg to j2k decoder") << true << jpg;
    QTest::newRow("j2k to jpeg decoder") << false << cs;

    // Size fields declaring 60000 by 60000.
    QByteArray bigJ2k = cs;
    // The width at offset 8 and the height at offset 12 both become 0x0000EA60, which is 60000.
    for (int at : {8, 12}) {
        bigJ2k[at] = 0;
        bigJ2k[at + 1] = 0;
        bigJ2k[at + 2] = char(0xEA);
        bigJ2k[at + 3] = char(0x60);
    }
    QTest::newRow("j2k 60000 by 60000") << true << bigJ2k;
    QByteArray bigJpg = jpg;
    // The height and width of the first SOF0 sit at +5 and +7 from its marker.
    const qsizetype sof = bigJpg.indexOf(QByteArray::fromHex("FFC0"));
    bigJpg[sof + 5] = char(0xEA);
    bigJpg[sof + 6] = char(0x60);
    bigJpg[sof + 7] = char(0xEA);
    bigJpg[sof + 8] = char(0x60);
    QTest::newRow("jpeg 60000 by 60000") << false << bigJpg;
    // Tiles of one pixel: a million tiles of bookkeeping before any pixel.
    QByteArray tiny = cs;
    // The tile width and height at 24 and 28 become 1, which for 512 by 384 declares one tile per
    // pixel.
    for (int at : {24, 28}) {
        tiny[at] = 0;
        tiny[at + 1] = 0;
        tiny[at + 2] = 0;
        tiny[at + 3] = 1;
    }
    QTest::newRow("j2k one-pixel tiles") << true << tiny;
    QByteArray noComps = cs;
    // Sets the component count at offset 40 to zero.
    noComps[40] = 0;
    noComps[41] = 0;
    QTest::newRow("j2k no components") << true << noComps;
    // A JP2 signature with nothing behind it.
    QTest::newRow("jp2 signature only") << true << QByteArray::fromHex("0000000C6A5020200D0A870A");
    // A box length of 0x7FFFFFFF after the signature box claims far more bytes than follow.
    QTest::newRow("jp2 box lengths beyond the data")
        << true << QByteArray::fromHex("0000000C6A5020200D0A870A7FFFFFFF6A703268");
}

void TestTransferCodec::hostileInputs()
{
    QFETCH(bool, j2k);
    QFETCH(QByteArray, bytes);
    const Decoded d = j2k ? DecodeJ2K(bytes) : DecodeJpeg(bytes);
    // Every hostile row must be refused, and the refusal must carry a nonempty Error.
    QVERIFY(!d);
    QVERIFY(!d.Error.isEmpty());
}

void TestTransferCodec::hugePicturesCostWhatThePageNeeds_data()
{
    QTest::addColumn<bool>("j2k");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // empty: refused
    QTest::addColumn<QColor>("colour");
    const QColor flat(40, 90, 160);
    // 8000 by 8000 pictures decode at 1000 by 1000, three halvings as in reductionRules, and the
    // centre must still show the flat colour.
    QTest::newRow("code stream of 8000 by 8000") << true << hostile::Picture("flat8000.j2k") << QSize(1000, 1000) << flat;
    QTest::newRow("JPEG of 8000 by 8000") << false << hostile::Picture("flat8000.jpg.qz") << QSize(1000, 1000) << flat;
    // One resolution only: nothing to leave out, so its size alone decides.
    const QByteArray single = hostile::Picture("limit2300_n1.j2k");
    // At 2300 by 2300 a single-resolution stream is accepted at full size. Relabelled 8000 by
    // 8000, the same stream has no smaller resolution to fall back on and must be refused.
    QTest::newRow("unreducible code stream at the limit") << true << single << QSize(2300, 2300) << flat;
    QTest::newRow("unreducible code stream of 8000 by 8000")
        << true << hostile::WithSize(single, 8000, 8000) << QSize() << QColor();
    // A hundred bytes declaring blocks of 4 by 4 over 8000 by 8000: the
    // decoder would lay out millions of them for resolutions it never decodes.
    const QColor grey(128, 128, 128);
    using hostile::EmptyCodeStream;
    // Empty streams decode to mid-grey, 128 in each channel.
    QTest::newRow("empty code stream of 8000 by 8000") << true << EmptyCodeStream({}) << QSize(1000, 1000) << grey;
    QTest::newRow("three components of 8000 by 8000")
        << true << EmptyCodeStream({.Components = 3}) << QSize(1000, 1000) << grey;
    QTest::newRow("4 by 4 code blocks over 8000 by 8000")
        << true << EmptyCodeStream({.BlockExp = 0}) << QSize() << QColor();
    QTest::newRow("4 by 4 code blocks over 8000 by 8000 in three components")
        << true << EmptyCodeStream({.Components = 3, .BlockExp = 0}) << QSize() << QColor();
    QTest::newRow("tile-part repeating the coding style")
        << true << EmptyCodeStream({.TilePartStyle = true}) << QSize(1000, 1000) << grey;
    // 4 by 4 code blocks are refused whether the main header declares them or a tile-part header
    // switches to them, through either the coding style or a component style.
    QTest::newRow("tile-part switching to 4 by 4 code blocks")
        << true << EmptyCodeStream({.TilePartStyle = true, .TileBlockExp = 0}) << QSize() << QColor();
    QTest::newRow("tile-part component style of 4 by 4 code blocks")
        << true << EmptyCodeStream({.TilePartComponent = true, .TileBlockExp = 0}) << QSize() << QColor();
    // Progressive JPEGs of many scans, large or small, and a file whose refinement scans come
    // first must all be refused.
    QTest::newRow("progressive JPEG of 99 scans") << false << hostile::Picture("many8192.jpg.qz") << QSize() << QColor();
    QTest::newRow("small progressive JPEG of 99 scans") << false << hostile::Picture("many64.jpg") << QSize() << QColor();
    QTest::newRow("refinement before first scans") << false << hostile::Picture("bogus.jpg") << QSize() << QColor();
}

void TestTransferCodec::hugePicturesCostWhatThePageNeeds()
{
    QFETCH(bool, j2k);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    QVERIFY(!bytes.isEmpty());
    // The elapsed time is only logged. No row fails on time.
    QElapsedTimer clock;
    clock.start();
    const Decoded d = j2k ? DecodeJ2K(bytes) : DecodeJpeg(bytes);
    qInfo("%lld ms", clock.elapsed());
    // An invalid size marks a row that must be refused.
    if (!size.isValid()) {
        QVERIFY(!d);
        QVERIFY(!d.Error.isEmpty());
        return;
    }
    QVERIFY2(d, qPrintable(d.Error));
    QCOMPARE(d.Picture->size(), size);
    // Only the centre pixel is checked, within 5 per channel, to allow for lossy coding.
    const QColor got = d.Picture->pixelColor(size.width() / 2, size.height() / 2);
    QVERIFY2(std::abs(got.red() - colour.red()) < 6 && std::abs(got.green() - colour.green()) < 6 &&
                 std::abs(got.blue() - colour.blue()) < 6,
             qPrintable(got.name()));
}

// A JP2 palette turns one decoded component into a plane per channel.
// The bound holds for those planes: small palettes decode (in their
// colours), ones that would outgrow the bound are refused before the decode.
void TestTransferCodec::palettesCountTheirChannels_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // empty: refused
    using hostile::EmptyCodeStream;
    // Every sample of an empty stream is 128: the palette's entry 128 is the colour.
    const auto colour = [](int i, int c) { return i == 128 ? std::array{200, 40, 90, 255}[size_t(c % 4)] : 0; };
    // Wraps an empty stream of the given size and levels in a JP2 whose palette has the given
    // number of channels and entries.
    const auto palette = [&](hostile::EmptyStream e, int channels, int entries = 256) {
        return hostile::PaletteJp2(EmptyCodeStream(e), e.W, e.H, channels, entries, colour);
    };
    QTest::newRow("3 channels over 64 by 48") << palette({.W = 64, .H = 48, .Levels = 2}, 3) << QSize(64, 48);
    QTest::newRow("4 channels over 64 by 48") << palette({.W = 64, .H = 48, .Levels = 2}, 4) << QSize(64, 48);
    // Four levels allow 4096 to halve three times to 512, still covering the page. A fourth
    // halving would give 256, so the picture comes back at 512 by 512.
    QTest::newRow("4 channels over 4096 by 4096, reducible")
        << palette({.W = 4096, .H = 4096, .Levels = 4}, 4) << QSize(512, 512);
    // One resolution: the component alone is at the bound, the palette's
    // planes would be four times more.
    QTest::newRow("4 channels over 4096 by 4096, one resolution")
        << palette({.W = 4096, .H = 4096, .Levels = 0}, 4) << QSize();
    // 255 channels must be refused at 4096 by 4096, and also at 16 by 16 with only four entries.
    QTest::newRow("255 channels over 4096 by 4096") << palette({.W = 4096, .H = 4096, .Levels = 0}, 255) << QSize();
    QTest::newRow("255 channels over 16 by 16") << palette({.W = 16, .H = 16, .Levels = 1}, 255, 4) << QSize();
    // A palette box that runs past its header box.
    QByteArray broken = palette({.W = 64, .H = 48, .Levels = 2}, 3);
    // indexOf finds the box type, and the box's length field starts four bytes earlier. Setting
    // that field's third byte to 0x7F makes the palette box claim more than its header box holds.
    const qsizetype pclr = broken.indexOf("pclr") - 4;
    broken[pclr + 2] = char(0x7F);
    QTest::newRow("palette box longer than its header") << broken << QSize();
}

void TestTransferCodec::palettesCountTheirChannels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const Decoded d = DecodeJ2K(bytes);
    // The limits on held bytes and components must hold whether the decode succeeds or not.
    QVERIFY2(d.HeldSampleBytes <= kMaxDecodePixelBytes, qPrintable(QString::number(d.HeldSampleBytes)));
    QVERIFY2(d.HeldComponents <= kMaxDecodeComponents, qPrintable(QString::number(d.HeldComponents)));
    if (!size.isValid()) {
        QVERIFY(!d);
        QVERIFY(!d.Error.isEmpty());
        // A refused palette must be refused before any sample memory is held.
        QCOMPARE(d.HeldSampleBytes, 0);
        return;
    }
    QVERIFY2(d, qPrintable(d.Error));
    QCOMPARE(d.Picture->size(), size);
    // Every sample is 128, so the centre pixel must be palette entry 128 exactly.
    QCOMPARE(d.Picture->pixelColor(size.width() / 2, size.height() / 2), QColor(200, 40, 90));
    // The thumbnail path of the history reads the same bytes.
    const Decoded thumb = DecodeJ2K(bytes, 2);
    QVERIFY2(thumb, qPrintable(thumb.Error));
    QVERIFY(thumb.HeldSampleBytes <= kMaxDecodePixelBytes);
}

void TestTransferCodec::reductionRules()
{
    // Left out only while what is left still covers the page (or the
    // picture's own size when that is smaller).
    const struct {
        int w, h, resolutions, reduce;
    } j2k[] = {{512, 384, 6, 0}, {1024, 768, 6, 1}, {1022, 768, 6, 0}, {1023, 768, 6, 1}, {8000, 8000, 6, 3},
               {8000, 8000, 2, 1}, {8000, 8000, 1, 0}, {100, 50, 6, 0}, {4096, 400, 6, 0}};
    // The rows show the rule. 1024 by 768 halves to 512 by 384 and is reduced once. 1022 would
    // give 511 and is not, while 1023 rounds up to 512 and is. 8000 halves three times to 1000 but
    // not a fourth time (500). The reduction never exceeds the resolution count minus one.
    for (const auto &c : j2k)
        QVERIFY2(J2KReduction(c.w, c.h, c.resolutions) == c.reduce, qPrintable(QString("%1x%2").arg(c.w).arg(c.h)));
    const struct {
        int w, h, eighths;
    } jpeg[] = {{320, 256, 8}, {512, 384, 8}, {1024, 768, 4}, {8000, 8000, 1}, {4096, 3072, 1}, {1000, 800, 5}};
    // The rows pick the fewest eighths that still leave at least 512 by 384. For 1000 by 800, 4/8
    // gives 500 by 400, too narrow, so the answer is 5 (625 by 500). 4096 by 3072 at 1/8 is
    // exactly 512 by 384. 320 by 256 cannot reach that size and stays at 8.
    for (const auto &c : jpeg)
        QVERIFY2(JpegScaleEighths(c.w, c.h) == c.eighths, qPrintable(QString("%1x%2").arg(c.w).arg(c.h)));
}

void TestTransferCodec::mutatedStreamsNeverCrash()
{
    // Random damage anywhere in valid pictures: every decode returns, and a
    // picture it gives is whole and of a sane size.
    const QImage photo = PhotoLike(512, 384);
    const QByteArray streams[2] = {EncodeJ2K(photo), EncodeJpeg(StretchNearest(photo, 320, 256))};
    // A fixed seed keeps the damage the same on every run, so a failure reproduces.
    std::mt19937 gen(99);
    for (int s = 0; s < 2; ++s) {
        for (int round = 0; round < 150; ++round) {
            QByteArray b = streams[s];
            // Each round overwrites one to eight bytes.
            const int hits = 1 + int(gen() % 8);
            for (int h = 0; h < hits; ++h) {
                // Most damage goes to the headers, where the decoders are most exposed.
                const qsizetype at = gen() % 2 ? qsizetype(gen() % 300) : qsizetype(gen() % b.size());
                b[at] = char(gen());
            }
            // One round in four also cuts the stream to a random shorter length.
            if (gen() % 4 == 0)
                b.truncate(qsizetype(gen() % b.size()));
            const Decoded d = s == 0 ? DecodeJ2K(b) : DecodeJpeg(b);
            // A decode that succeeds must still give a 24-bit picture at most kMaxDecodeSide on
            // each side. One that fails must say why.
            if (d) {
                QCOMPARE(d.Picture->format(), QImage::Format_RGB888);
                QVERIFY(d.Picture->width() <= kMaxDecodeSide && d.Picture->height() <= kMaxDecodeSide);
            } else {
                QVERIFY(!d.Error.isEmpty());
            }
        }
    }
}

void TestTransferCodec::independentDecoderReadsOurs()
{
    const QString opj = Tool("opj_decompress"), djpeg = Tool("djpeg");
    // Missing tools skip the test instead of failing it.
    if (opj.isEmpty() || djpeg.isEmpty())
        QSKIP("opj_decompress or djpeg is not installed");
    // The directory and the files in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QImage photo = PhotoLike(512, 384);
    QVERIFY(WriteFile(dir.filePath("a.j2k"), EncodeJ2K(photo)));
    QVERIFY(Run(opj, {"-i", dir.filePath("a.j2k"), "-o", dir.filePath("a.ppm")}));
    // The tool's output is read back as PPM and must meet the same floor as our own decoder.
    const QImage fromOpj = QImage::fromData(ReadFile(dir.filePath("a.ppm")), "PPM");
    QCOMPARE(fromOpj.size(), QSize(512, 384));
    QVERIFY(Psnr(photo, fromOpj) >= kJ2KFloor);

    const QImage small = StretchNearest(photo, 320, 256);
    QVERIFY(WriteFile(dir.filePath("b.jpg"), EncodeJpeg(small)));
    QVERIFY(Run(djpeg, {"-ppm", "-outfile", dir.filePath("b.ppm"), dir.filePath("b.jpg")}));
    const QImage fromDjpeg = QImage::fromData(ReadFile(dir.filePath("b.ppm")), "PPM");
    QCOMPARE(fromDjpeg.size(), QSize(320, 256));
    QVERIFY(Psnr(small, fromDjpeg) >= kJpegFloor);
}

void TestTransferCodec::weReadIndependentEncoders()
{
    const QString opj = Tool("opj_compress"), convert = Tool("convert");
    if (opj.isEmpty() || convert.isEmpty())
        QSKIP("opj_compress or ImageMagick convert is not installed");
    QTemporaryDir dir;
    const QImage photo = PhotoLike(400, 300, 5);
    const QString in = dir.filePath("in.ppm"), grey = dir.filePath("grey.pgm"), deep = dir.filePath("deep.ppm");
    // The source goes out as binary PPM. convert then derives a greyscale and a 16-bit copy for
    // the rows that need them.
    QVERIFY(WriteFile(in, Ppm(photo)));
    QVERIFY(Run(convert, {in, "-colorspace", "Gray", grey}));
    QVERIFY(Run(convert, {in, "-depth", "16", deep}));
    // The grey rows are compared against this greyscale file rather than the colour photo.
    const QImage greyPicture = QImage::fromData(ReadFile(grey), "PGM");
    QVERIFY(!greyPicture.isNull());
    struct Made {
        QString tool;
        QStringList args; // the output file is the last argument
        bool j2k;
        bool isGrey;
    };
    const auto out = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // The rows cover raw code streams and JP2 files, 128-pixel tiles with RPCL order and three
    // rates, grey and 16-bit input, and baseline, interlaced, grey and unsubsampled JPEG.
    const Made made[] = {
        {opj, {"-r", "20", "-i", in, "-o", out("a.j2k")}, true, false},
        {opj, {"-r", "20", "-i", in, "-o", out("b.jp2")}, true, false},
        {opj, {"-t", "128,128", "-p", "RPCL", "-r", "40,20,10", "-i", in, "-o", out("c.j2k")}, true, false},
        {opj, {"-r", "10", "-i", grey, "-o", out("d.jp2")}, true, true},
        {opj, {"-r", "20", "-i", deep, "-o", out("e.j2k")}, true, false}, // 16-bit samples
        {convert, {in, "-quality", "85", out("f.jpg")}, false, false},
        {convert, {in, "-interlace", "Plane", "-quality", "85", out("g.jpg")}, false, false},
        {convert, {in, "-colorspace", "Gray", "-quality", "85", out("h.jpg")}, false, true},
        {convert, {in, "-sampling-factor", "1x1", "-quality", "95", out("i.jpg")}, false, false},
    };
    for (const Made &m : made) {
        QVERIFY(Run(m.tool, m.args));
        // Every row puts its output path last, so the decoded file is found without a separate
        // field.
        const QString file = m.args.last();
        const QByteArray bytes = ReadFile(file);
        const Decoded d = m.j2k ? DecodeJ2K(bytes) : DecodeJpeg(bytes);
        QVERIFY2(d, qPrintable(file + ": " + d.Error));
        QCOMPARE(d.Picture->size(), photo.size());
        const double psnr = Psnr(m.isGrey ? greyPicture : photo, *d.Picture);
        // Every row, JPEG included, must reach kJ2KFloor.
        QVERIFY2(psnr >= kJ2KFloor, qPrintable(QStringLiteral("%1: %2 dB").arg(file).arg(psnr)));
    }
}

void TestTransferCodec::stretchNearest()
{
    // Every pixel tells where it came from.
    QImage src(512, 384, QImage::Format_RGB888);
    // Red and green hold x as a 9-bit value up to 511. Blue holds y, which wraps past 255.
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x) {
            uchar *p = src.scanLine(y) + 3 * x;
            p[0] = uchar(x & 0xFF);
            p[1] = uchar(x >> 8);
            p[2] = uchar(y);
        }
    const QImage out = StretchNearest(src, 320, 256);
    QCOMPARE(out.size(), QSize(320, 256));
    QCOMPARE(out.format(), QImage::Format_RGB888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 320; ++x) {
            const uchar *p = out.constScanLine(y) + 3 * x;
            // Nearest sampling reads source column x * 512 / 320, rounded down, so output column
            // 319 reads source column 510.
            QCOMPARE(p[0] | (p[1] << 8), x * 512 / 320);
            // Source rows above 255 stored y & 0xFF, so the expected row wraps the same way.
            // Output row 255 reads source row 382.
            QCOMPARE(int(p[2]), (y * 384 / 256) & 0xFF);
        }
    // Enlarging repeats pixels; the last source row and column are reached.
    const QImage back = StretchNearest(out, 512, 384);
    // 511 * 320 / 512 = 319 and 383 * 256 / 384 = 255, so the last pixel maps back to the last
    // source pixel.
    QCOMPARE(back.pixel(511, 383), out.pixel(319, 255));
    QCOMPARE(back.pixel(0, 0), out.pixel(0, 0));
    // Checking every seventh column keeps the loop short while still covering every row.
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; x += 7)
            QCOMPARE(back.pixel(x, y), out.pixel(x * 320 / 512, y * 256 / 384));
    // At its own size a picture of another format comes back the same, as
    // 24-bit.
    const QImage same = StretchNearest(src.convertToFormat(QImage::Format_RGB32), 512, 384);
    QCOMPARE(same.format(), QImage::Format_RGB888);
    QCOMPARE(same, src);
}

void TestTransferCodec::dottedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("private") << "192.168.0.1" << true;
    QTest::newRow("short") << "1.2.3.4" << true;
    QTest::newRow("leading zeros") << "01.002.3.4" << true;
    QTest::newRow("over 255") << "999.999.999.999" << true;
    QTest::newRow("two dots") << "1.2.3" << false;
    QTest::newRow("four dots") << "1.2.3.4.5" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    QTest::newRow("leading dot") << ".1.2.3" << false;
    QTest::newRow("empty run") << "1..2.3" << false;
    QTest::newRow("four digits") << "1234.1.1.1" << false;
    QTest::newRow("four digits last") << "1.1.1.1234" << false;
    QTest::newRow("leading blank") << " 1.2.3.4" << false;
    QTest::newRow("letter") << "1.2.3.a" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("prompt") << "Type in IP Address" << false;
    QTest::newRow("host name") << "localhost" << false;
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661.2.3.4") << false;
}

void TestTransferCodec::dottedAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    // Any text that fails the form check must also have no value.
    QCOMPARE(IsIPAddress(text), passes);
    if (!passes)
        QVERIFY(!DottedAddressValue(text));
}

void TestTransferCodec::dottedAddressValue()
{
    // Leading zeros are decimal zeros, not an octal prefix.
    QCOMPARE(DottedAddressValue("192.168.001.010"), std::optional<uint32_t>(0xC0A8010A));
    QCOMPARE(DottedAddressValue("01.002.3.4"), std::optional<uint32_t>(0x01020304));
    QCOMPARE(DottedAddressValue("255.255.255.255"), std::optional<uint32_t>(0xFFFFFFFF));
    QCOMPARE(DottedAddressValue("0.0.0.0"), std::optional<uint32_t>(0));
    // A run over 255 has no value, even though the form check accepts 999.999.999.999.
    QVERIFY(!DottedAddressValue("1.2.3.256"));
    QVERIFY(!DottedAddressValue("999.999.999.999"));
}

QTEST_GUILESS_MAIN(TestTransferCodec)
#include "test_transfercodec.moc"
