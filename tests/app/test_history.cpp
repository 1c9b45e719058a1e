// The history core and the numbering of automatic saves, on real folders:
// pictures kept byte for byte, readable names, the bound, the index that
// follows the folder, and records that come from a folder anyone can write.
#include "base/errors.h"
#include "history/gallerymodel.h"
#include "history/history.h"
#include "history/historyindex.h"
#include "pictures/pictureio.h"
#include "adifreader.h"
#include "pictures/savenumbers.h"
#include "smalldisk.h"
#include "exchange/transfercodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>

namespace {

QImage Solid(const QColor &c, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Missing parent folders are created first, so a record can be written into a day folder that does
// not exist yet.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// By default an entry is received on the large port. Callers override the port and direction for
// sent or small pictures.
THistoryEntry Details(const QString &call, const QDateTime &time, quint16 port = exchange::kLargePort,
                      THistoryDirection dir = THistoryDirection::Received)
{
    THistoryEntry e;
    e.Direction = dir;
    e.Time = time;
    e.Callsign = call;
    e.Address = QStringLiteral("127.0.0.5");
    e.Port = port;
    return e;
}

// The given number of seconds after a fixed UTC instant, so entries order by that number. The
// flood test reaches 20,999 seconds, about 5 hours 50 minutes, still within the same day.
QDateTime At(int second)
{
    return QDateTime(QDate(2026, 12, 11), QTime(16, 0).addSecs(second), Qt::UTC);
}

// Every file under a folder, relative, with its bytes.
QMap<QString, QByteArray> Tree(const QString &root)
{
    // Relative path keys make two snapshots of one folder comparable as maps; subfolders such as
    // the day folders are included.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = ReadAll(path);
    }
    return files;
}

// A folder of n entries written through the core, one a second.
QList<THistoryEntry> Fill(const QString &root, int n)
{
    // Each picture is a fixed 4-byte header followed by 100 + i bytes of value i, so every entry
    // differs in both size and content.
    QList<THistoryEntry> entries;
    for (int i = 0; i < n; ++i) {
        THistoryEntry e = Details(QStringLiteral("K%1").arg(i), At(i));
        const QByteArray bytes = QByteArray("\xFF\x4F\xFF\x51", 4) + QByteArray(100 + i, char(i));
        // The entry is appended after WriteEntry, so the list carries whatever the write filled
        // in, such as the Id that the later tests build paths from.
        if (!HistoryFiles::WriteEntry(root, e, bytes))
            qFatal("cannot write a history entry");
        entries << e;
    }
    return entries;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void keepsBytesExactlyInReadableNames_data();
    void keepsBytesExactlyInReadableNames();
    void boundDropsOldest_data();
    void boundDropsOldest();
    void indexRebuiltWhenItDisagrees_data();
    void indexRebuiltWhenItDisagrees();
    void hostileRecordsAreRefused_data();
    void hostileRecordsAreRefused();
    void noSaveFolderNoHistory();
    void thumbnailsThroughTransferDecoders();
    void galleryMakesAskedRowsThenTheNext();
    void saveNumbers_data();
    void saveNumbers();
    void newFileNeverReplacesOne();
    void numberedSaveGoesPastTakenNames_data();
    void numberedSaveGoesPastTakenNames();
    void fairBound_data();
    void fairBound();
    void floodLeavesOtherSendersPictures();
    void fullDiskLeavesNoBrokenFile_data();
    void fullDiskLeavesNoBrokenFile();
    void historyOnFullDiskListsOnlyWhatItHolds();
    void networkTextShownPlainOnOneLine_data();
    void networkTextShownPlainOnOneLine();
    void contactLogFollowsEveryPicture();
    void sqliteIndexFollowsTheFolders_data();
    void sqliteIndexFollowsTheFolders();
    void indexAnswersCallsignAndDays_data();
    void indexAnswersCallsignAndDays();
    void exportWritesARangeOfDays();
};

void TestHistory::keepsBytesExactlyInReadableNames_data()
{
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    // Trailing bytes and a stream header stay: what arrived is what is kept.
    const QByteArray jpeg = exchange::EncodeJpeg(Solid(Qt::red, 320, 256));
    const QByteArray j2k = exchange::EncodeJ2K(Solid(Qt::blue, 512, 384));
    QTest::newRow("JPEG on 27222") << quint16(27222) << QByteArray("JFIF\0\0\0\0\0\0\0\0", 12) + jpeg + "tail"
                                   << "jpg";
    QTest::newRow("code stream on 27223") << quint16(27223) << j2k + "tail" << "j2k";
    QTest::newRow("JP2 file on 27223") << quint16(27223) << QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12) + j2k
                                       << "jp2";
}

void TestHistory::keepsBytesExactlyInReadableNames()
{
    QFETCH(quint16, port);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    QTemporaryDir save;
    // Late in the evening somewhere west of Greenwich: the day is UTC's.
    const QDateTime local(QDate(2026, 12, 11), QTime(23, 30, 5, 42), QTimeZone(-5 * 3600));
    {
        // The history is destroyed at the end of the block, so the reading below comes from disk
        // alone.
        THistory history;
        history.Open(save.path());
        QSignalSpy added(&history, &THistory::Added);
        // In the Id, each of the slash, colon, star, backslash, two dots and question mark becomes
        // '-', while letters and digits stay. Example: 14 characters become "DL-K1-AB-C----". The
        // record keeps the callsign exactly as given.
        THistoryEntry d = Details(QStringLiteral("DL/K1:AB*C\\..?"), local, port);
        d.Address = QStringLiteral("::ffff:10.1.2.3");
        d.AutoAnswered = true;
        history.Record(d, bytes);
        history.WaitForIdle();
        QCOMPARE(added.size(), 1);
    }
    // A new run reads it back from the folder.
    THistory again;
    again.Open(save.path());
    again.WaitForIdle();
    QCOMPARE(again.Entries().size(), 1);
    const THistoryEntry e = again.Entries().first();
    // The Id is the UTC day folder, then HHMMSS-mmm, then RX for received, then the cleaned
    // callsign.
    QCOMPARE(e.Id, QString("2026-12-12/043005-042_RX_DL-K1-AB-C----"));
    QCOMPARE(e.Extension, extension);
    QCOMPARE(ReadAll(again.PicturePath(e)), bytes);
    QCOMPARE(e.Size, bytes.size());
    QCOMPARE(e.Callsign, QString("DL/K1:AB*C\\..?"));
    QCOMPARE(e.Address, QString("::ffff:10.1.2.3"));
    QCOMPARE(e.Port, port);
    QVERIFY(e.AutoAnswered);
    QCOMPARE(e.Time, local.toUTC());
    QCOMPARE(e.Direction, THistoryDirection::Received);
    // Every part of every path uses only letters, digits, underscore, dot and hyphen.
    const QRegularExpression portable("^[A-Za-z0-9_.-]+$");
    for (const QString &file : Tree(save.path()).keys())
        for (const QString &part : file.split(u'/'))
            QVERIFY2(portable.match(part).hasMatch(), qPrintable(file));
}

void TestHistory::boundDropsOldest_data()
{
    QTest::addColumn<int>("maxPictures");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QStringList>("kept");
    // Pictures of 1,000 bytes each, A oldest.
    QTest::newRow("by count") << 3 << (qint64(1) << 30) << QStringList{"C", "D", "E"};
    QTest::newRow("by size") << 100 << qint64(2500) << QStringList{"D", "E"};
    QTest::newRow("both within") << 5 << qint64(5000) << QStringList{"A", "B", "C", "D", "E"};
}

