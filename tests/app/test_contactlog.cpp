// The contact log read back by the tests' own ADIF reader: the reader first
// against examples in the format's own style, then every kind of record the
// program writes, appends that fail, and a whole log written at once.
#include "adifreader.h"
#include "smalldisk.h"

#include "contactlog/adif.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives an empty array when the file cannot be opened, so a missing log compares as empty instead
// of stopping the test here.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The time carries 123 milliseconds, which the log must drop: the records expect QSO_DATE 20261211
// and TIME_ON 162233. Large is the opposite of sent, so every received contact here is large and
// every sent one is not; the expected comments differ along with it.
ContactLog::TContact Contact(const QString &call, bool sent = false, bool automatic = false)
{
    ContactLog::TContact c;
    c.Time = QDateTime(QDate(2026, 12, 11), QTime(16, 22, 33, 123), Qt::UTC);
    c.Sent = sent;
    c.Callsign = call;
    c.Station = QStringLiteral("K1AB");
    c.Size = 23456;
    c.Large = !sent;
    c.AutoAnswered = automatic;
    return c;
}

// Only bytes 32 to 126 and the newline pass; a tab, a carriage return or byte 127 fails the whole
// file.
bool AllPrintableAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if ((uchar(c) < 32 && c != '\n') || uchar(c) > 126)
            return false;
    return true;
}

} // namespace

class TestContactLog : public QObject {
    Q_OBJECT
private slots:
    void readerFollowsTheFormat_data();
    void readerFollowsTheFormat();
    void recordsReadBack_data();
    void recordsReadBack();
    void appendsKeepOneHeaderAndWholeRecords();
    void failedAppendLeavesTheLogAsItWas();
    void wholeLogWrittenAtOnce();
};

// Examples in the style of the format's own: the reader must get each right
// before it is trusted with the program's files.
void TestContactLog::readerFollowsTheFormat_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("hasHeader");
    QTest::addColumn<int>("records");
    // When firstCall is "!", the hasHeader and records columns are not checked.
    QTest::addColumn<QByteArray>("firstCall"); // "!" : the file must be refused
    // Tags in upper and lower case, a type after the length (":d"), and free text before the
    // header.
    QTest::newRow("header text, header fields, two records")
        << QByteArray("Generated for the test\n<adif_ver:5>3.1.0 <programid:4>Test\n<EOH>\n"
                      "<call:4>VK9X <qso_date:8:d>20260101 <time_on:4>0123 <band:3>20m <mode:4>SSTV <eor>\n"
                      "<CALL:5>W1AW/ <QSO_DATE:8>20260102 <EOR>\n")
        << true << 2 << QByteArray("VK9X");
    QTest::newRow("no header: the first character is '<'")
        << QByteArray("<CALL:6>N0KIM1<MODE:4>SSTV<EOR>") << false << 1 << QByteArray("N0KIM1");
    // The length 9 covers "a <b> c d" exactly, so the reader must take the value by its length and
    // not stop at the first '<'.
    QTest::newRow("a value holding '<' and '>' by its length")
        << QByteArray("x<EOH><CALL:4>K1AB<COMMENT:9>a <b> c d<EOR>") << true << 1 << QByteArray("K1AB");
    // "K1AB<EOR>" is exactly 9 characters, so the value swallows the end of the record and the
    // record never closes.
    QTest::newRow("a value cut short") << QByteArray("x<EOH><CALL:9>K1AB<EOR>") << true << 0 << QByteArray("!");
    // The first character is not '<', so a header is expected, but no <EOH> ever comes.
    QTest::newRow("no end of header") << QByteArray("text only <CALL:4>K1AB") << true << 0 << QByteArray("!");
    QTest::newRow("fields after the last record")
        << QByteArray("<CALL:4>K1AB<EOR><CALL:4>K2AB") << false << 1 << QByteArray("!");
}

