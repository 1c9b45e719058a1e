// The settings file core: line splitting, 8-bit texts, Config.txt's seven
// lines and its atomic rewrite, and the comma-separated lists of
// Telvoria.ini.
#include "errorof.h"

#include "base/ansitext.h"
#include "base/desksettings.h"
#include "base/errors.h"
#include "base/inifile.h"
#include "base/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each slot works on the settings core directly, with no window. QtTest runs every row of a _data
// slot through the slot of the same name.
class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        // A lone CR also ends a line, so files written with any of the three endings give the same
        // list.
        QTest::newRow("cr") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        // The last line counts even without an ending, while a trailing ending adds no empty line
        // after it (see the crlf row).
        QTest::newRow("last line without ending") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
        QTest::newRow("blanks kept") << QByteArray("  a  \r\n") << QStringList{"  a  "};
        // LF followed by CR is not taken as one ending, so an empty line falls between a and b.
        QTest::newRow("lf cr is two endings") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
        // An empty file gives no lines at all, not one empty line.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void splitLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(SplitTextLines(bytes), lines);
    }

    void ansiRoundTrip()
    {
        // Builds every byte value from 1 to 255; zero is left out.
        const QByteArray all = [] {
            QByteArray b;
            for (int i = 1; i < 256; ++i)
                b.append(char(i));
            return b;
        }();
        // Decoding and then encoding must give back each of those 255 bytes unchanged.
        QCOMPARE(StringToAnsi(AnsiToString(all)), all);
        QCOMPARE(AnsiToString("\x80\x99"), QString::fromUtf8("€™"));
        // é and € encode back to their single bytes E9 and 80. ж has no byte in this 8-bit set and
        // becomes '?'.
        QCOMPARE(StringToAnsi(QString::fromUtf8("Aé€ж")), QByteArray("A\xE9\x80?"));
    }

    void configFromLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("error");
        // Fewer than seven lines is refused, and the message carries the count found: 5 here, 0
        // and 6 below.
        QTest::newRow("five lines") << QStringList{"A", "B", "C", "D", "E"} << "List index out of bounds (5)";
        QTest::newRow("none") << QStringList{} << "List index out of bounds (0)";
        QTest::newRow("six") << QStringList{"1", "2", "3", "4", "5", "6"} << "List index out of bounds (6)";
        QTest::newRow("seven") << QStringList{"1", "2", "3", "4", "5", "6", "7"} << "";
        // Lines past the seventh are dropped: ToLines returns only the first seven, which the
        // mid(0, 7) comparison checks.
        QTest::newRow("nine") << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"} << "";
    }
    void configFromLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        try {
            const StationConfig c = StationConfig::FromLines(lines);
            // Reached only when FromLines returned. If it throws instead on a row that expects
            // success, the catch compares a real message with the empty expected one and fails.
            QVERIFY2(error.isEmpty(), "expected an error");
            QCOMPARE(c.ToLines(), lines.mid(0, 7));
        } catch (const TError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void longCallsignIsCut()
    {
        // The 11-letter callsign keeps its first 8 letters: ABCDEFGHIJK becomes ABCDEFGH.
        const auto c = StationConfig::FromLines({"ABCDEFGHIJK", "", "", "", "", "", ""});
        QCOMPARE(c.Callsign, QString("ABCDEFGH"));
    }

    void defaults()
    {
        const auto d = StationConfig::Defaults();
        // Only the first six lines are compared; the save path depends on the current folder and
        // is checked below.
        QCOMPARE(d.ToLines().mid(0, 6),
                 (QStringList{"QZB", "Testing Telvoria V1.8a", "", "8080", " Telvoria  SSTV Transceiver V1.8a",
                              " Telvoria  SSTV Transceiver V1.8a"}));
        // Under the station folder (the current one), wherever that is.
        QTemporaryDir station;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(station.path()));
        const QString savePath = StationConfig::Defaults().SavePath;
        // The current folder is restored at once, before the comparison, so a failure does not
        // leave later slots running inside a temporary folder that is about to be removed.
        QDir::setCurrent(before);
        // Compared with the canonical form of the folder, so that a temporary folder reached
        // through a symbolic link still matches.
        QCOMPARE(savePath, QDir(station.path()).canonicalPath() + "/RXPics");
    }

    void writeReplacesWithCrLf()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Config.txt");
        // Three lines: a plain one, one with blanks at both ends, and two characters outside ASCII
        // that must go out as the bytes E9 and 80.
        WriteTextLines(path, {"a", "  b  ", QString::fromUtf8("é€")});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Every line ends in CR LF, the last one included, and blanks are kept as given.
        QCOMPARE(f.readAll(), QByteArray("a\r\n  b  \r\n\xE9\x80\r\n"));
        f.close();
        // A second write replaces the whole file rather than appending to it: only x reads back.
        WriteTextLines(path, {"x"});
        QCOMPARE(ReadTextLines(path), QStringList{"x"});
        // No temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Config.txt"});
    }

    void damagedFilesStillRead()
    {
        // A line of 10 MB (say, a file overwritten by something else) is cut,
        // not a reason to stop reading for good; what was cut is said.
        QTemporaryDir dir;
        const QString path = dir.filePath("Config.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("K1ABC\r\n");
        f.write(QByteArray(10 * 1024 * 1024, 'x'));
        f.write("\r\nhost\n\r");
        f.close();
        QStringList cuts;
        const QStringList lines = ReadTextLines(path, &cuts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("K1ABC"));
        // The long line is kept but cut to MaxLineLength characters, so the lines after it are
        // still read.
        QCOMPARE(lines[1], QString(MaxLineLength, u'x'));
        QCOMPARE(lines[2], QString("host"));
        QCOMPARE(lines[3], QString());
        QCOMPARE(cuts.size(), 1);
        // The cut is reported with its line number and its full length, 10 * 1024 * 1024 =
        // 10485760 bytes.
        QVERIFY2(cuts[0].contains("line 2") && cuts[0].contains("10485760"), qPrintable(cuts[0]));

        // Endless lines: only the first MaxLines are read.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // MaxLines + 50 bare LFs make that many empty lines. The 50 past the limit are dropped and
        // reported as a single cut, not one cut per line.
        f.write(QByteArray(MaxLines + 50, '\n'));
        f.close();
        cuts.clear();
        QCOMPARE(ReadTextLines(path, &cuts).size(), MaxLines);
        QCOMPARE(cuts.size(), 1);
    }

    void staleReplacementsAreRemoved()
    {
        // Where the system has no unnamed temporary files, a replacement
        // writes "Config.txt." and six letters or digits first; killed before
        // its rename, that file stays behind.
        QTemporaryDir dir;
        const QString path = dir.filePath("Config.txt");
        WriteTextLines(path, {"old"});
        // Ab3xYz has the shape of a leftover: six letters or digits after "Config.txt.".
        WriteTextLines(dir.filePath("Config.txt.Ab3xYz"), {"new"});
        // Files of the operator's that only look alike stay.
        for (const char *keep : {"Config.txt.bak", "Config.txt.old-12", "Servers.txt.abc123"})
            WriteTextLines(dir.filePath(keep), {"keep"});
        // Removes the leftover belonging to path and keeps the look-alikes: bak has three letters,
        // old-12 has a dash, and abc123 follows another file's name.
        RemoveStaleReplacements(path);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"Config.txt", "Config.txt.bak", "Config.txt.old-12", "Servers.txt.abc123"}));
        // The real file keeps "old"; the leftover's "new" never replaced it.
        QCOMPARE(ReadTextLines(path), QStringList{"old"});
    }

    void errors()
    {
        QTemporaryDir dir;
        // The name is quoted in the message exactly as passed, relative here.
        QCOMPARE(ErrorOf([&] { ReadTextLines("missing.txt"); }), QString("Cannot open file missing.txt"));
        const QString blocked = dir.filePath("nofolder/Config.txt");
        // Writing does not create a missing parent folder: nofolder is absent, so the write fails
        // and the message names the full path.
        QCOMPARE(ErrorOf([&] { WriteTextLines(blocked, {"a"}); }), "Cannot create file " + blocked);
        // An empty path is refused with a message that names no path.
        QCOMPARE(ErrorOf([&] { ForceFolder(""); }), QString("Unable to create directory"));
        // A file in the way cannot become a folder.
        WriteTextLines(dir.filePath("file"), {"x"});
        const QString under = dir.filePath("file/sub");
        // Unlike the empty case, this message names the path that could not be made.
        QCOMPARE(ErrorOf([&] { ForceFolder(under); }), "Cannot create " + under);
        const QString deep = dir.filePath("a/b/c");
        // An empty result from ErrorOf means nothing was thrown: the missing parents a and b are
        // made along with c.
        QCOMPARE(ErrorOf([&] { ForceFolder(deep); }), QString());
        QVERIFY(QFileInfo(deep).isDir());
    }

    // The desk's choices in Telvoria.ini: what a hand-edited or damaged
    // file says is taken only where it is understood; writing keeps the
    // file's other sections.
    void deskSettingsRead_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<bool>("smallSent");
        QTest::addColumn<bool>("smallView");
        QTest::addColumn<bool>("connect");
        // With no Desk section, every choice reads false.
        QTest::newRow("no desk section") << QByteArray("[Network]\nPortMapping=false\n") << false << false << false << false;
        QTest::newRow("all set") << QByteArray("[Desk]\nAutoSave=true\nPictureSize=small\nViewSize=small\nConnectAtStart=true\n")
                                 << true << true << true << true;
        // Values match regardless of case and surrounding blanks. Keys that are left out stay
        // false.
        QTest::newRow("any case, blanks") << QByteArray("[Desk]\nAutoSave= TRUE \nViewSize=Small\n") << true << false << true << false;
        // yes, medium, 1 and an empty value are not understood, so each choice falls back to
        // false.
        QTest::newRow("not understood") << QByteArray("[Desk]\nAutoSave=yes\nPictureSize=medium\nViewSize=1\nConnectAtStart=\n")
                                        << false << false << false << false;
        QTest::newRow("key in the wrong section") << QByteArray("[Network]\nAutoSave=true\n") << false << false << false << false;
        // The comment line of MaxIniFileSize x's pushes the file past the limit, so even the
        // AutoSave=true before it is ignored.
        QTest::newRow("too large to be ours")
            << QByteArray("[Desk]\nAutoSave=true\n;" + QByteArray(MaxIniFileSize, 'x') + "\n")
            << false << false << false << false;
    }
    void deskSettingsRead()
    {
        QFETCH(QByteArray, ini);
        QTemporaryDir dir;
        QFile f(dir.filePath("Telvoria.ini"));
        // Written raw rather than through WriteTextLines, so the bytes, LF endings included, are
        // exactly the row's.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size());
        f.close();
        const TDeskSettings s = TDeskSettings::Read(dir.path());
        QFETCH(bool, autoSave);
        QFETCH(bool, smallSent);
        QFETCH(bool, smallView);
        QFETCH(bool, connect);
        QCOMPARE(s.AutoSave, autoSave);
        QCOMPARE(s.SmallPictureSent, smallSent);
        QCOMPARE(s.SmallView, smallView);
        QCOMPARE(s.ConnectAtStart, connect);
        // No row sets the arrival choices, so both must read false in every case.
        QVERIFY(!s.ArrivalSound && !s.ArrivalNotification);
    }

    void deskSettingsWritten()
    {
        QTemporaryDir dir;
        // A section of another kind is already in the file, so the test can check that Write keeps
        // it.
        WriteTextLines(dir.filePath("Telvoria.ini"), {"[Network]", "PortMapping=false"});
        TDeskSettings s;
        s.SmallView = true;
        s.ArrivalNotification = true;
        s.Write(dir.path());
        // Reading back gives an equal value, so every field survives the write, including those
        // left at their defaults.
        QCOMPARE(TDeskSettings::Read(dir.path()), s);
        const QStringList lines = ReadTextLines(dir.filePath("Telvoria.ini"));
        QVERIFY(lines.contains("PortMapping=false"));
        QVERIFY(lines.contains("ViewSize=small"));
        // Fields left at their defaults are still written: PictureSize=large appears even though
        // only SmallView and ArrivalNotification were set.
        QVERIFY(lines.contains("PictureSize=large"));
        bool thrown = false;
        // A file stands where the folder would be.
        WriteTextLines(dir.filePath("file"), {"x"});
        try {
            // A plain file stands where the folder should be, so Write must throw TError.
            TDeskSettings().Write(dir.filePath("file"));
        } catch (const TError &) {
            thrown = true;
        }
        QVERIFY(thrown);
    }

    // A list as the operator may write it by hand: Qt's own splitting of
    // unquoted commas, a quoted value, spaces and stray commas all read the
    // same way.
    void iniLists_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("unquoted") << QByteArray("[Blocked]\nAddresses=10.0.0.1, 2001:db8::/64\n")
                                  << QStringList{"10.0.0.1", "2001:db8::/64"};
        // A quoted value reaches the reader as one string, yet it must still be split at its
        // comma.
        QTest::newRow("quoted") << QByteArray("[Blocked]\nAddresses=\"10.0.0.1,10.0.0.2\"\n")
                                << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("one") << QByteArray("[Blocked]\nAddresses=::1\n") << QStringList{"::1"};
        // Blanks around entries are trimmed, and empty entries between or after commas are
        // dropped.
        QTest::newRow("stray commas and spaces")
            << QByteArray("[Blocked]\nAddresses= , 10.0.0.1 ,, ,10.0.0.2,\n") << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("empty value") << QByteArray("[Blocked]\nAddresses=\n") << QStringList{};
        QTest::newRow("no key") << QByteArray("[Other]\nX=1\n") << QStringList{};
        // QSettings writes @Invalid() for an empty list; it must read as no entries, not as one
        // entry.
        QTest::newRow("Qt's empty-list marker") << QByteArray("[Blocked]\nAddresses=@Invalid()\n") << QStringList{};
        // Content that cannot be understood gives an empty list and reports no problem.
        QTest::newRow("not a settings file") << QByteArray("\x01\x02[[[==\xff\n=,,\n") << QStringList{};
    }
    void iniLists()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QTemporaryDir dir;
        const QString path = dir.filePath("Telvoria.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        QString problem;
        // Every row reads successfully, so the optional holds a list and problem stays empty.
        QCOMPARE(ReadIniList(path, "Blocked/Addresses", &problem), std::optional<QStringList>(entries));
        QCOMPARE(problem, QString());
    }

    // What is written reads back the same, other keys stay, and the file
    // says it plainly.
    void iniListRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Telvoria.ini");
        // A file that does not exist reads as an empty list, not as a failure.
        QCOMPARE(ReadIniList(path, "Blocked/Callsigns"), std::optional<QStringList>(QStringList{}));
        WriteTextLines(path, {"[Files]", "JpegQuality=80"});
        // Two entries, then one, then none, each written over the last.
        for (const QStringList &list : {QStringList{"QZB", "N0CALL/P"}, QStringList{"QZB"}, QStringList{}}) {
            WriteIniList(path, "Blocked/Callsigns", list);
            QCOMPARE(ReadIniList(path, "Blocked/Callsigns"), std::optional<QStringList>(list));
        }
        WriteIniList(path, "Blocked/Callsigns", {"QZB", "QZC"});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Entries are written unquoted and joined by a comma and a space.
        QVERIFY2(text.contains("Callsigns=QZB, QZC"), text.constData());
        // Reading the other key through QSettings checks that WriteIniList left the Files section
        // intact.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Files/JpegQuality").toInt(), 80);
    }

    // A file too large to be a settings file is not read, and says so; one
    // that cannot be written says so too.
    void iniListFailures()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Telvoria.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Blocked]\nCallsigns=QZB\n");
        // The key itself is valid; MaxIniListFileSize semicolons after it push the file past the
        // limit.
        f.write(QByteArray(MaxIniListFileSize, ';'));
        f.close();
        QString problem;
        // An empty optional means the file was not read, which is different from an empty list.
        QVERIFY(!ReadIniList(path, "Blocked/Callsigns", &problem));
        QVERIFY2(problem.contains("Telvoria.ini"), qPrintable(problem));
        QVERIFY(QDir(dir.path()).mkpath("folder/Telvoria.ini"));
        // A folder that carries the file's name cannot be read either; here no problem string is
        // passed.
        QVERIFY(!ReadIniList(dir.filePath("folder/Telvoria.ini"), "Blocked/Callsigns"));
        // Qt makes a missing folder; a file in its way it cannot.
        WriteTextLines(dir.filePath("file"), {"x"});
        const QString unwritable = dir.filePath("file/Telvoria.ini");
        try {
            // The parent in the path is a plain file, so the write must throw, with a message
            // naming the full path.
            WriteIniList(unwritable, "Blocked/Callsigns", {"QZB"});
            QFAIL("no error");
        } catch (const TError &e) {
            QCOMPARE(e.message(), "Cannot create file " + unwritable);
        }
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, since these slots need no widgets.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