void TestHistory::boundDropsOldest()
{
    QFETCH(int, maxPictures);
    QFETCH(qint64, maxBytes);
    QFETCH(QStringList, kept);
    QTemporaryDir save;
    THistory history({maxPictures, maxBytes});
    history.Open(save.path());
    // Recorded out of order: the oldest by time goes, not the first written.
    const QList<std::pair<QString, int>> order{{"B", 1}, {"A", 0}, {"C", 2}, {"D", 3}, {"E", 4}};
    for (const auto &[call, second] : order)
        history.Record(Details(call, At(second)), QByteArray(1000, 'x'));
    history.WaitForIdle();
    QStringList calls;
    for (const THistoryEntry &e : history.Entries())
        calls << e.Callsign;
    QCOMPARE(calls, kept);
    // The folder agrees: only the kept pictures and records, and the index.
    const QStringList ids = HistoryFiles::ListIds(history.Root());
    QCOMPARE(ids.size(), kept.size());
    // Two files per kept entry, a picture and a record, plus the two index files.
    QCOMPARE(Tree(history.Root()).size(), 2 * kept.size() + 2); // and the two indexes
    bool rebuilt = true;
    // The rebuilt flag starts true and must come back false, showing the stored index already
    // agreed with the folder.
    QCOMPARE(HistoryFiles::Load(history.Root(), &rebuilt), history.Entries());
    QVERIFY(!rebuilt);
}

void TestHistory::indexRebuiltWhenItDisagrees_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rebuilt");
    QTest::addColumn<int>("count");
    QTest::newRow("untouched") << "none" << false << 4;
    QTest::newRow("picture deleted by hand") << "delete picture" << true << 3;
    QTest::newRow("record deleted by hand") << "delete record" << true << 3;
    QTest::newRow("picture copied in by hand") << "copy in" << true << 5;
    QTest::newRow("index missing") << "delete index" << true << 4;
    QTest::newRow("index garbage") << "garbage index" << true << 4;
    QTest::newRow("index names one twice") << "duplicate in index" << true << 4;
    QTest::newRow("index gives a size with half a byte") << "fractional size" << true << 4;
}

void TestHistory::indexRebuiltWhenItDisagrees()
{
    QFETCH(QString, change);
    QFETCH(bool, rebuilt);
    QFETCH(int, count);
    // Four entries and an index that agrees with them. Each row then makes one kind of change
    // behind the index's back.
    QTemporaryDir save;
    const QString root = save.filePath("History");
    QList<THistoryEntry> entries = Fill(root, 4);
    QVERIFY(HistoryFiles::WriteIndex(root, entries));
    const QString index = root + "/index.json";
    const THistoryEntry &second = entries[1];
    if (change == "delete picture") {
        QVERIFY(QFile::remove(HistoryFiles::PicturePath(root, second)));
    } else if (change == "delete record") {
        QVERIFY(QFile::remove(HistoryFiles::RecordPath(root, second)));
    } else if (change == "copy in") {
        THistoryEntry copy = second;
        // The copy sits in the same day folder under a new time and callsign. Both picture and
        // record are copied, so the folder holds a complete fifth entry.
        copy.Id = second.Id.section('/', 0, 0) + "/235959-999_RX_K9";
        QVERIFY(QFile::copy(HistoryFiles::PicturePath(root, second), HistoryFiles::PicturePath(root, copy)));
        QVERIFY(QFile::copy(HistoryFiles::RecordPath(root, second), HistoryFiles::RecordPath(root, copy)));
    } else if (change == "delete index") {
        QVERIFY(QFile::remove(index));
    } else if (change == "garbage index") {
        WriteAll(index, QByteArray(5000, '{'));
    } else if (change == "fractional size") {
        QString text = QString::fromUtf8(ReadAll(index));
        // Turns the first "size":N into N.5. The index must be rejected as disagreeing, not read
        // with the size rounded.
        const QRegularExpressionMatch size = QRegularExpression("\"size\":\\d+").match(text);
        QVERIFY(size.hasMatch());
        WriteAll(index, text.replace(size.capturedStart(), size.capturedLength(), size.captured(0) + ".5").toUtf8());
    } else if (change == "duplicate in index") {
        QList<THistoryEntry> twice = entries;
        // Entry 2 is replaced by entry 1, so the index still lists four items but names one twice
        // and leaves one out.
        twice[2] = twice[1];
        QVERIFY(HistoryFiles::WriteIndex(root, twice));
    }
    // Starts opposite to the expected value, so the check passes only if Load sets the flag
    // itself.
    bool wasRebuilt = !rebuilt;
    const QList<THistoryEntry> loaded = HistoryFiles::Load(root, &wasRebuilt);
    QCOMPARE(wasRebuilt, rebuilt);
    QCOMPARE(loaded.size(), count);
    // Whatever the index said, the result is what the folder holds.
    QCOMPARE(loaded, HistoryFiles::Scan(root));
    // ...and the rebuilt index is trusted next time.
    QCOMPARE(HistoryFiles::ReadIndex(root).value_or(QList<THistoryEntry>{}), loaded);
    // A second load takes the rebuilt index as it is, with no further rebuild.
    QVERIFY(HistoryFiles::Load(root, &wasRebuilt) == loaded && !wasRebuilt);
}

void TestHistory::hostileRecordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<qint64>("pictureSize");
    QTest::addColumn<QString>("callsign"); // empty: refused
    // The picture field points outside the folder. The good row expects the picture path to come
    // from the id, next to the record, never from this field.
    const QByteArray good = R"({"direction":"received","time":"2026-12-11T16:00:00.000Z","callsign":"N0KIM",)"
                            R"("address":"127.0.0.9","port":27223,"picture":"../../../etc/passwd"})";
    QTest::newRow("good (the picture field is never followed)") << good << qint64(500) << "N0KIM";
    // A 3,000-character callsign is kept, cut to its first 32 characters, rather than refusing the
    // record.
    QTest::newRow("callsign cut to 32") << QByteArray(good).replace("N0KIM", QByteArray(3000, 'Q')) << qint64(500)
                                        << QString(32, 'Q');
    // The same good record padded past 4 KiB is refused outright.
    QTest::newRow("larger than 4 KiB") << good + QByteArray(5000, ' ') << qint64(500) << "";
    QTest::newRow("not JSON") << QByteArray("\x00\xFF garbage", 10) << qint64(500) << "";
    QTest::newRow("an array") << QByteArray("[1,2,3]") << qint64(500) << "";
    // 3,000 opening brackets nest far deeper than any record needs, and must be refused.
    QTest::newRow("deeply nested") << QByteArray(3000, '[') << qint64(500) << "";
    QTest::newRow("unknown direction") << QByteArray(good).replace("received", "sideways") << qint64(500) << "";
    // Month 13, day 45 and hour 99 make the time invalid.
    QTest::newRow("bad time") << QByteArray(good).replace("2026-12-11T16", "2026-13-45T99") << qint64(500) << "";
    // A port other than the two picture ports is refused.
    QTest::newRow("other port") << QByteArray(good).replace("27223", "80") << qint64(500) << "";
    QTest::newRow("callsign a number") << QByteArray(good).replace("\"N0KIM\"", "12") << qint64(500) << "";
    // A picture size of 0 means no picture file is written, so the record has nothing to describe.
    QTest::newRow("picture missing") << good << qint64(0) << "";
    // One byte over 8 MiB; exactly 8 MiB is not tested here.
    QTest::newRow("picture over 8 MiB") << good << qint64(8 * 1024 * 1024 + 1) << "";
}