void TestContactLog::readerFollowsTheFormat()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, hasHeader);
    QFETCH(int, records);
    QFETCH(QByteArray, firstCall);
    const TAdif adif = TAdif::Read(file);
    if (firstCall == "!") {
        QVERIFY(!adif.Error.isEmpty());
        return;
    }
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.HasHeader, hasHeader);
    QCOMPARE(adif.Records.size(), records);
    // Safe to index: every row that is not refused has at least one record.
    QCOMPARE(adif.Records[0].value("CALL"), firstCall);
    // These checks are keyed by the data tag, which must match its newRow name character for
    // character, or the check is skipped without any failure.
    if (QTest::currentDataTag() == QByteArray("header text, header fields, two records")) {
        QCOMPARE(adif.Header.value("ADIF_VER"), QByteArray("3.1.0"));
        QCOMPARE(adif.Records[0].value("QSO_DATE"), QByteArray("20260101"));
    }
    if (QTest::currentDataTag() == QByteArray("a value holding '<' and '>' by its length"))
        QCOMPARE(adif.Records[0].value("COMMENT"), QByteArray("a <b> c d"));
}

// One log of each kind of record; the callsigns that a logging program
// cannot file a contact under get no CALL and are kept in the comment.
void TestContactLog::recordsReadBack_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("automatic");
    // An empty call means the record must have no CALL field at all, not an empty one.
    QTest::addColumn<QByteArray>("call");    // empty: no CALL field
    QTest::addColumn<QByteArray>("comment"); // the comment holds this
    QTest::newRow("received") << "N0KIM" << false << false << QByteArray("N0KIM")
                              << QByteArray("Received 23456 bytes JPEG 2000");
    QTest::newRow("sent") << "W1AW" << true << false << QByteArray("W1AW") << QByteArray("Sent 23456 bytes JPEG");
    // The callsign is given in lower case and is expected in upper case in CALL.
    QTest::newRow("received and answered automatically")
        << "dl1abc" << false << true << QByteArray("DL1ABC") << QByteArray("answered automatically");
    QTest::newRow("portable") << "W1AW/P" << false << false << QByteArray("W1AW/P") << QByteArray("Received");
    QTest::newRow("sender not listed") << "Unknown" << false << false << QByteArray()
                                       << QByteArray("sender not identified: \"Unknown\"");
    QTest::newRow("destination not listed") << "Unknown" << true << false << QByteArray()
                                            << QByteArray("destination not identified: \"Unknown\"");
    QTest::newRow("markup and letters outside ASCII")
        << QString::fromUtf8("<EOR>Ж1") << false << false << QByteArray()
        << QByteArray("not identified: \"?EOR??1\"");
    QTest::newRow("no digit") << "ABCDEF" << false << false << QByteArray() << QByteArray("\"ABCDEF\"");
    QTest::newRow("empty") << "" << false << false << QByteArray() << QByteArray("not identified: \"\"");
}

void TestContactLog::recordsReadBack()
{
    QFETCH(QString, callsign);
    QFETCH(bool, sent);
    QFETCH(bool, automatic);
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, comment);
    // A new folder for each row, so the log holds exactly the one record appended.
    QTemporaryDir dir;
    const QString path = dir.filePath(ContactLog::FileName());
    QString error;
    QVERIFY2(ContactLog::Append(path, Contact(callsign, sent, automatic), &error), qPrintable(error));
    const QByteArray bytes = ReadAll(path);
    QVERIFY(AllPrintableAscii(bytes));
    const TAdif adif = TAdif::Read(bytes);
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QVERIFY(adif.HasHeader);
    QVERIFY(adif.HeaderText.contains("Telvoria"));
    QCOMPARE(adif.Header.value("ADIF_VER"), QByteArray("3.1.0"));
    QCOMPARE(adif.Header.value("PROGRAMID"), QByteArray("Telvoria"));
    QVERIFY(!adif.Header.value("PROGRAMVERSION").isEmpty());
    // Fifteen characters: the date, a space, then the time, as in "20270102 030405" below.
    QCOMPARE(adif.Header.value("CREATED_TIMESTAMP").size(), 15);
    QCOMPARE(adif.Records.size(), 1);
    const QMap<QByteArray, QByteArray> &r = adif.Records[0];
    QCOMPARE(r.contains("CALL"), !call.isEmpty());
    QCOMPARE(r.value("CALL"), call);
    QCOMPARE(r.value("QSO_DATE"), QByteArray("20261211"));
    QCOMPARE(r.value("TIME_ON"), QByteArray("162233"));
    QCOMPARE(r.value("MODE"), QByteArray("SSTV"));
    QCOMPARE(r.value("PROP_MODE"), QByteArray("INTERNET"));
    QCOMPARE(r.value("STATION_CALLSIGN"), QByteArray("K1AB"));
    QVERIFY2(r.value("COMMENT").contains(comment), r.value("COMMENT").constData());
    QCOMPARE(r.value("COMMENT").contains(sent ? "Sent" : "Received"), true);
}

