// The echo station's rules: whom it answers and what its answer looks like.
#include "echorules.h"

#include "exchange/transfercodec.h"

#include <QtTest>

#include <cmath>

namespace {

using Sends = QList<QPair<QString, qint64>>; // address, ms

// A smooth picture, as pictures on the wire mostly are: the codecs keep it
// well, so what the caption changes stands out.
QImage Smooth(int w, int h)
{
    // Each channel is a linear ramp across the picture, so neighbouring pixels differ little; at w
    // = 512, x = 256 gives red 256 * 255 / 512 = 127.
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor(x * 255 / w, y * 255 / h, (x + y) * 255 / (w + h)));
    return img;
}

// Mean absolute difference per sample inside (or outside) a rectangle.
double MeanDiff(const QImage &a, const QImage &b, const QRect &area, bool inside)
{
    // Both pictures go to RGB888 first, so the comparison does not depend on the format a decoder
    // hands back.
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    qint64 n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            // A pixel is skipped when its place in the rectangle differs from the side asked for,
            // so one function measures both the caption band and everything around it;
            // QRect::contains counts the edge pixels as inside.
            if (area.contains(c, r) != inside)
                continue;
            const QColor p = x.pixelColor(c, r), q = y.pixelColor(c, r);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
            // Three samples per pixel, so the result is a per-channel mean: a pixel off by 30 in
            // red alone adds 30 to the sum and 3 to n, contributing 10 if it stood alone.
            n += 3;
        }
    // An empty area gives 0 instead of dividing by zero.
    return n ? sum / n : 0;
}

// Applies the reply to an empty list with the same arguments every case here uses, returns the
// filled list and writes its station count through count, which must not be null.
TStationList ListFrom(const QByteArray &reply, int *count)
{
    TStationList list;
    *count = ApplyDirectoryReply(list, reply, false, 1).StationCount;
    return list;
}

} // namespace

// Every case calls the echo rules directly, with no directory service, socket or process, so each
// rule is pinned down apart from the running station.
class TestEchoRules : public QObject {
    Q_OBJECT
private slots:
    void answerRate_data()
    {
        QTest::addColumn<int>("perMinute");
        QTest::addColumn<Sends>("sent");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<qint64>("atMs");
        QTest::addColumn<bool>("allowed");
        // Three answers to one address, a second apart: with a limit of 3 the minute is full.
        const Sends three{{"192.0.2.7", 0}, {"192.0.2.7", 1000}, {"192.0.2.7", 2000}};
        QTest::newRow("first answer") << 3 << Sends{} << "192.0.2.7" << qint64(0) << true;
        QTest::newRow("below the limit") << 3 << Sends{{"192.0.2.7", 0}, {"192.0.2.7", 1000}} << "192.0.2.7"
                                         << qint64(2000) << true;
        QTest::newRow("at the limit") << 3 << three << "192.0.2.7" << qint64(3000) << false;
        // At 59999 ms the answer sent at 0 still counts, and at 60000 ms it no longer does, so a
        // past answer counts only while it is less than 60000 ms old.
        QTest::newRow("still within the minute") << 3 << three << "192.0.2.7" << qint64(59999) << false;
        QTest::newRow("the first has aged out") << 3 << three << "192.0.2.7" << qint64(60000) << true;
        QTest::newRow("another address") << 3 << three << "192.0.2.8" << qint64(3000) << true;
        // The IPv4-mapped IPv6 spelling must count against the same address, or a sender could
        // double its share by switching forms.
        QTest::newRow("IPv4-mapped form of the same address") << 3 << three << "::ffff:192.0.2.7" << qint64(3000)
                                                              << false;
        // IPv6 senders share one allowance per /64 prefix: two answers from that prefix fill a
        // limit of 2 for any other host in it.
        QTest::newRow("same IPv6 /64, other host")
            << 2 << Sends{{"2001:db8:1:2::10", 0}, {"2001:db8:1:2::11", 0}} << "2001:db8:1:2::99" << qint64(10)
            << false;
        QTest::newRow("other IPv6 /64") << 2 << Sends{{"2001:db8:1:2::10", 0}, {"2001:db8:1:2::11", 0}}
                                        << "2001:db8:1:3::10" << qint64(10) << true;
        // A limit of 0 refuses even the first answer.
        QTest::newRow("no answers at all") << 0 << Sends{} << "192.0.2.7" << qint64(0) << false;
    }
    void answerRate()
    {
        QFETCH(int, perMinute);
        QFETCH(Sends, sent);
        QFETCH(QString, peer);
        QFETCH(qint64, atMs);
        QFETCH(bool, allowed);
        echo::TAnswerRate rate(perMinute);
        // Every past answer is recorded before the one question, so each row tests a single
        // decision.
        for (const auto &[address, ms] : sent)
            rate.Record(QHostAddress(address), ms);
        QCOMPARE(rate.Allowed(QHostAddress(peer), atMs), allowed);
    }