void TestHistory::hostileRecordsAreRefused()
{
    QFETCH(QByteArray, record);
    QFETCH(qint64, pictureSize);
    QFETCH(QString, callsign);
    QTemporaryDir save;
    const QString root = save.filePath("History");
    const QString id = "2026-12-11/160000-000_RX_N0KIM";
    // The record is written at id.json, and the picture beside it is made by resize, so only its
    // size matters, not its contents.
    WriteAll(root + "/" + id + ".json", record);
    if (pictureSize > 0) {
        QFile f(root + "/" + id + ".j2k");
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(pictureSize));
    }
    // ReadRecord on one id and Load on the whole folder must agree on whether the record counts.
    const std::optional<THistoryEntry> e = HistoryFiles::ReadRecord(root, id);
    QCOMPARE(e.has_value(), !callsign.isEmpty());
    const QList<THistoryEntry> loaded = HistoryFiles::Load(root);
    QCOMPARE(loaded.size(), callsign.isEmpty() ? 0 : 1);
    if (e) {
        QCOMPARE(e->Callsign, callsign);
        QCOMPARE(HistoryFiles::PicturePath(root, *e), root + "/" + id + ".j2k");
        QCOMPARE(e->Size, pictureSize);
    }
    // Names of other forms are never taken for ours.
    QVERIFY(!HistoryFiles::ReadRecord(root, "../x/160000-000_RX_N0KIM"));
    QVERIFY(!HistoryFiles::ReadRecord(root, "2026-12-11/../../etc"));
}

// A save path that does not exist (one half typed in the settings) gets no
// folders made for it; the failure is told.
void TestHistory::noSaveFolderNoHistory()
{
    // The save path's last folder does not exist. Recording must fail once, keep nothing, and
    // create no folders.
    QTemporaryDir dir;
    THistory history;
    history.Open(dir.filePath("RXP"));
    QSignalSpy failed(&history, &THistory::Failed);
    history.Record(Details("N0KIM", At(0)), QByteArray(100, 'x'));
    history.WaitForIdle();
    QCOMPARE(failed.size(), 1);
    QVERIFY(history.Entries().isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("RXP")));
}

void TestHistory::thumbnailsThroughTransferDecoders()
{
    QTemporaryDir save;
    const QString root = save.filePath("History");
    // Three entries: a large J2K picture, a small JPEG, and a JPEG stored under the large port's
    // name.
    THistoryEntry large = Details("L", At(0)), small = Details("S", At(1), exchange::kSmallPort), bad = Details("B", At(2));
    // Left half red, right half blue: a thumbnail from the lower levels must
    // show the whole picture, not a corner of it.
    QImage halves = Solid(Qt::red, 512, 384);
    // The right half is painted blue, giving the two halves the thumbnail must both show.
    QPainter(&halves).fillRect(256, 0, 256, 384, Qt::blue);
    const QByteArray stream = exchange::EncodeJ2K(halves);
    QVERIFY(HistoryFiles::WriteEntry(root, large, stream));
    QVERIFY(HistoryFiles::WriteEntry(root, small, exchange::EncodeJpeg(Solid(Qt::green, 320, 256))));
    // A JPEG under a code stream's name decodes with the port's decoder: not at all.
    QVERIFY(HistoryFiles::WriteEntry(root, bad, exchange::EncodeJpeg(Solid(Qt::green, 320, 256))));
    const QImage l = TGalleryModel::MakeThumbnail(HistoryFiles::PicturePath(root, large), large.Extension);
    const QImage s = TGalleryModel::MakeThumbnail(HistoryFiles::PicturePath(root, small), small.Extension);
    // 512×384 scaled to 96 high is 128×96. 320×256 scaled to 96 high is 320 × 96 / 256 = 120 wide.
    QCOMPARE(l.size(), QSize(128, 96));
    QCOMPARE(s.size(), QSize(120, 96));
    // x = 20 lies in the red left half and x = 108 in the blue right half of the 128-wide
    // thumbnail.
    QVERIFY(qAbs(l.pixelColor(20, 48).red() - 255) < 12);
    QVERIFY(qAbs(l.pixelColor(108, 48).blue() - 255) < 12);
    // Asked for more levels than the stream has, the decoder stops at its
    // lowest one (six levels: 512 / 2^5).
    const exchange::Decoded lowest = exchange::DecodeJ2K(stream, 9);
    QVERIFY(lowest);
    // 384 / 32 gives the height of 12, matching the width of 512 / 32 = 16.
    QCOMPARE(lowest.Picture->size(), QSize(16, 12));
    QVERIFY(qAbs(s.pixelColor(60, 40).green() - 255) < 12);
    // Decoding the JPEG bytes with the J2K decoder fails, so its thumbnail is null.
    QVERIFY(TGalleryModel::MakeThumbnail(HistoryFiles::PicturePath(root, bad), bad.Extension).isNull());
}

// The gallery asks for the rows on screen; while nothing else is wanted it
// goes on with the rows after them. A picture that does not
// decode shows the broken placeholder, not the waiting one.
void TestHistory::galleryMakesAskedRowsThenTheNext()
{
    QTemporaryDir save;
    THistory history;
    history.Open(save.path());
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    // Five JPEGs on the small port at seconds 0 to 4, each a different colour.
    for (int i = 0; i < 5; ++i)
        history.Record(Details(QStringLiteral("K%1").arg(i), At(i), exchange::kSmallPort),
                       exchange::EncodeJpeg(Solid(colours[i], 320, 256)));
    // The newest: a JPEG under a code stream's name.
    history.Record(Details("BAD", At(9)), exchange::EncodeJpeg(Solid(Qt::green, 320, 256)));
    history.WaitForIdle();
    QCOMPARE(history.Entries().size(), 6);

    TGalleryModel model(&history);
    QSignalSpy ready(&model, &TGalleryModel::ThumbnailReady);
    // Asking for row 0's picture returns the waiting placeholder at once and starts making that
    // row's thumbnail.
    const QImage waiting = model.index(0).data(Qt::DecorationRole).value<QImage>();
    QCOMPARE(waiting.size(), TGalleryModel::kThumbnailSize);
    // ThumbnailsMade counts the failed row too, so 6 here includes the broken one.
    QTRY_VERIFY_WITH_TIMEOUT(model.ThumbnailsMade() == 6 && !model.Busy(), 20000);
    // The row asked for first; the others (made side by side where the
    // pool has several threads) without being asked for.
    QList<int> rows;
    for (const QList<QVariant> &r : ready)
        rows << r[0].toInt();
    // The first signal is for row 0, the one asked for; the others may finish in any order, so
    // they are sorted.
    QCOMPARE(rows.value(0, -1), 0);
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (QList<int>{0, 1, 2, 3, 4, 5}));
    // Row 0 is the newest, the undecodable one. It has no thumbnail, and its broken placeholder
    // must differ from the waiting one.
    QVERIFY(!model.HasThumbnail(0));
    const QImage broken = model.index(0).data(Qt::DecorationRole).value<QImage>();
    QCOMPARE(broken.size(), TGalleryModel::kThumbnailSize);
    QVERIFY(broken != waiting);
    for (int row = 1; row < 6; ++row) {
        QVERIFY(model.HasThumbnail(row));
        const QImage t = model.index(row).data(Qt::DecorationRole).value<QImage>();
        QCOMPARE(t.size(), QSize(120, 96));
        // Newest first, so row r shows colours[5 - r]. Example: row 1 is the entry at second 4,
        // which is cyan.
        const QColor c = t.pixelColor(60, 48), want = colours[5 - row];
        QVERIFY2(qAbs(c.red() - want.red()) < 12 && qAbs(c.green() - want.green()) < 12 &&
                     qAbs(c.blue() - want.blue()) < 12,
                 qPrintable(c.name()));
    }
}