// Four appends to one path: the header is written once, and the records keep the order they were
// appended in.
void TestContactLog::appendsKeepOneHeaderAndWholeRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(ContactLog::FileName());
    const QStringList calls{"N0KIM", "Unknown", "W1AW", "K9X"};
    for (const QString &call : calls)
        QVERIFY(ContactLog::Append(path, Contact(call, call == "W1AW")));
    const TAdif adif = TAdif::Read(ReadAll(path));
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.Records.size(), calls.size());
    QCOMPARE(ReadAll(path).count("<EOH>"), 1);
    QCOMPARE(adif.Records[3].value("CALL"), QByteArray("K9X"));
    // A station without a callsign of its own logs no STATION_CALLSIGN.
    ContactLog::TContact c = Contact("N0KIM");
    c.Station = "Unknown";
    QVERIFY(ContactLog::Append(path, c));
    QVERIFY(!TAdif::Read(ReadAll(path)).Records.last().contains("STATION_CALLSIGN"));
}

// A save folder that is not there gets no log (and no folder); a disk with
// no room leaves the log as it was, never half a record.
void TestContactLog::failedAppendLeavesTheLogAsItWas()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!ContactLog::Append(dir.filePath("RXPics/Log.adi"), Contact("N0KIM"), &error));
    QVERIFY(error.contains("does not exist"));
    QVERIFY(!QFileInfo::exists(dir.filePath("RXPics")));

    // A 64 KiB tmpfs. The second half of the test is skipped when it cannot be mounted.
    SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        QSKIP("no tmpfs can be mounted here (needs root)");
    const QString path = disk.Path() + "/Log.adi";
    QVERIFY(ContactLog::Append(path, Contact("N0KIM")));
    // Up to the end of the file's page, then no room at all.
    const QByteArray one = ReadAll(path);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        // Pads the log to 10 bytes short of its 4096-byte page. For example, a 700-byte log gets
        // 4096 - 700 - 10 = 3386 newlines and grows to 4086 bytes. Any append longer than 10 bytes
        // then needs a new page, which the filled disk cannot give.
        f.write(QByteArray(4096 - one.size() % 4096 - 10, '\n'));
    }
    QVERIFY(disk.FillLeaving(0));
    const QByteArray before = ReadAll(path);
    // Three tries in a row: each must fail with a message about space and leave the file byte for
    // byte as it was, so failures do not pile up.
    for (int i = 0; i < 3; ++i) {
        error.clear();
        QVERIFY(!ContactLog::Append(path, Contact("W1AW"), &error));
        QVERIFY2(error.contains("space", Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(ReadAll(path), before);
    }
    // The padding newlines do not stop the reader from finding the single record.
    QCOMPARE(TAdif::Read(before).Records.size(), 1);
}

void TestContactLog::wholeLogWrittenAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("export.adi");
    // A fixed creation time, so the header's timestamp can be compared exactly.
    QVERIFY(ContactLog::WriteLog(path, {Contact("N0KIM"), Contact("Unknown", true)},
                                 QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::UTC)));
    const TAdif adif = TAdif::Read(ReadAll(path));
    QVERIFY2(adif.Error.isEmpty(), qPrintable(adif.Error));
    QCOMPARE(adif.Header.value("CREATED_TIMESTAMP"), QByteArray("20270102 030405"));
    QCOMPARE(adif.Records.size(), 2);
    // An empty range is a log without records, not a failure.
    QVERIFY(ContactLog::WriteLog(path, {}, QDateTime::currentDateTimeUtc()));
    QCOMPARE(TAdif::Read(ReadAll(path)).Records.size(), 0);
    // A folder that does not exist makes WriteLog fail, even with no records to write.
    QVERIFY(!ContactLog::WriteLog(dir.filePath("no/such/folder.adi"), {}, QDateTime::currentDateTimeUtc()));
}

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestContactLog)
#include "test_contactlog.moc"