    // Addresses answered long ago are not kept: a stream of senders cannot
    // make the station hold more than the last minute's.
    void answerRateForgetsOldAddresses()
    {
        echo::TAnswerRate rate(3);
        // 500 distinct addresses, one per millisecond, all inside one minute, so every one is
        // still kept.
        for (int i = 0; i < 500; ++i)
            rate.Record(QHostAddress(quint32(0xC0000200u + i)), i);
        QCOMPARE(rate.Tracked(), 500);
        // At 61000 ms even the newest old entry, recorded at 499, is 60501 ms old, so recording
        // one new address drops all 500 and leaves only itself.
        rate.Record(QHostAddress(QStringLiteral("198.51.100.1")), 61000);
        QCOMPARE(rate.Tracked(), 1);
    }

    void registeredCallsign_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("call");
        const QByteArray list = "HTTP/1.1 200 OK\r\n\r\n#ECHOTEST;192.0.2.1;Echo;\n#QZB;192.0.2.5;Hi;\n"
                                "#QZC;192.0.2.7;Hello;\n#QZD;192.0.2.7;Second call;\n#QZE;2001:db8::1;Six;\n";
        QTest::newRow("listed address") << list << "192.0.2.5" << "QZB";
        QTest::newRow("two calls at one address: the first") << list << "192.0.2.7" << "QZC";
        QTest::newRow("IPv4-mapped sender") << list << "::ffff:192.0.2.5" << "QZB";
        QTest::newRow("IPv6 in another spelling") << list << "2001:DB8:0:0::1" << "QZE";
        QTest::newRow("not listed") << list << "192.0.2.9" << "";
        // The echo station's own row never counts as a registered sender, even though its address
        // is listed.
        QTest::newRow("the echo station's own row") << list << "192.0.2.1" << "";
        QTest::newRow("no stations") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << "192.0.2.5" << "";
        // An address field holding a host name matches no sender: nothing is resolved.
        QTest::newRow("an address field that is no address")
            << QByteArray("#QZB;host.example;Hi;\n") << "192.0.2.5" << "";
    }
    void registeredCallsign()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, sender);
        QFETCH(QString, call);
        int count = 0;
        const TStationList list = ListFrom(reply, &count);
        // The count from the reply is passed along, so only rows of the current list are searched.
        QCOMPARE(echo::RegisteredCallsign(list, count, QHostAddress(sender)), call);
    }

    // A shorter list leaves the rows of a longer one behind it: a station
    // that has left the list is not registered, even though its row's texts
    // are still kept.
    void rowsBeyondTheListDoNotCount()
    {
        TStationList list;
        // Three stations first, then a reply with one: the list keeps its rows and the count tells
        // how many are live.
        ApplyDirectoryReply(list, "#QZB;192.0.2.5;a;\n#QZC;192.0.2.6;b;\n#QZD;192.0.2.7;c;\n", false, 1);
        const int count = ApplyDirectoryReply(list, "#QZB;192.0.2.5;a;\n", false, 1).StationCount;
        // Column 0 of row 3 still holds QZD after the shorter reply, which is why the count must
        // bound the search.
        QCOMPARE(list.Cell(0, 3), QStringLiteral("QZD"));
        QCOMPARE(echo::RegisteredCallsign(list, count, QHostAddress(QStringLiteral("192.0.2.7"))), QString());
        QCOMPARE(echo::RegisteredCallsign(list, count, QHostAddress(QStringLiteral("192.0.2.5"))), QStringLiteral("QZB"));
    }

    // The caption names the sender, the moment in UTC whatever zone it was
    // taken in, and what came.
    void captionText()
    {
        echo::TCaptionFacts facts;
        facts.Call = QStringLiteral("K1ABC/P");
        // 08:30:05 at an offset of 3600 s is 07:30:05 UTC, the time the caption must show.
        facts.Utc = QDateTime(QDate(2026, 12, 13), QTime(8, 30, 5), Qt::OffsetFromUTC, 3600);
        facts.Received = QSize(512, 384);
        facts.Bytes = 24517;
        const QString text = echo::CaptionText(facts);
        QVERIFY2(text.contains(QStringLiteral("K1ABC/P")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("2026-12-13 07:30:05 UTC")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("512 x 384")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("24517 bytes")), qPrintable(text));
    }

    // The answer is the picture at the size and in the format of the port it
    // came to: the caption's band changed, the rest as the codecs keep it.
    void answer_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("large") << true << QSize(512, 384);
        QTest::newRow("small") << false << QSize(320, 256);
        // Pictures of sizes other than the port's are expected back at the port's wire size, while
        // Received keeps the size that came.
        QTest::newRow("small port, picture of another size") << false << QSize(200, 100);
        QTest::newRow("large port, picture of another size") << true << QSize(256, 256);
    }
    void answer()
    {
        QFETCH(bool, large);
        QFETCH(QSize, sent);
        const QImage picture = Smooth(sent.width(), sent.height());
        const QByteArray bytes = large ? exchange::EncodeJ2K(picture) : exchange::EncodeJpeg(picture);
        echo::TCaptionFacts facts;
        facts.Call = QStringLiteral("QZB");
        facts.Utc = QDateTime::currentDateTimeUtc();
        const echo::TAnswer answer =
            echo::MakeAnswer(large ? exchange::PictureKind::Large : exchange::PictureKind::Small, bytes, facts);
        QVERIFY2(answer.Error.isEmpty(), qPrintable(answer.Error));
        QCOMPARE(answer.Received, sent);

        // The port chosen decides which format the answer must decode as, and its wire size.
        const quint16 port = large ? exchange::kLargePort : exchange::kSmallPort;
        const QSize wire = large ? QSize(512, 384) : QSize(320, 256);
        const exchange::Decoded back = exchange::DecodeForPort(port, answer.Bytes);
        QVERIFY2(back, qPrintable(back.Error));
        QCOMPARE(back.Picture->size(), wire);
        // Only the large answer is held to the rate budget for 512 x 384.
        if (large)
            QVERIFY(answer.Bytes.size() <= exchange::RateBudget(512, 384));

        // The reference is the sent bytes decoded and stretched to wire size, so the first
        // encoding's loss is in both pictures and only the answer's changes are measured.
        const QImage expected = exchange::StretchNearest(*exchange::DecodeForPort(port, bytes).Picture,
                                                         wire.width(), wire.height());
        const QRect band = echo::CaptionBand(wire);
        // The band must span the full width and end on the last row.
        QVERIFY(band.height() > 0 && band.bottom() == wire.height() - 1 && band.width() == wire.width());
        const double inBand = MeanDiff(*back.Picture, expected, band, true);
        const double elsewhere = MeanDiff(*back.Picture, expected, band, false);
        // Above 40 per sample inside the band shows the caption was drawn; below 6 elsewhere shows
        // the rest survived re-encoding.
        QVERIFY2(inBand > 40, qPrintable(QString::number(inBand)));
        QVERIFY2(elsewhere < 6, qPrintable(QString::number(elsewhere)));
    }

    // Whatever a stranger sends, the answer is a reason, never a crash or
    // a picture made of nothing.
    void noAnswerToWhatDoesNotDecode_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = exchange::EncodeJpeg(Smooth(320, 256));
        const QByteArray j2k = exchange::EncodeJ2K(Smooth(512, 384));
        QTest::newRow("nothing, small") << false << QByteArray();
        QTest::newRow("nothing, large") << true << QByteArray();
        // Repeated filler bytes that are not a picture in either format.
        QTest::newRow("noise") << true << QByteArray(5000, '\x5a');
        QTest::newRow("JPEG cut in half") << false << jpeg.left(jpeg.size() / 2);
        QTest::newRow("code stream cut in half") << true << j2k.left(j2k.size() / 2);
        // A well-formed picture on the wrong port must be refused as well as a broken one.
        QTest::newRow("JPEG on the large port") << true << jpeg;
        QTest::newRow("code stream on the small port") << false << j2k;
    }
    void noAnswerToWhatDoesNotDecode()
    {
        QFETCH(bool, large);
        QFETCH(QByteArray, bytes);
        echo::TCaptionFacts facts;
        facts.Call = QStringLiteral("QZB");
        const echo::TAnswer answer =
            echo::MakeAnswer(large ? exchange::PictureKind::Large : exchange::PictureKind::Small, bytes, facts);
        // A refusal carries no bytes at all and always a reason, so the caller can log why and
        // send nothing.
        QVERIFY(answer.Bytes.isEmpty());
        QVERIFY(!answer.Error.isEmpty());
    }
};

QTEST_MAIN(TestEchoRules)
#include "test_echorules.moc"