void TestHistory::saveNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("callsign") << "N0KIM_3.JPG" << 3;
    QTest::newRow("Image") << "Image_12.JPG" << 12;
    QTest::newRow("Unknown") << "Unknown_1.JPG" << 1;
    QTest::newRow("underscore in the callsign") << "DL_K1ABC_40.JPG" << 40;
    QTest::newRow("lower-case extension") << "N0KIM_5.jpg" << 5;
    QTest::newRow("receive page name") << "Page 3-3.JPG" << 0;
    QTest::newRow("no number") << "N0KIM_.JPG" << 0;
    QTest::newRow("no name") << "_7.JPG" << 0;
    QTest::newRow("other extension") << "N0KIM_3.PNG" << 0;
    QTest::newRow("letters in the number") << "N0KIM_3a.JPG" << 0;
    // 2147483647 is refused because no number could follow it. 2147483646 is the largest accepted.
    QTest::newRow("too large for the counter") << "N0KIM_2147483647.JPG" << 0;
    QTest::newRow("largest that can go on") << "N0KIM_2147483646.JPG" << 2147483646;
    // Only ASCII digits count as a number; other Unicode digits are refused.
    QTest::newRow("Arabic-Indic digits") << QString("N0KIM_\u0663.JPG") << 0;
}

void TestHistory::saveNumbers()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    // SaveNumberOf parses one name. HighestSaveNumber scans a folder that also holds Image_2, so
    // it returns max(2, number).
    QCOMPARE(SaveNumberOf(name), number);
    QTemporaryDir dir;
    WriteAll(dir.filePath("Image_2.JPG"), "x");
    WriteAll(dir.filePath(name), "x");
    QCOMPARE(HighestSaveNumber(dir.path()), std::max(2, number));
}

// What the automatic save does on its worker: the counter's name, or past
// a name taken to after the folder's highest; a failure names the file.
void TestHistory::numberedSaveGoesPastTakenNames_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("created"); // empty: the save fails
    QTest::addColumn<int>("next");
    // Free: the counter's name is used and the counter moves one on.
    QTest::newRow("free") << QStringList{} << 1 << "N0KIM_1.JPG" << 2;
    // Numbers are shared across callsigns, but a number taken only under another callsign leaves
    // this one's name free: N0KIM_4 is created.
    QTest::newRow("another sender's numbers") << QStringList{"W1AW_4.JPG"} << 4 << "N0KIM_4.JPG" << 5;
    // N0KIM_3 is taken, so the save goes past the folder's highest number, 9 from Image_9, to 10,
    // and the counter moves to 11.
    QTest::newRow("taken: after the highest") << QStringList{"N0KIM_3.JPG", "Image_9.JPG"} << 3 << "N0KIM_10.JPG" << 11;
    // The last usable number is taken and nothing can follow it, so the save fails and the counter
    // stays put.
    QTest::newRow("the last number taken") << QStringList{"N0KIM_2147483646.JPG"} << 2147483646 << "" << 2147483646;
    // "-" marks the row whose folder is missing; nothing is planted and the save fails.
    QTest::newRow("no folder") << QStringList{"-"} << 6 << "" << 6;
}

void TestHistory::numberedSaveGoesPastTakenNames()
{
    QFETCH(QStringList, present);
    QFETCH(int, counter);
    QFETCH(QString, created);
    QFETCH(int, next);
    QTemporaryDir dir;
    const bool noFolder = present == QStringList{"-"};
    const QString folder = noFolder ? dir.filePath("missing") : dir.path();
    for (const QString &name : present)
        if (!noFolder)
            WriteAll(dir.filePath(name), "taken");
    QImage page(512, 384, QImage::Format_RGB888);
    page.fill(Qt::red);
    // The page is saved at the automatic-save quality under the given callsign and counter.
    const TNumberedSave save = SaveNumbered(page, kAutomaticSaveQuality, folder, "N0KIM", counter);
    QCOMPARE(save.Saved, !created.isEmpty());
    QCOMPARE(save.Counter, next);
    if (save.Saved) {
        QCOMPARE(save.Name, QDir(folder).filePath(created));
        // A saved file must load as a picture of the page's size, and every planted file must
        // still hold its original text.
        QCOMPARE(QImage(save.Name).size(), page.size());
        for (const QString &name : present)
            QCOMPARE(ReadAll(dir.filePath(name)), QByteArray("taken"));
    } else {
        QVERIFY(!save.Reason.isEmpty());
        // On failure, Name still gives the file that was tried, so the reason can mention it.
        QVERIFY2(save.Name.startsWith(folder + "/N0KIM_"), qPrintable(save.Name));
    }
}

void TestHistory::newFileNeverReplacesOne()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("Image_1.JPG");
    // A second create on the same name reports Exists and leaves the first content in place.
    QCOMPARE(CreateNewFile(name, "first"), TNewFileResult::Created);
    QCOMPARE(CreateNewFile(name, "second"), TNewFileResult::Exists);
    QCOMPARE(ReadAll(name), QByteArray("first"));
    // Readable as any file the user saves, not only by its owner.
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The new file gets the same permissions as one opened through QFile, not narrower owner-only
    // ones.
    QCOMPARE(QFileInfo(name).permissions(), QFileInfo(plain.fileName()).permissions());
    QVERIFY(plain.remove());
    // A missing parent folder gives Failed, not a created folder.
    QCOMPARE(CreateNewFile(dir.filePath("missing/Image_2.JPG"), "x"), TNewFileResult::Failed);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Image_1.JPG"});
    // A missing folder reads as having no numbers, so the highest is 0.
    QCOMPARE(HighestSaveNumber(dir.filePath("missing")), 0);
}

