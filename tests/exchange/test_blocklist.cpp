// The block list: which entries it takes and how it writes them, which peers
// it blocks, and how a blocked callsign's address follows the station list.
#include "base/settingsfile.h"
#include "exchange/blocklist.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace exchange;

using Rows = std::vector<std::pair<QString, QString>>;

class TestBlockList : public QObject {
    Q_OBJECT
private slots:
    // The rows show what ParseAddress takes: four dotted decimal parts with no sign, leading zero
    // or short form, plain IPv6 without scope or brackets, and a /64 network; anything else is
    // refused.
    void addressEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("canonical"); // empty: refused
        QTest::newRow("IPv4") << " 192.0.2.7 " << "192.0.2.7";
        QTest::newRow("IPv4 zero") << "10.0.0.0" << "10.0.0.0";
        QTest::newRow("IPv4 over 255") << "192.0.2.256" << "";
        QTest::newRow("IPv4 three parts") << "192.0.2" << "";
        QTest::newRow("IPv4 short form") << "127.1" << "";
        QTest::newRow("IPv4 leading zero") << "192.0.2.07" << "";
        QTest::newRow("IPv4 with /64") << "192.0.2.7/64" << "";
        QTest::newRow("IPv4 sign") << "+1.2.3.4" << "";
        QTest::newRow("IPv6 compressed") << "2001:DB8:0:0::1" << "2001:db8::1";
        QTest::newRow("IPv6 loopback") << "::1" << "::1";
        // A mapped address is kept in IPv4 form, which lets the same entry match a peer that a
        // dual-stack listener reports as ::ffff:192.0.2.7.
        QTest::newRow("IPv4-mapped is IPv4") << "::ffff:192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv6 with scope") << "fe80::1%eth0" << "";
        QTest::newRow("IPv6 bracketed") << "[2001:db8::1]" << "";
        QTest::newRow("IPv6 too many groups") << "1:2:3:4:5:6:7:8:9" << "";
        // For a /64 entry only the first 64 bits are kept: the aaaa and 5 of the host part are
        // cleared, leaving 2001:db8:1:2::/64.
        QTest::newRow("/64 host part cleared") << "2001:db8:1:2:aaaa::5/64" << "2001:db8:1:2::/64";
        QTest::newRow("/64 of everything low") << "::/64" << "::/64";
        // Only /64 is taken as a network length; shorter and longer prefixes, /128 included, are
        // refused.
        QTest::newRow("/48 refused") << "2001:db8::/48" << "";
        QTest::newRow("/128 refused") << "2001:db8::1/128" << "";
        QTest::newRow("/64 of a mapped address") << "::ffff:192.0.2.7/64" << "";
        QTest::newRow("/64 twice") << "2001:db8::/64/64" << "";
        QTest::newRow("host name") << "station.example" << "";
        QTest::newRow("empty") << "  " << "";
    }
    void addressEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, canonical);
        QString why;
        // The reason is written into why only on a refusal, which is what the comparison below
        // checks both ways.
        const std::optional<TBlockedAddress> a = TBlockList::ParseAddress(entry, &why);
        QCOMPARE(a ? a->Text : QString(), canonical);
        // A refusal always says why.
        QCOMPARE(why.isEmpty(), !canonical.isEmpty());
        // Parsing the canonical text again must give the same text, so what Write stores reads
        // back unchanged.
        if (a) // the canonical form reads back as itself
            QCOMPARE(TBlockList::ParseAddress(a->Text)->Text, canonical);
    }

    void callsignEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("plain") << "qzb" << "QZB";
        QTest::newRow("portable") << " w1aw/p " << "W1AW/P";
        QTest::newRow("nine characters") << "QZ1ABCDEF" << "QZ1ABCDEF";
        QTest::newRow("ten characters") << "QZ1ABCDEFG" << "";
        QTest::newRow("space inside") << "QZ B" << "";
        QTest::newRow("comma") << "QZ,B" << "";
        QTest::newRow("control character") << QString("QZ\x07" "B") << "";
        QTest::newRow("empty") << "" << "";
    }
    void callsignEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, canonical);
        QString why;
        // value_or turns a refusal into an empty string, matching the empty canonical of the
        // refused rows.
        QCOMPARE(TBlockList::ParseCallsign(entry, &why).value_or(QString()), canonical);
        QCOMPARE(why.isEmpty(), !canonical.isEmpty());
    }

    // Bad entries are reported one by one and leave the good ones working;
    // an entry given twice, in any form, is listed once.
    void setReportsBadEntries()
    {
        TBlockList list;
        const QStringList problems =
            list.Set({"qzb", "QZB ", "bad call"}, {"192.0.2.7", "::ffff:192.0.2.7", "999.1.1.1", "2001:db8::/48"});
        QCOMPARE(list.Callsigns(), QStringList{"QZB"});
        QCOMPARE(list.Addresses(), QStringList{"192.0.2.7"});
        QCOMPARE(problems.size(), 3);
        QVERIFY(problems[0].startsWith("bad call: "));
        QVERIFY(problems[1].startsWith("999.1.1.1: "));
        QVERIFY(problems[2].startsWith("2001:db8::/48: "));
        QVERIFY(list.IsBlocked(QHostAddress("192.0.2.7")));
        // Removal takes any form of the entry.
        QVERIFY(list.RemoveAddress("::ffff:192.0.2.7"));
        QVERIFY(!list.IsBlocked(QHostAddress("192.0.2.7")));
        QVERIFY(list.RemoveCallsign("qzb"));
        // The result tells whether the entry was there, so a second removal of the same callsign
        // gives false.
        QVERIFY(!list.RemoveCallsign("qzb"));
    }

    void matching_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("blockedBy");
        QTest::newRow("IPv4 listed") << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv4 as a dual-stack listener reports it") << "::ffff:192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv4 neighbour") << "192.0.2.8" << "";
        QTest::newRow("IPv6 listed") << "2001:db8:9::1" << "2001:db8:9::1";
        QTest::newRow("IPv6 beside a listed one") << "2001:db8:9::2" << "";
        QTest::newRow("IPv6 in a listed /64") << "2001:db8:1:2:ffff:ffff:ffff:ffff" << "2001:db8:1:2::/64";
        QTest::newRow("IPv6 in the next /64") << "2001:db8:1:3::1" << "";
        // The scope is dropped before matching, so 2001:db8:9::1%1 is caught by the plain
        // 2001:db8:9::1 entry.
        QTest::newRow("IPv6 with a scope") << "2001:db8:9::1%1" << "2001:db8:9::1";
        // The mapped addresses have a zero first half, yet no IPv6 network
        // entry catches an IPv4 peer.
        QTest::newRow("IPv4 is in no IPv6 network") << "::ffff:10.1.1.1" << "";
        // ::/64 covers every address whose first 64 bits are zero, so ::1 falls in it, while
        // mapped IPv4 peers stay outside as the row above shows.
        QTest::newRow("::1 in ::/64") << "::1" << "::/64";
    }
    void matching()
    {
        QFETCH(QString, peer);
        QFETCH(QString, blockedBy);
        TBlockList list;
        // Set gives back an empty list of problems when every entry parses.
        QCOMPARE(list.Set({}, {"192.0.2.7", "2001:db8:9::1", "2001:db8:1:2::/64", "::/64"}), QStringList());
        // BlockedBy gives the text of the entry that matches the peer, or an empty string when
        // none does.
        QCOMPARE(list.BlockedBy(QHostAddress(peer)), blockedBy);
    }

    // A blocked callsign blocks the address the station list gives it, moves
    // with it to a new one, and keeps the last one once it leaves the list.
    void callsignFollowsTheStationList()
    {
        const QHostAddress a("192.0.2.1"), b("192.0.2.2"), c("2001:db8::3");
        struct Step {
            const char *what;
            Rows stations;
            bool blockA, blockB, blockC;
        };
        const Step steps[] = {
            {"listed at A", {{"qzb", "192.0.2.1"}, {"QZC", "192.0.2.2"}}, true, false, false},
            {"moved to B", {{"QZB", "192.0.2.2"}, {"QZC", "192.0.2.1"}}, false, true, false},
            {"gone from the list", {{"QZC", "192.0.2.1"}}, false, true, false},
            {"back at two addresses", {{"QZB", "2001:db8::3"}, {"QZB", "::ffff:192.0.2.1"}}, true, false, true},
            {"an address that is none", {{"QZB", "station.example"}}, true, false, true},
            {"empty list (logged out)", {}, true, false, true},
        };
        TBlockList list;
        // Blocked before the list is known, then listed.
        QVERIFY(list.AddCallsign("qzb"));
        // Before any station list QZB has no address, so nothing is blocked yet.
        QVERIFY(!list.IsBlocked(a));
        for (const Step &s : steps) {
            list.SetStations(s.stations);
            // The steps run in order on one list, so each step's result rests on the one before;
            // SetStations replaces the whole station list each time.
            QCOMPARE((std::array{list.IsBlocked(a), list.IsBlocked(b), list.IsBlocked(c)}),
                     (std::array{s.blockA, s.blockB, s.blockC}));
            // A block that comes from a callsign is reported as the callsign in canonical upper
            // case.
            if (s.blockA)
                QCOMPARE(list.BlockedBy(a), QString("QZB"));
        }
        QVERIFY(list.IsCallsignBlocked(" qzb"));
        QVERIFY(!list.IsCallsignBlocked("QZC"));
        // Unblocked: its addresses are free again.
        QVERIFY(list.RemoveCallsign("QZB"));
        QVERIFY(!list.IsBlocked(a) && !list.IsBlocked(c));
        // Blocked while listed: at once.
        list.SetStations({{"QZC", "192.0.2.2"}});
        QVERIFY(list.AddCallsign("qzc"));
        QVERIFY(list.IsBlocked(b));
    }

    // [Blocked] of Telvoria.ini: read with its problems, written back
    // canonical; a file that cannot be read is never written over.
    void settingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Telvoria.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Files]\nJpegQuality=70\n[Blocked]\nCallsigns=qzb, no good\n"
                "Addresses=::FFFF:192.0.2.7, 2001:db8:1:2::9/64, 300.1.1.1\n");
        f.close();
        TBlockList list;
        QCOMPARE(list.Read(path).size(), 2);
        QVERIFY(list.Readable());
        QCOMPARE(list.Callsigns(), QStringList{"QZB"});
        QCOMPARE(list.Addresses(), (QStringList{"192.0.2.7", "2001:db8:1:2::/64"}));
        // A new address is added after the ones read, and the order holds through Write and a
        // fresh Read.
        QVERIFY(list.AddAddress("2001:db8::1"));
        list.Write(path);
        TBlockList again;
        QCOMPARE(again.Read(path), QStringList());
        QCOMPARE(again.Addresses(), (QStringList{"192.0.2.7", "2001:db8:1:2::/64", "2001:db8::1"}));
        QCOMPARE(again.Callsigns(), QStringList{"QZB"});
        QCOMPARE(ReadIniList(path, "Files/JpegQuality"), std::optional<QStringList>(QStringList{"70"}));

        const QString huge = dir.filePath("huge.ini");
        QFile h(huge);
        QVERIFY(h.open(QIODevice::WriteOnly));
        // The header "[Blocked]\nCallsigns=QZB\n" is 24 bytes, so the file is MaxIniListFileSize +
        // 24 bytes, above the limit; Read reports one problem, takes no entries and marks the list
        // unreadable.
        h.write("[Blocked]\nCallsigns=QZB\n" + QByteArray(MaxIniListFileSize, ';'));
        h.close();
        TBlockList unread;
        QCOMPARE(unread.Read(huge).size(), 1);
        QVERIFY(!unread.Readable());
        QVERIFY(unread.Callsigns().isEmpty());
        QVERIFY(unread.AddCallsign("QZC"));
        // A list that could not be read throws on Write, and the unchanged size on the next line
        // shows the file was left as it was.
        QVERIFY_THROWS_EXCEPTION(std::exception, unread.Write(huge));
        QCOMPARE(QFileInfo(huge).size(), qint64(MaxIniListFileSize) + 24);
    }
};

QTEST_GUILESS_MAIN(TestBlockList)
#include "test_blocklist.moc"