// Entries written as "who@second:bytes": who is an address letter (a to
// e, one address each, see kAddresses) or "me" for a picture the operator
// sent; the id is "who@second". Expected: the ids that go, in that order.
namespace {
const QMap<QString, QString> kAddresses{
    {"a", "10.0.0.1"},
    {"b", "10.0.0.2"},
    {"c", "::ffff:10.0.0.1"},      // the same station as a, by its mapped form
    {"d", "2001:db8:0:1::a"},      // d and e: one /64, so one sender
    {"e", "2001:db8:0:1::b"},
    {"f", "2001:db8:0:2::1"},      // another /64
    {"z", "not an address"},
};

QList<THistoryEntry> Entries(const QStringList &rows)
{
    QList<THistoryEntry> list;
    for (const QString &row : rows) {
        const QString who = row.section(u'@', 0, 0);
        const int second = row.section(u'@', 1).section(u':', 0, 0).toInt();
        THistoryEntry e = Details(who, At(second), exchange::kLargePort,
                                  who == "me" ? THistoryDirection::Sent : THistoryDirection::Received);
        // Sent pictures all share one address; an unlisted letter gets an empty address from
        // value().
        e.Address = who == "me" ? QStringLiteral("10.9.9.9") : kAddresses.value(who);
        // The Id is the text before the colon, so expected lists can name entries by it.
        e.Id = row.section(u':', 0, 0);
        // Size defaults to 100 bytes when no size follows a colon.
        e.Size = row.contains(u':') ? row.section(u':', 1).toLongLong() : 100;
        list << e;
    }
    // Sorted oldest first by HistoryFiles::Older, so the order of rows in the test data does not
    // matter.
    std::sort(list.begin(), list.end(), HistoryFiles::Older);
    return list;
}
} // namespace

void TestHistory::fairBound_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("maxPictures");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QStringList>("gone");
    const qint64 big = qint64(1) << 30;
    // Five pictures, bound three, so two go. b holds 3, so its oldest, b@1, goes first. Then a and
    // b hold 2 each, and a's oldest (0) is older than b's (2), so a@0 goes.
    QTest::newRow("the sender holding the most goes, oldest first")
        << QStringList{"a@0", "b@1", "b@2", "b@3", "a@4"} << 3 << big << QStringList{"b@1", "a@0"};
    QTest::newRow("equal holdings: the older oldest picture goes")
        << QStringList{"b@0", "a@1", "b@2", "a@3"} << 3 << big << QStringList{"b@0"};
    QTest::newRow("equal holdings and times: the address that sorts first")
        << QStringList{"b@0", "a@0", "b@1", "a@1"} << 3 << big << QStringList{"a@0"};
    // Bound two of five. b holds 3, so b@2 goes. With 2 each, a's oldest at 0 beats b's at 3, so
    // a@0 goes. Then b holds more, so b@3 goes.
    QTest::newRow("a holding that becomes the largest goes next")
        << QStringList{"a@0", "a@1", "b@2", "b@3", "b@4"} << 2 << big << QStringList{"b@2", "a@0", "b@3"};
    // Three sent, two received, bound three. The received ones go first even though they are
    // newer. Both hold 1, and a's oldest (3) is older than b's (4).
    QTest::newRow("sent pictures stay while anything received is left")
        << QStringList{"me@0", "me@1", "me@2", "a@3", "b@4"} << 3 << big << QStringList{"a@3", "b@4"};
    // a@3 goes first because it is received. Then only sent pictures remain, and the oldest by
    // time, me@0, goes.
    QTest::newRow("only sent pictures left: the oldest goes")
        << QStringList{"me@2", "me@0", "me@1", "a@3"} << 2 << big << QStringList{"a@3", "me@0"};
    // a and its mapped form c make one sender holding two, against b's one, so that sender's
    // oldest, a@1, goes.
    QTest::newRow("an IPv4 station and its mapped form are one sender")
        << QStringList{"a@1", "c@2", "b@0"} << 2 << big << QStringList{"a@1"};
    QTest::newRow("IPv6 counts by /64")
        << QStringList{"f@0", "d@1", "e@2"} << 2 << big << QStringList{"d@1"};
    QTest::newRow("text that is no address is a sender of its own")
        << QStringList{"z@0", "z@1", "a@2"} << 2 << big << QStringList{"z@0"};
    // 4,500 bytes against a 4,000-byte bound. a holds 3,000 bytes against b's 1,500, so a@0 goes
    // and the total falls to 1,500.
    QTest::newRow("over in size only: the most bytes go first")
        << QStringList{"a@0:3000", "b@1:500", "b@2:500", "b@3:500"} << 100 << qint64(4000) << QStringList{"a@0"};
    // Four pictures against a bound of three. b holds the most pictures, 3, even though a holds
    // more bytes, so b@1 goes.
    QTest::newRow("over in number: the most pictures, whatever their size")
        << QStringList{"a@0:3000", "b@1:500", "b@2:500", "b@3:500"} << 3 << big << QStringList{"b@1"};
    // Three pictures of 100 bytes are exactly 300 bytes, which is within the bound, so nothing
    // goes.
    QTest::newRow("within both bounds nothing goes")
        << QStringList{"a@0", "b@1", "me@2"} << 3 << qint64(300) << QStringList{};
}

void TestHistory::fairBound()
{
    QFETCH(QStringList, entries);
    QFETCH(int, maxPictures);
    QFETCH(qint64, maxBytes);
    QFETCH(QStringList, gone);
    QCOMPARE(HistoryFiles::OverBound(Entries(entries), {maxPictures, maxBytes}), gone);
}

// A stranger sending tiny pictures as fast as it can pushes out its own
// pictures, never the other stations' or the operator's.
void TestHistory::floodLeavesOtherSendersPictures()
{
    // The core at the program's own bound, entry by entry as pictures come.
    {
        // The shares are updated one entry at a time, and TakeOverBound returns the ids to drop
        // after each addition, as the history does while pictures arrive.
        THistoryShares shares;
        const THistoryLimits limits; // 20,000 pictures
        QList<THistoryEntry> others;
        for (int i = 0; i < 500; ++i) {
            THistoryEntry e = Details(QStringLiteral("K%1").arg(i), At(i));
            e.Address = QStringLiteral("10.1.%1.%2").arg(i / 100).arg(i % 100);
            e.Id = QStringLiteral("other%1").arg(i);
            e.Size = 30000;
            others << e;
            shares.Add(e);
        }
        QStringList gone;
        for (int i = 0; i < 20000; ++i) {
            THistoryEntry e = Details(QStringLiteral("FLOOD"), At(1000 + i));
            e.Address = QStringLiteral("192.0.2.66");
            e.Id = QStringLiteral("flood%1").arg(i);
            e.Size = 200;
            shares.Add(e);
            // 500 other pictures plus 20,000 flood pictures exceed the 20,000 bound by 500. The
            // flood's holding is always the largest, so all 500 drops are flood, oldest first.
            gone << shares.TakeOverBound(limits);
        }
        QCOMPARE(shares.Count(), limits.MaxPictures);
        QCOMPARE(gone.size(), 500);
        for (const QString &id : gone)
            QVERIFY2(id.startsWith("flood"), qPrintable(id));
        QCOMPARE(gone.first(), QString("flood0"));
    }
    // The history itself, with small limits, on disk.
    QTemporaryDir save;
    // A bound of 30. Ten pictures from four addresses (three sent) and 200 flood pictures make
    // 210, so 180 go. All of them are flood, leaving its newest 20, seconds 280 to 299.
    THistory history({30, qint64(1) << 30});
    history.Open(save.path());
    QSet<QString> keep;
    for (int i = 0; i < 10; ++i) {
        THistoryEntry e = Details(QStringLiteral("K%1").arg(i), At(i), exchange::kLargePort,
                                  i < 3 ? THistoryDirection::Sent : THistoryDirection::Received);
        e.Address = QStringLiteral("10.0.0.%1").arg(i % 4 + 1);
        history.Record(e, QByteArray(500, char('a' + i)));
        keep << e.Callsign;
    }
    for (int i = 0; i < 200; ++i) {
        THistoryEntry e = Details(QStringLiteral("FLOOD"), At(100 + i));
        e.Address = QStringLiteral("192.0.2.66");
        history.Record(e, QByteArray(10, 'f'));
    }
    history.WaitForIdle();
    QCOMPARE(history.Entries().size(), 30);
    QSet<QString> kept;
    int flood = 0;
    for (const THistoryEntry &e : history.Entries()) {
        if (e.Callsign == "FLOOD")
            ++flood;
        else
            kept << e.Callsign;
    }
    QCOMPARE(kept, keep);
    QCOMPARE(flood, 20);
    // The newest of the flood are the ones left.
    QCOMPARE(history.Entries().last().Time, At(299));
    QCOMPARE(HistoryFiles::Load(history.Root()), history.Entries());
}

// Every writer on a file system with no room: the failure is told, and no
// file is left under the name, neither empty nor cut off (a file that was
// there before stays as it was).
void TestHistory::fullDiskLeavesNoBrokenFile_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("history picture and record") << "entry";
    QTest::newRow("history index") << "index";
    QTest::newRow("automatic save") << "new file";
    QTest::newRow("picture file, new") << "picture file";
    QTest::newRow("picture file, replacing one") << "replace";
}

void TestHistory::fullDiskLeavesNoBrokenFile()
{
    QFETCH(QString, writer);
    // A 512 KiB tmpfs; without permission to mount it, the test is skipped.
    SmallDisk disk(512 * 1024);
    if (!disk.Mounted())
        QSKIP("no tmpfs can be mounted here (needs root)");
    const QString root = disk.Path() + "/History";
    QVERIFY(QDir().mkpath(root + "/2026-12-11"));
    const QString existing = disk.Path() + "/old.jpg";
    WriteAll(existing, "an earlier picture");
    // No room at all: small writes then fail only when the file's buffer
    // is flushed at its close.
    QVERIFY(disk.FillLeaving(0));
    // Snapshot taken after filling, including the earlier picture, so any partial file left behind
    // would show as a difference.
    const QMap<QString, QByteArray> before = Tree(disk.Path());
    const QImage noise = [] {
        QImage img(64, 48, QImage::Format_RGB888); // written in one buffered block
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255));
        return img;
    }();
    QString reason;
    if (writer == "entry") {
        THistoryEntry e = Details("N0KIM", At(0));
        QVERIFY(!HistoryFiles::WriteEntry(root, e, QByteArray(2000, 'p'), &reason));
    } else if (writer == "index") {
        // An index larger than the room left.
        QList<THistoryEntry> many;
        for (int i = 0; i < 400; ++i) {
            THistoryEntry e = Details("N0KIM", At(i));
            // Each Id is distinct, so the 400 entries make an index too large for the room left.
            e.Id = QStringLiteral("2026-12-11/160000-000_RX_N0KIM_%1").arg(i + 2);
            e.Extension = "j2k";
            e.Size = 100;
            many << e;
        }
        QVERIFY(!HistoryFiles::WriteIndex(root, many, &reason));
    } else if (writer == "new file") {
        QCOMPARE(CreateNewFile(disk.Path() + "/Image_1.JPG", QByteArray(2000, 'p'), &reason),
                 TNewFileResult::Failed);
    } else {
        // Both a new file and one replacing the earlier picture must fail, with the old file still
        // intact.
        const QString name = writer == "replace" ? existing : disk.Path() + "/new.png";
        try {
            WritePictureFile(noise, name);
            QFAIL("written on a full disk");
        } catch (const TError &e) {
            // Picture files report failure through TError, not through a reason string, so the
            // reason check below skips them.
            QVERIFY(e.message().startsWith("Cannot create file"));
        }
    }
    // The disk must look exactly as before: no empty, cut-off or temporary file.
    QCOMPARE(Tree(disk.Path()), before);
    // The cause, for the operator.
    if (writer != "picture file" && writer != "replace")
        QVERIFY2(reason.contains("space", Qt::CaseInsensitive), qPrintable(reason));
}

// Pictures go on arriving after the disk is full: the history tells each
// cause, lists exactly what the folder holds, and every file there is whole.
void TestHistory::historyOnFullDiskListsOnlyWhatItHolds()
{
    SmallDisk disk(2 * 1024 * 1024);
    if (!disk.Mounted())
        QSKIP("no tmpfs can be mounted here (needs root)");
    // Leaves 300 KiB, while 60 pictures of about 20 KB need about 1.2 MB, so some must fail
    // partway.
    QVERIFY(disk.FillLeaving(300 * 1024));
    THistory history;
    history.Open(disk.Path());
    QSignalSpy failed(&history, &THistory::Failed);
    QSet<QByteArray> sent;
    for (int i = 0; i < 60; ++i) {
        const QByteArray bytes = QByteArray("\xFF\x4F\xFF\x51", 4) + QByteArray(20000 + i, char(i));
        sent << bytes;
        history.Record(Details(QStringLiteral("K%1").arg(i), At(i)), bytes);
    }
    history.WaitForIdle();
    QVERIFY(failed.size() > 0);
    QVERIFY(history.Entries().size() > 0 && history.Entries().size() < 60);
    // What the history lists equals what a fresh scan of the folder finds.
    QCOMPARE(HistoryFiles::Scan(history.Root()), history.Entries());
    const QMap<QString, QByteArray> files = Tree(history.Root());
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        // A name starting with a dot would be a temporary file left behind by a failed write.
        QVERIFY2(!name.startsWith(u'.'), qPrintable(it.key())); // no temporary file left
        if (name.endsWith(".j2k"))
            QVERIFY2(sent.contains(it.value()), qPrintable(it.key()));
        else if (name == HistoryFiles::IndexName())
            QVERIFY(HistoryFiles::ParseIndex(it.value()));
        else if (name == HistoryIndex::FileName())
            QVERIFY(it.value().isEmpty() || it.value().startsWith(QByteArray("SQLite format 3\0", 16)));
        else
            QVERIFY2(name.endsWith(".json") && HistoryFiles::ParseRecord(it.value()), qPrintable(it.key()));
    }
    QCOMPARE(HistoryFiles::ListIds(history.Root()).size(), history.Entries().size());
}

void TestHistory::networkTextShownPlainOnOneLine_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shownCallsign");
    QTest::newRow("plain") << "N0KIM" << "10.0.0.1" << "N0KIM";
    QTest::newRow("markup") << "<h1>BIG</h1>" << "<b>10.0.0.1</b>" << "<h1>BIG</h1>";
    // CR and LF each become one space, giving two spaces between the parts.
    QTest::newRow("CR LF") << "N0\r\nKIM" << "10.0.0.1\n2" << "N0  KIM";
    // A line separator and a tab each become one space.
    QTest::newRow("line separator and tab") << QString("A\u2028B\tC") << "x" << "A B C";
    // Entity text is shown literally, not as the characters it would encode in HTML.
    QTest::newRow("entity") << "&lt;x&gt;" << "&amp;" << "&lt;x&gt;";
}

void TestHistory::networkTextShownPlainOnOneLine()
{
    QFETCH(QString, callsign);
    QFETCH(QString, address);
    QFETCH(QString, shownCallsign);
    THistoryEntry e = Details(callsign, At(0));
    e.Address = address;
    // Three lines, the callsign on the first and alone.
    const QStringList lines = TGalleryModel::Caption(e).split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], shownCallsign);
    QVERIFY(!TGalleryModel::Caption(e).contains(u'\r'));
    // The tooltip shows, as Qt renders it, the very text that came.
    QTextDocument shown;
    // The tooltip is rendered as HTML by QTextDocument, so any markup in the callsign would be
    // interpreted unless it was escaped.
    shown.setHtml(TGalleryModel::ToolTip(e));
    const QStringList tip = shown.toPlainText().split(u'\n');
    QCOMPARE(tip.size(), 4);
    // (HTML shows a run of blanks as one.)
    QCOMPARE(tip[0], shownCallsign.simplified());
    QVERIFY2(tip[3].contains(TGalleryModel::OneLine(address)), qPrintable(tip[3]));
}

namespace {

// Pictures over three days, two stations each day and one sent.
QList<THistoryEntry> FillDays(const QString &root)
{
    QList<THistoryEntry> entries;
    const QStringList calls{"K1ABC", "n0kim", "Unknown"};
    for (int day = 0; day < 3; ++day) {
        for (int i = 0; i < 3; ++i) {
            // Three pictures per day at 23:59:57, 58 and 59 UTC, just before midnight, over three
            // days in a row.
            const QDateTime t(QDate(2026, 12, 10 + day), QTime(23, 59, 57 + i), Qt::UTC);
            // The second of each day uses the small port and the third is marked sent, so one of
            // each kind appears every day.
            THistoryEntry e = Details(calls[i], t, i == 1 ? exchange::kSmallPort : exchange::kLargePort,
                                      i == 2 ? THistoryDirection::Sent : THistoryDirection::Received);
            e.Station = "W9OP";
            if (!HistoryFiles::WriteEntry(root, e, QByteArray(50 + i, char('a' + i))))
                qFatal("cannot write a history entry");
            entries << e;
        }
    }
    return entries;
}

QStringList Ask(THistory &history, const THistoryFilter &filter, QString *indexError = nullptr)
{
    // Starts as "no answer", so a callback that never ran shows up as a wrong list.
    QStringList found{"no answer"};
    QObject context;
    // The callback is tied to a local context object and reads the answer only after WaitForIdle
    // returns.
    history.Query(filter, &context, [&](const QStringList &ids, const QString &error) {
        found = ids;
        if (indexError)
            *indexError = error;
    });
    history.WaitForIdle();
    return found;
}

QSet<QString> IndexIds(const QString &root)
{
    HistoryIndex::TDatabase index(root);
    // An unreadable index gives the set {"unreadable"}, which never equals a real set of ids.
    return index.Ids().value_or(QSet<QString>{"unreadable"});
}

} // namespace

// Every picture received or sent is logged as it is kept, the ones the
// bound pushes out of the history included; a log that cannot be written
// is told with its reason.
void TestHistory::contactLogFollowsEveryPicture()
{
    QTemporaryDir save;
    // The bound keeps 2 pictures, yet all 4 must be logged, including those pushed out.
    THistory history({2, qint64(1) << 30});
    history.Open(save.path());
    QSignalSpy written(&history, &THistory::LogWritten), failed(&history, &THistory::LogFailed);
    const struct {
        const char *call;
        THistoryDirection dir;
        bool automatic;
    } pictures[] = {{"N0KIM", THistoryDirection::Received, true},
                    {"W1AW", THistoryDirection::Sent, false},
                    {"Unknown", THistoryDirection::Received, false},
                    {"N0KIM", THistoryDirection::Received, false}};
    for (int i = 0; i < 4; ++i) {
        THistoryEntry e = Details(pictures[i].call, At(i), exchange::kLargePort, pictures[i].dir);
        e.AutoAnswered = pictures[i].automatic;
        e.Station = "K1AB";
        history.Record(e, QByteArray(1000 + i, 'x'));
    }
    history.WaitForIdle();
    QCOMPARE(history.Entries().size(), 2);
    QCOMPARE(written.size(), 4);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(history.LogPath(), save.filePath("Log.adi"));
    const TAdif adif = TAdif::Read(ReadAll(history.LogPath()));
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.Records.size(), 4);
    // The "Unknown" sender is logged with an empty CALL.
    const QList<QByteArray> calls{"N0KIM", "W1AW", "", "N0KIM"};
    for (int i = 0; i < 4; ++i) {
        const QMap<QByteArray, QByteArray> &r = adif.Records[i];
        QCOMPARE(r.value("CALL"), calls[i]);
        // TIME_ON is HHMMSS: the entry at second i gives 16000i.
        QCOMPARE(r.value("TIME_ON"), QByteArray("16000") + QByteArray::number(i));
        QCOMPARE(r.value("STATION_CALLSIGN"), QByteArray("K1AB"));
        QVERIFY(r.value("COMMENT").contains(QByteArray::number(1000 + i) + " bytes"));
    }
    QVERIFY(adif.Records[0].value("COMMENT").contains("answered automatically"));
    QVERIFY(adif.Records[2].value("COMMENT").contains("\"Unknown\""));
    // The operator's callsign stays in the record beside the picture.
    QCOMPARE(HistoryFiles::Scan(history.Root()).last().Station, QString("K1AB"));

    QTemporaryDir other;
    THistory missing;
    missing.Open(other.filePath("RXP"));
    QSignalSpy missingFailed(&missing, &THistory::LogFailed);
    missing.Record(Details("N0KIM", At(0)), QByteArray(100, 'x'));
    missing.WaitForIdle();
    QCOMPARE(missingFailed.size(), 1);
    // With the save folder missing, the log fails with a reason saying so.
    QVERIFY(missingFailed[0][0].toString().contains("does not exist"));
}

// The SQLite index names exactly the pictures the folders hold: changes
// by hand, a missing or foreign database, and changes made through the
// history itself.
void TestHistory::sqliteIndexFollowsTheFolders_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("count");
    QTest::newRow("untouched") << "none" << 9;
    QTest::newRow("picture deleted by hand") << "delete picture" << 8;
    QTest::newRow("record deleted by hand") << "delete record" << 8;
    QTest::newRow("picture copied in by hand") << "copy in" << 10;
    QTest::newRow("index missing") << "delete index" << 9;
    QTest::newRow("index garbage") << "garbage index" << 9;
    QTest::newRow("index of another layout") << "other layout" << 9;
    QTest::newRow("index names a picture that is not there") << "extra row" << 9;
}

void TestHistory::sqliteIndexFollowsTheFolders()
{
    QFETCH(QString, change);
    QFETCH(int, count);
    QTemporaryDir save;
    const QString root = save.filePath("History");
    // Nine entries: three per day.
    const QList<THistoryEntry> entries = FillDays(root);
    // The database is rebuilt from the list written, so it starts out agreeing with the folder.
    QVERIFY(HistoryIndex::TDatabase(root).Rebuild(entries));
    const QString index = root + "/index.sqlite";
    const THistoryEntry &second = entries[1];
    if (change == "delete picture") {
        QVERIFY(QFile::remove(HistoryFiles::PicturePath(root, second)));
    } else if (change == "delete record") {
        QVERIFY(QFile::remove(HistoryFiles::RecordPath(root, second)));
    } else if (change == "copy in") {
        THistoryEntry copy = second;
        copy.Id = second.Id.section('/', 0, 0) + "/235959-999_RX_K9";
        QVERIFY(QFile::copy(HistoryFiles::PicturePath(root, second), HistoryFiles::PicturePath(root, copy)));
        QVERIFY(QFile::copy(HistoryFiles::RecordPath(root, second), HistoryFiles::RecordPath(root, copy)));
    } else if (change == "delete index") {
        QVERIFY(QFile::remove(index));
    } else if (change == "garbage index") {
        QFile::remove(index);
        WriteAll(index, QByteArray(5000, '{'));
    } else if (change == "other layout" || change == "extra row") {
        {
            // A separate connection named "by hand". The inner block destroys the database and
            // query handles before removeDatabase, as Qt needs.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "by hand");
            db.setDatabaseName(index);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Either the schema version is changed, or an existing row is copied under the id
            // 'x/y', which names no picture.
            QVERIFY(change == "other layout"
                        ? q.exec("PRAGMA user_version=7")
                        : q.exec("INSERT INTO pictures SELECT 'x/y', day, time, sent, callsign, callsign_key, station,"
                                 " address, port, auto, size, extension FROM pictures LIMIT 1"));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase("by hand");
    }
    // Except when untouched or deleted, the change must make the index disagree first, so the
    // check after Open proves a repair.
    if (change != "none" && change != "delete index") {
        const QStringList before = HistoryFiles::ListIds(root);
        QVERIFY(IndexIds(root) != QSet<QString>(before.begin(), before.end()));
    }
    THistory history;
    history.Open(save.path());
    history.WaitForIdle();
    QCOMPARE(history.Entries().size(), count);
    const QStringList ids = HistoryFiles::ListIds(root);
    QCOMPARE(IndexIds(root), QSet<QString>(ids.begin(), ids.end()));
    QString indexError = "not asked";
    // One K1ABC picture per day gives 3 for the lower-case query, and the empty error shows the
    // index answered.
    QCOMPARE(Ask(history, {"k1abc", {}, {}}, &indexError).size(), 3);
    QCOMPARE(indexError, QString());

    // Kept and removed through the history: the index follows at once.
    THistoryEntry e = Details("ZL2NEW", At(0));
    history.Record(e, QByteArray(100, 'z'));
    history.WaitForIdle();
    // The new entry is found through the index right after recording, without reopening.
    QCOMPARE(Ask(history, {"zl2", {}, {}}, &indexError).size(), 1);
    QCOMPARE(indexError, QString());
    QCOMPARE(IndexIds(root).size(), count + 1);
    // Removing the oldest entry must drop it from the index as well.
    history.Remove({history.Entries().first().Id});
    history.WaitForIdle();
    const QStringList after = HistoryFiles::ListIds(root);
    QCOMPARE(IndexIds(root), QSet<QString>(after.begin(), after.end()));
}

// The index and the list agree on every question: callsign contained (case
// ignored), days inclusive and either end open, both together.
void TestHistory::indexAnswersCallsignAndDays_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("count");
    QTest::newRow("all") << "" << QDate() << QDate() << 9;
    // "N0K" matches the lower-case "n0kim" of each day: 3.
    QTest::newRow("callsign, case ignored") << "N0K" << QDate() << QDate() << 3;
    QTest::newRow("part of a callsign") << "abc" << QDate() << QDate() << 3;
    QTest::newRow("one day") << QString() << QDate(2026, 12, 11) << QDate(2026, 12, 11) << 3;
    // From the second day on, with no end, covers two days: 6.
    QTest::newRow("from a day on") << "" << QDate(2026, 12, 11) << QDate() << 6;
    QTest::newRow("up to a day") << "" << QDate() << QDate(2026, 12, 10) << 3;
    // "Unknown" on days two and three: 2.
    QTest::newRow("callsign and days") << "unknown" << QDate(2026, 12, 11) << QDate(2026, 12, 12) << 2;
    QTest::newRow("no such callsign") << "ZZ9" << QDate() << QDate() << 0;
    QTest::newRow("days with nothing") << "" << QDate(2027, 1, 1) << QDate(2027, 2, 1) << 0;
    // SQL text is matched as plain text, so it finds nothing.
    QTest::newRow("SQL in the text") << "' OR 1=1 --" << QDate() << QDate() << 0;
    QTest::newRow("wildcards are plain text") << "%" << QDate() << QDate() << 0;
}

void TestHistory::indexAnswersCallsignAndDays()
{
    QFETCH(QString, callsign);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, count);
    QTemporaryDir save;
    FillDays(save.filePath("History"));
    THistory history;
    history.Open(save.path());
    history.WaitForIdle();
    const THistoryFilter filter{callsign, from, to};
    QString indexError = "not asked";
    const QStringList ids = Ask(history, filter, &indexError);
    QCOMPARE(indexError, QString());
    QCOMPARE(ids.size(), count);
    // Newest first, as the gallery shows them, and the same as one entry at
    // a time would say.
    QStringList expected;
    // Entries is oldest first, so walking it backwards gives the newest-first order the query must
    // return.
    for (auto it = history.Entries().crbegin(); it != history.Entries().crend(); ++it)
        if (filter.Matches(*it))
            expected << it->Id;
    QCOMPARE(ids, expected);
}

void TestHistory::exportWritesARangeOfDays()
{
    QTemporaryDir save;
    FillDays(save.filePath("History"));
    THistory history;
    history.Open(save.path());
    history.WaitForIdle();
    QSignalSpy exported(&history, &THistory::Exported);
    const QString path = save.filePath("two days.adi");
    // Days two and three, both inclusive: 6 of the 9 pictures.
    history.ExportLog(QDate(2026, 12, 11), QDate(2026, 12, 12), path);
    history.WaitForIdle();
    QCOMPARE(exported.size(), 1);
    // Argument 1 is the number of contacts written and argument 2 the error text, empty on
    // success.
    QCOMPARE(exported[0][1].toInt(), 6);
    QCOMPARE(exported[0][2].toString(), QString());
    const TAdif adif = TAdif::Read(ReadAll(path));
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.Records.size(), 6);
    QByteArray last;
    for (const auto &r : adif.Records) {
        const QByteArray when = r.value("QSO_DATE") + r.value("TIME_ON");
        // Date and time joined as text compare in time order, so each record must fall within the
        // range and not be older than the one before.
        QVERIFY(when >= "20261211000000" && when < "20261213000000");
        QVERIFY(when >= last); // oldest first
        last = when;
        QCOMPARE(r.value("STATION_CALLSIGN"), QByteArray("W9OP"));
        QCOMPARE(r.value("MODE"), QByteArray("SSTV"));
    }
    // The oldest in the range is K1ABC at 23:59:57 on the second day.
    QCOMPARE(adif.Records[0].value("CALL"), QByteArray("K1ABC"));
    QVERIFY(!adif.Records[2].contains("CALL")); // "Unknown"
    // The third record is the sent picture of 50 + 2 = 52 bytes, and its comment begins with that.
    QVERIFY(adif.Records[2].value("COMMENT").startsWith("Sent 52 bytes"));
    // The log written as pictures came is not touched by an export.
    QVERIFY(!QFileInfo::exists(history.LogPath()));

    // A file that cannot be written: told, with the reason.
    history.ExportLog(QDate(2026, 12, 11), QDate(2026, 12, 12), save.filePath("no/such/folder/log.adi"));
    history.WaitForIdle();
    QCOMPARE(exported.size(), 2);
    // The export still emits Exported once, now with a non-empty error.
    QVERIFY(!exported[1][2].toString().isEmpty());
}

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
