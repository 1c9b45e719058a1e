// The directory core: request bytes, reply collection and the reading of
// replies into the station list's texts.
#include "base/errors.h"
#include "directory/directorycore.h"
#include "directory/stationmemory.h"

#include <QRandomGenerator>
#include <QtTest>

// Registers TDirectoryRequest with Qt's metatype system, so it can serve as a column in
// requestBytes_data and be read back with QFETCH.
Q_DECLARE_METATYPE(TDirectoryRequest)

namespace {
// A minimal HTTP/1.0 success header that ends in CR LF CR LF. Tests put it in front of a body, so
// the reader has to get past a status line and a blank line before the stations.
const QByteArray kHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

// Rows 1..rows of the list as "call|address|information".
QStringList Rows(const TStationList &list, int rows)
{
    // Row 0 is the heading and is skipped. An empty row reads "||". Cells are read whether or not
    // the row is within RowCount, so rows left over from an earlier reply can be checked.
    QStringList out;
    for (int r = 1; r <= rows; ++r)
        out << list.Cell(0, r) + u'|' + list.Cell(1, r) + u'|' + list.Cell(2, r);
    return out;
}

TDirectorySettings Settings(const QString &call, const QString &info, const QString &port,
                            const QString &server = QStringLiteral("dir.example"))
{
    // Fields go in the order callsign, information, port, server. The default server is the Host
    // that every expected request in requestBytes_data ends with.
    return TDirectorySettings{call, info, port, server};
}
} // namespace

// Each private slot is a test. A slot named X_data fills a table, and QtTest runs X once per row,
// with QFETCH reading columns by name and type.
class TestDirectoryCore : public QObject {
    Q_OBJECT
private slots:
    void requestBytes_data()
    {
        // Every expected request is a GET line ending in HTTP/1.0, then a REFERER line, a Host
        // line and an empty line, all with bare LF line ends.
        QTest::addColumn<TDirectoryRequest>("kind");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("bytes");
        const auto in = TDirectoryRequest::LogIn;
        // On log-in the information is sent with its spaces as %20, and the port text goes in the
        // REFERER line.
        QTest::newRow("log-in") << in << "QZB" << "On air now" << "80"
                                << QByteArray("GET /cgi-bin/rodix.pl?call=QZB&text=On%20air%20now HTTP/1.0\n"
                                              "REFERER: 80\nHost: dir.example\n\n");
        // Every space is dropped from the callsign, inner ones too, so " QZB 1 " becomes QZB1.
        QTest::newRow("spaces leave the callsign")
            << in << " QZB 1 " << "x" << "80"
            << QByteArray("GET /cgi-bin/rodix.pl?call=QZB1&text=x HTTP/1.0\nREFERER: 80\nHost: dir.example\n\n");
        // Spaces are the only characters escaped. &, # and % go out raw, so "a&b #1 100%" gives
        // text=a&b%20#1%20100%.
        QTest::newRow("& # % go out unchanged")
            << in << "QZB" << "a&b #1 100%" << "80"
            << QByteArray("GET /cgi-bin/rodix.pl?call=QZB&text=a&b%20#1%20100% HTTP/1.0\n"
                          "REFERER: 80\nHost: dir.example\n\n");
        // Characters beyond ASCII are not percent-encoded. Each goes out as a single raw byte, so
        // seven characters give six bytes plus %20.
        QTest::newRow("8-bit information")
            << in << "QZB" << QString::fromUtf8("Grüße €") << "80"
            << QByteArray("GET /cgi-bin/rodix.pl?call=QZB&text=Gr\xfc\xdf" "e%20\x80 HTTP/1.0\n"
                          "REFERER: 80\nHost: dir.example\n\n");
        // The port is read as an integer and written back as a number: "  +8080" gives REFERER:
        // 8080. Empty information still yields a bare "text=".
        QTest::newRow("port with blanks and sign")
            << in << "QZB" << "" << "  +8080"
            << QByteArray("GET /cgi-bin/rodix.pl?call=QZB&text= HTTP/1.0\nREFERER: 8080\nHost: dir.example\n\n");
        // Log-out replaces the information with "logout" and the referer with "off". The callsign
        // is still stripped of spaces.
        QTest::newRow("log-out never shows the port")
            << TDirectoryRequest::LogOut << "QZB 1" << "On air" << "8080"
            << QByteArray("GET /cgi-bin/rodix.pl?call=QZB1&text=logout HTTP/1.0\nREFERER: off\n"
                          "Host: dir.example\n\n");
        // The list request carries neither call nor text, only "?list", but it still sends the
        // port.
        QTest::newRow("list") << TDirectoryRequest::List << "QZB" << "On air" << "81"
                              << QByteArray("GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: 81\n"
                                            "Host: dir.example\n\n");
    }
    void requestBytes()
    {
        QFETCH(TDirectoryRequest, kind);
        QFETCH(QString, call);
        QFETCH(QString, info);
        QFETCH(QString, port);
        QFETCH(QByteArray, bytes);
        // The whole byte array is compared, so a single missing or extra LF fails the row.
        QCOMPARE(BuildDirectoryRequest(kind, Settings(call, info, port)), bytes);
    }

    void requestChoice()
    {
        // A true first argument yields List whatever the second is. With it false, the second
        // picks LogOut when true and LogIn when false. All four combinations are checked.
        QCOMPARE(ChooseDirectoryRequest(false, false), TDirectoryRequest::LogIn);
        QCOMPARE(ChooseDirectoryRequest(false, true), TDirectoryRequest::LogOut);
        QCOMPARE(ChooseDirectoryRequest(true, false), TDirectoryRequest::List);
        QCOMPARE(ChooseDirectoryRequest(true, true), TDirectoryRequest::List);
    }

    void badPortText_data()
    {
        QTest::addColumn<QString>("port");
        // Each text is rejected by the integer conversion. A trailing blank fails even though
        // leading blanks pass. 2147483648 is one past the largest signed 32-bit value, and a hex
        // prefix is not accepted.
        QTest::newRow("word") << "http";
        QTest::newRow("empty") << "";
        QTest::newRow("trailing blank") << "80 ";
        QTest::newRow("sign alone") << "-";
        QTest::newRow("beyond 32 bits") << "2147483648";
        QTest::newRow("hex") << "0x50";
    }
    void badPortText()
    {
        QFETCH(QString, port);
        // Every request converts the port, the log-out too.
        for (auto kind : {TDirectoryRequest::LogIn, TDirectoryRequest::LogOut, TDirectoryRequest::List}) {
            try {
                // The settings are otherwise valid, so only the port text can raise the TError.
                BuildDirectoryRequest(kind, Settings("QZB", "x", port));
                QFAIL("no error");
            } catch (const TError &e) {
                // The message quotes the port text exactly as given, blanks included.
                QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(port));
            }
        }
        // The connect port never throws on the same text; it falls back to 80.
        QCOMPARE(DirectoryConnectPort(port), uint16_t(80));
    }

    void connectPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("expected");
        // Values that parse but lie outside the port range also give 80: zero, negatives and
        // 65536. The top value 65535 is kept.
        QTest::newRow("plain") << "8080" << 8080;
        QTest::newRow("leading blanks") << "  81" << 81;
        QTest::newRow("lowest 32-bit") << "-2147483648" << 80;
        QTest::newRow("zero") << "0" << 80;
        QTest::newRow("beyond ports") << "65536" << 80;
        QTest::newRow("highest port") << "65535" << 65535;
    }
    void connectPort()
    {
        QFETCH(QString, port);
        QFETCH(int, expected);
        // The port is cast to int to match the int column, so QCOMPARE sees like types.
        QCOMPARE(int(DirectoryConnectPort(port)), expected);
    }

    void reply_data()
    {
        // before: a station-format reply applied first (empty: a fresh list).
        QTest::addColumn<QByteArray>("before");
        // stations is the count the reply reports. rowCount is the visible row count including
        // heading row 0. rows starts at row 1 and may reach past rowCount.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<int>("stations");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<QStringList>("rows"); // rows 1.. shown or not

        // Each record is '#' call ';' address ';' information ';'. Two stations give RowCount 3,
        // and the row after them is empty.
        const QByteArray two = "#QZB;192.0.2.1;Hello;\n#QZC;192.0.2.7;Testing again;\n";
        QTest::newRow("two stations")
            << QByteArray() << two << false << 2 << 3
            << QStringList{"QZB|192.0.2.1|Hello", "QZC|192.0.2.7|Testing again", "||"};
        // The second record lacks its closing ';', so it is not counted and RowCount stays 2. Its
        // fields still land in row 2, with the trailing LF inside the information.
        QTest::newRow("last record not closed is not counted")
            << QByteArray() << QByteArray("#QZB;192.0.2.1;Hello;\n#QZC;192.0.2.7;Testing again\n") << false << 1
            << 2 << QStringList{"QZB|192.0.2.1|Hello", "QZC|192.0.2.7|Testing again\n"};
        // The header bytes, and the CR LF after the last ';', go into no field.
        QTest::newRow("after the HTTP header")
            << QByteArray() << kHeader + "#QZB;192.0.2.1;Hi;\r\n" << false << 1 << 2
            << QStringList{"QZB|192.0.2.1|Hi", "||"};
        // No newline is needed after the final ';' for the record to count.
        QTest::newRow("reply ends on the last ;")
            << QByteArray() << QByteArray("#QZB;a;b;") << false << 1 << 2 << QStringList{"QZB|a|b", "||"};
        // Fields are cut to 9, 49 and 99 characters. ABCDEFGHIJKL keeps ABCDEFGHI, 60 a's keep 49
        // and 150 i's keep 99.
        QTest::newRow("fields cut to 9, 49, 99")
            << QByteArray() << "#ABCDEFGHIJKL;" + QByteArray(60, 'a') + ";" + QByteArray(150, 'i') + ";\n" << false
            << 1 << 2 << QStringList{"ABCDEFGHI|" + QString(49, 'a') + "|" + QString(99, 'i'), "||"};
        // In record format LF is no separator; it stays inside each field.
        QTest::newRow("fields run across lines")
            << QByteArray() << QByteArray("#QZB\n;host\nname;two\nlines;") << false << 1 << 2
            << QStringList{"QZB\n|host\nname|two\nlines", "||"};
        // Once a record has opened, a '#' inside its information does not start a new one.
        QTest::newRow("# inside information is kept")
            << QByteArray() << QByteArray("#QZB;a;Net #5 tonight;\n") << false << 1 << 2
            << QStringList{"QZB|a|Net #5 tonight", "||"};
        // The information ends at its ';'. The bytes after it, "two\nthree\n", are skipped up to
        // the next '#', so QZC still lands in row 2.
        QTest::newRow("; cuts information, rest up to # ignored")
            << QByteArray() << QByteArray("#QZB;a;one;two\nthree\n#QZC;b;c;\n") << false << 2 << 3
            << QStringList{"QZB|a|one", "QZC|b|c", "||"};
        // Record format does not look for the end of the header. The '#' in X-Note opens a record,
        // and "bad" is counted as a station.
        QTest::newRow("# in a header line starts a record")
            << QByteArray() << QByteArray("HTTP/1.0 200 OK\r\nX-Note: #bad;x;y;\r\n\r\n#QZB;a;b;\n") << false << 2
            << 3 << QStringList{"bad|x|y", "QZB|a|b", "||"};
        // With no station, row 1's information shows the no-station text and RowCount stays at its
        // floor of 2.
        QTest::newRow("no # at all")
            << QByteArray() << kHeader + "nothing here; at all;\n" << false << 0 << 2
            << QStringList{"||No Stations On Line"};
        QTest::newRow("empty reply") << QByteArray() << QByteArray() << false << 0 << 2
                                     << QStringList{"||No Stations On Line"};
        QTest::newRow("a lone #") << QByteArray() << QByteArray("#") << false << 0 << 2
                                  << QStringList{"||No Stations On Line"};
        // The explicit length 22 keeps the bytes after the NUL at index 10. Reading stops at that
        // NUL, so QZC is never seen.
        QTest::newRow("NUL ends the text")
            << QByteArray() << QByteArray("#QZB;a;b;\n\0#QZC;c;d;\n", 22) << false << 1 << 2
            << QStringList{"QZB|a|b", "||"};
        // The NUL ends the text before the record closes, so nothing is counted. The address "a"
        // written during the pass stays, while the call cell is emptied.
        QTest::newRow("NUL inside a field")
            << QByteArray() << QByteArray("#QZB;a;b\0c;\n", 12) << false << 0 << 2
            << QStringList{"|a|No Stations On Line"};

        // Five stations, applied first as the earlier reply, fill rows 1 to 5.
        const QByteArray five = "#S1;h1;i1;#S2;h2;i2;#S3;h3;i3;#S4;h4;i4;#S5;h5;i5;";
        // A reply with no record writes the no-station text into row 1 and clears its call.
        // RowCount drops to 2, yet rows 2 to 5 keep the old stations as stored, hidden rows.
        QTest::newRow("no station after five keeps the old rows")
            << five << kHeader << false << 0 << 6
            << QStringList{"||No Stations On Line", "S2|h2|i2", "S3|h3|i3", "S4|h4|i4", "S5|h5|i5", "||"};
        // One new station overwrites row 1 and row 2 is cleared. Rows 3 to 5 keep the earlier
        // texts.
        QTest::newRow("shorter list keeps rows beyond those shown")
            << five << QByteArray("#T1;g1;j1;") << false << 1 << 2
            << QStringList{"T1|g1|j1", "||", "S3|h3|i3", "S4|h4|i4", "S5|h5|i5"};

        // List format.
        QTest::newRow("list")
            << QByteArray() << kHeader + "QZB;Hello;\nQZC;Hi there;\n" << true << 2 << 3
            << QStringList{"QZB||Hello", "QZC||Hi there", "||"};
        // In list format only columns 0 and 2 are written. Addresses from the earlier record reply
        // stay in column 1, even in row 3, whose call and information are cleared.
        QTest::newRow("list never writes addresses")
            << QByteArray("#OLD;10.0.0.1;x;\n#OLD2;10.0.0.2;y;\n#OLD3;10.0.0.3;z;\n")
            << kHeader + "QZB;Hello;\nQZC;Hi;\n" << true << 2 << 3
            << QStringList{"QZB|10.0.0.1|Hello", "QZC|10.0.0.2|Hi", "|10.0.0.3|", "||"};
        // A body whose first line is a number followed by ";" and LF is taken as a count, not as a
        // station.
        QTest::newRow("count line skipped")
            << QByteArray() << kHeader + "3;\nQZB;Hello;\n" << true << 1 << 2 << QStringList{"QZB||Hello", "||"};
        // Lines without a ';' before the first station are passed over.
        QTest::newRow("lines before the first ; skipped")
            << QByteArray() << kHeader + "Stations\n\nQZB;Hello;\n" << true << 1 << 2
            << QStringList{"QZB||Hello", "||"};
        // The count line is recognised only when LF follows its ';' directly. With CR LF, "3"
        // becomes a call and its information runs to the next ';', taking in CR LF and QZB.
        QTest::newRow("count line ended by CR LF is a station")
            << QByteArray() << kHeader + "3;\r\nQZB;Hello;\n" << true << 1 << 2
            << QStringList{"3||\r\nQZB", "||"};
        // After a row's second ';', the rest of its line is skipped.
        QTest::newRow("list: rest of a line after the second ; ignored")
            << QByteArray() << kHeader + "QZB;Hello;extra;stuff\nQZC;Hi;\n" << true << 2 << 3
            << QStringList{"QZB||Hello", "QZC||Hi", "||"};
        QTest::newRow("list body without ;")
            << QByteArray() << kHeader + "no stations\nat all\n" << true << 0 << 2
            << QStringList{"||No Stations On Line"};
        // A header with nothing after it yields no station.
        QTest::newRow("list with nothing after the header")
            << QByteArray() << kHeader << true << 0 << 2 << QStringList{"||No Stations On Line"};
        QTest::newRow("list: count line only")
            << QByteArray() << kHeader + "0;\n" << true << 0 << 2 << QStringList{"||No Stations On Line"};
        QTest::newRow("list: count line and no further ;")
            << QByteArray() << kHeader + "3;\nQZB\n" << true << 0 << 2 << QStringList{"||No Stations On Line"};
        // List format reads only after the blank line that ends a header, so a body without one
        // gives no station.
        QTest::newRow("list without header end")
            << QByteArray() << QByteArray("QZB;Hello;\nQZC;Hi;\n") << true << 0 << 2
            << QStringList{"||No Stations On Line"};
        // A call with no ';' closing its information is not counted.
        QTest::newRow("list: ; at the very end")
            << QByteArray() << kHeader + "QZB;" << true << 0 << 2 << QStringList{"||No Stations On Line"};
    }
    void reply()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, reply);
        QFETCH(bool, monitor);
        QFETCH(int, stations);
        QFETCH(int, rowCount);
        QFETCH(QStringList, rows);

        TStationList list;
        if (!before.isEmpty())
            ApplyDirectoryReply(list, before, false, 1);
        // The last argument is the starting count. It is 1 throughout this table, and
        // firstRowFromZeroCount covers 0.
        const TReplyOutcome out = ApplyDirectoryReply(list, reply, monitor, 1);
        QCOMPARE(out.StationCount, stations);
        QCOMPARE(list.RowCount(), rowCount);
        // The label follows the station count, e.g. "SSTV Stations On Line = 2" for two stations.
        QCOMPARE(out.Label, QStringLiteral("SSTV Stations On Line = %1").arg(stations));
        QCOMPARE(Rows(list, int(rows.size())), rows);
        // The column headings in row 0 are present after every apply, whatever the earlier
        // contents were.
        QCOMPARE(list.Cell(0, 0), QStringLiteral("Callsign"));
        QCOMPARE(list.Cell(2, 0), QStringLiteral("Information"));
    }

    void firstRowFromZeroCount()
    {
        // A count of 0 starts at row 1 like a count of 1.
        TStationList list;
        const TReplyOutcome out = ApplyDirectoryReply(list, "#QZB;a;b;", false, 0);
        QCOMPARE(out.StationCount, 1);
        QCOMPARE(list.Cell(0, 1), QStringLiteral("QZB"));
    }

    void textStopsAtNul()
    {
        TStationList list;
        // The 12 given bytes hold a NUL at index 7, so Text keeps only the seven bytes before it.
        const TReplyOutcome out = ApplyDirectoryReply(list, QByteArray("#A;b;c;\0junk", 12), false, 1);
        QCOMPARE(out.Text, QByteArray("#A;b;c;"));
    }

    void manyStationsAreBounded()
    {
        QByteArray reply;
        // 1500 records, each "#S<n>;h;i;", numbered from 1.
        for (int i = 1; i <= 1500; ++i)
            reply += "#S" + QByteArray::number(i) + ";h;i;\n";
        TStationList list;
        const TReplyOutcome out = ApplyDirectoryReply(list, reply, false, 1);
        // Counting stops at MaxStations. The row at that index holds S1000, the thousandth record,
        // so earlier records are kept in order and later ones dropped.
        QCOMPARE(out.StationCount, TStationList::MaxStations);
        QCOMPARE(list.RowCount(), TStationList::MaxStations + 1);
        QCOMPARE(list.Cell(0, TStationList::MaxStations), QStringLiteral("S1000"));
        // Storage stays within MaxRows even though more records were offered.
        QVERIFY(list.StoredRows() <= TStationList::MaxRows);
    }

    void splitReply_data()
    {
        QTest::addColumn<int>("pieceSize");
        // Piece sizes of 1, 7 and 100 bytes split the reply at different points, including inside
        // fields and the header.
        QTest::newRow("bytes") << 1;
        QTest::newRow("7") << 7;
        QTest::newRow("100") << 100;
    }
    void splitReply()
    {
        // However the reply arrives, it is read once, whole.
        QFETCH(int, pieceSize);
        const QByteArray reply = kHeader + "#QZB;192.0.2.1;Hello;\n#QZC;192.0.2.7;Testing again;\n#QZD;x;y;\n";
        TReplyCollector collector;
        // mid clamps the last piece to whatever bytes remain.
        for (qsizetype i = 0; i < reply.size(); i += pieceSize)
            collector.Append(reply.mid(i, pieceSize));
        // The collector joins the pieces in order and unchanged, so the parsed result cannot
        // depend on how the reply was split.
        QCOMPARE(collector.Bytes(), reply);
        TStationList whole, pieces;
        ApplyDirectoryReply(whole, reply, false, 1);
        const TReplyOutcome out = ApplyDirectoryReply(pieces, collector.Bytes(), false, 1);
        QCOMPARE(out.StationCount, 3);
        // Four rows cover the three stations and the empty row after them.
        QCOMPARE(Rows(pieces, 4), Rows(whole, 4));
    }

    void collectorCutsAtLimit()
    {
        TReplyCollector c;
        // Five chunks of 300000 bytes, 1.5 million in all, are appended.
        const QByteArray chunk(300000, '#');
        for (int i = 0; i < 5; ++i)
            c.Append(chunk);
        // Bytes keeps exactly MaxBytes, and Cut records that the rest was dropped.
        QCOMPARE(c.Bytes().size(), TReplyCollector::MaxBytes);
        QVERIFY(c.Cut());
        // Clear resets the Cut flag as well as the bytes.
        c.Clear();
        QVERIFY(c.Bytes().isEmpty());
        QVERIFY(!c.Cut());
        // Exactly MaxBytes is no cut; only a byte beyond the limit sets Cut.
        c.Append(QByteArray(TReplyCollector::MaxBytes, 'x'));
        QVERIFY(!c.Cut());
    }

    void garbage_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<QByteArray>("alphabet"); // empty: any byte but NUL
        // The fixed seeds give the same noise on each run. Restricted alphabets make separators
        // frequent, so many records and rows open and close.
        QTest::newRow("separators, station") << 1u << false << QByteArray("#;\n\r a");
        QTest::newRow("separators, list") << 2u << true << QByteArray(";\n\r a#");
        QTest::newRow("bytes, station") << 3u << false << QByteArray();
        QTest::newRow("bytes, list") << 4u << true << QByteArray();
    }
    void garbage()
    {
        // A full-size reply of noise: the list stays within its bounds.
        QFETCH(quint32, seed);
        QFETCH(bool, monitor);
        QFETCH(QByteArray, alphabet);
        QRandomGenerator rng(seed);
        QByteArray reply(TReplyCollector::MaxBytes, '\0');
        for (char &c : reply)
            c = alphabet.isEmpty() ? char(rng.bounded(1, 256)) : alphabet[rng.bounded(int(alphabet.size()))];
        if (monitor)
            reply.replace(1000, 4, "\r\n\r\n");
        TReplyCollector collector;
        collector.Append(reply);
        // "more" pushes past MaxBytes, so Cut is set and the reply is read as truncated.
        collector.Append("more");
        QVERIFY(collector.Cut());
        TStationList list;
        const TReplyOutcome out = ApplyDirectoryReply(list, collector.Bytes(), monitor, 1);
        QVERIFY(out.StationCount >= 0 && out.StationCount <= TStationList::MaxStations);
        // RowCount is stations plus one for the heading, but never below 2.
        QCOMPARE(list.RowCount(), std::max(2, out.StationCount + 1));
        QVERIFY(list.StoredRows() <= TStationList::MaxRows);
        for (int r = 1; r < list.StoredRows(); ++r) {
            // The field limits 9, 49 and 99 hold for every stored row, not only the visible ones.
            QVERIFY(list.Cell(0, r).size() <= 9);
            QVERIFY(list.Cell(1, r).size() <= 49);
            QVERIFY(list.Cell(2, r).size() <= 99);
        }
    }

    // Which replies are failures: nothing at all, or a status line that is
    // there and no success. Everything else is read as a list, as before.
    void replyFailed_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason"); // empty: read as a list
        // An empty reply is the only failure that has no status line.
        QTest::newRow("closed without a word") << QByteArray() << "closed without a reply";
        QTest::newRow("200, HTTP/1.0") << kHeader + "#QZB;192.0.2.1;x;\n" << "";
        QTest::newRow("200, HTTP/1.1, no body") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << "";
        // Any 2xx status succeeds, even one with no reason text.
        QTest::newRow("204 without reason") << QByteArray("HTTP/1.0 204\r\n\r\n") << "";
        QTest::newRow("404 with a list body") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n0;\n") << "HTTP status 404";
        QTest::newRow("500 with a record") << QByteArray("HTTP/1.0 500 Oops\r\n\r\n#QZB;192.0.2.1;x;\n") << "HTTP status 500";
        QTest::newRow("503, status line alone") << QByteArray("HTTP/1.1 503") << "HTTP status 503";
        // A redirect counts as a failure: only a success status is read as a list.
        QTest::newRow("302") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /\r\n\r\n") << "HTTP status 302";
        QTest::newRow("431, LF line ends") << QByteArray("HTTP/1.0 431 Too large\n\n0;\n") << "HTTP status 431";
        QTest::newRow("no status line: records") << QByteArray("#QZB;192.0.2.1;x;\n") << "";
        QTest::newRow("no status line: empty list") << QByteArray("0;\n") << "";
        // The status line must open the reply. "HTTP/1.0 500" further in is ignored, and the bytes
        // are read as a list.
        QTest::newRow("no status line: garbage") << QByteArray("\x01\xff HTTP/1.0 500") << "";
        // The code must be exactly three digits; four digits or letters make it no status line.
        QTest::newRow("not a status line: four digits") << QByteArray("HTTP/1.0 5000 x\r\n\r\n") << "";
        QTest::newRow("not a status line: letters") << QByteArray("HTTP/1.0 5xx x\r\n\r\n") << "";
        // Only an upper-case "HTTP/" prefix is recognised.
        QTest::newRow("lower case") << QByteArray("http/1.0 500 x\r\n\r\n") << "";
    }
    void replyFailed()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        QCOMPARE(DirectoryReplyFailure(reply), reason);
        // Failed is true exactly when Failure returns a reason.
        QCOMPARE(DirectoryReplyFailed(reply), !reason.isEmpty());
    }

    // Whether a reply came as whole as it says: by its Content-Length, and
    // by a list's count line. One that says neither is taken as it came.
    void replyComplete_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason"); // empty: whole
        // Each record is 18 bytes, so the body is 36.
        const QByteArray two = "#QZB;192.0.2.1;x;\n#QZC;192.0.2.2;y;\n"; // 36 bytes
        auto withLength = [](const QByteArray &field, const QByteArray &body, const QByteArray &end = "\r\n\r\n") {
            return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + field + end + body;
        };
        QTest::newRow("length met") << withLength("Content-Length: 36", two) << "";
        // A body longer than the stated length still counts as whole.
        QTest::newRow("more than the length") << withLength("Content-Length: 18", two) << "";
        QTest::newRow("one byte short") << withLength("Content-Length: 37", two) << "reply cut short: 36 of 37 bytes";
        // The reason gives the bytes received after the header and the length stated.
        QTest::newRow("cut at 8256 of a long list")
            << withLength("Content-Length: 20000", QByteArray(8256, 'x')) << "reply cut short: 8256 of 20000 bytes";
        // The field name matches in any case, and blanks around the value are trimmed.
        QTest::newRow("name in any case, spaces round the value")
            << withLength("content-LENGTH:   99 ", two) << "reply cut short: 36 of 99 bytes";
        QTest::newRow("LF line ends") << QByteArray("HTTP/1.0 200 OK\nContent-Length: 40\n\n") + two
                                      << "reply cut short: 36 of 40 bytes";
        QTest::newRow("body cut to nothing") << withLength("Content-Length: 36", {}) << "reply cut short: 0 of 36 bytes";
        // With two Content-Length fields, the larger value is the one checked.
        QTest::newRow("the larger of two lengths")
            << withLength("Content-Length: 36\r\nContent-Length: 50", two) << "reply cut short: 36 of 50 bytes";
        // Older services send no length, or one that says nothing.
        QTest::newRow("no length") << kHeader + two << "";
        // The length is ignored unless it is plain digits of a bounded size, so words, a sign or
        // 16 digits all leave the reply taken as whole.
        QTest::newRow("length not a number") << withLength("Content-Length: many", two) << "";
        QTest::newRow("length with a sign") << withLength("Content-Length: -5", two) << "";
        QTest::newRow("length of 16 digits") << withLength("Content-Length: 1000000000000000", two) << "";
        // Without a header end, and likewise without a status line, Content-Length is not checked.
        QTest::newRow("header never ended") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n") << "";
        QTest::newRow("length in a reply without a status line")
            << QByteArray("Content-Length: 500\r\n\r\n") + two << "";
        // A list's count line.
        QTest::newRow("count met") << kHeader + "2;\nQZB;x;\nQZC;y;\n" << "";
        // The last row counts without its LF, because its second ';' closes it.
        QTest::newRow("count met, last line without LF") << kHeader + "2;\nQZB;x;\nQZC;y;" << "";
        QTest::newRow("count of none") << kHeader + "0;\n" << "";
        QTest::newRow("more rows than counted") << kHeader + "1;\nQZB;x;\nQZC;y;\n" << "";
        // 82 full rows against a count of 1000 give "82 of 1000 stations".
        QTest::newRow("82 of 1000") << kHeader + "1000;\n" + QByteArray("QZB;x;\n").repeated(82)
                                    << "reply cut short: 82 of 1000 stations";
        // "QZC;y" lacks its closing ';', so only one of the two counted rows is complete.
        QTest::newRow("last row cut in its information") << kHeader + "2;\nQZB;x;\nQZC;y" << "reply cut short: 1 of 2 stations";
        QTest::newRow("cut after the count line") << kHeader + "3;" << "reply cut short: 0 of 3 stations";
        // The 12-byte body meets its length, so the count check is the one that reports.
        QTest::newRow("count, length met, rows short")
            << withLength("Content-Length: 12", "2;\nQZB;x;\nQZ") << "reply cut short: 1 of 2 stations";
        // A first line that is not a bare number before ';' is no count line.
        QTest::newRow("first line no count") << kHeader + "3 stations;\nQZB;x;\n" << "";
        QTest::newRow("first line a station") << kHeader + "QZB;x;\n" << "";
        QTest::newRow("count line in a reply without header") << QByteArray("3;\nQZB;x;\n") << "";
    }
    void replyComplete()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        // The Incomplete text and the Failure text must be equal.
        QCOMPARE(DirectoryReplyIncomplete(reply), reason);
        // A reply cut short is a directory failure like the others.
        QCOMPARE(DirectoryReplyFailure(reply), reason);
    }

    // The servers one exchange tries, in order, from the server in use.
    void serverOrder_data()
    {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("order");
        // The order is the server in use, then the listed servers after its position, wrapping
        // round to the top.
        const QStringList abc{"a.example", "b.example", "c.example"};
        QTest::newRow("first listed") << "a.example" << abc << abc;
        QTest::newRow("middle: on, wrapping round") << "b.example" << abc
                                                    << QStringList{"b.example", "c.example", "a.example"};
        QTest::newRow("last: wrapping round") << "c.example" << abc
                                              << QStringList{"c.example", "a.example", "b.example"};
        QTest::newRow("not listed: the list from the top")
            << "own.example" << abc << QStringList{"own.example", "a.example", "b.example", "c.example"};
        // The server in use is returned as typed. Listed entries are compared trimmed and without
        // case.
        QTest::newRow("as typed, found without case or spaces")
            << " B.Example " << abc << QStringList{" B.Example ", "c.example", "a.example"};
        // Blank entries and repeats are skipped, and kept entries appear trimmed. After a.example
        // come c.example and then b.example from the wrap.
        QTest::newRow("blank lines and repeats passed over")
            << "a.example" << QStringList{"", " b.example ", "  ", "B.EXAMPLE", "a.example", "c.example"}
            << QStringList{"a.example", "c.example", "b.example"};
        QTest::newRow("nothing listed") << "a.example" << QStringList{} << QStringList{"a.example"};
        QTest::newRow("only itself listed") << "a.example" << QStringList{"a.example"} << QStringList{"a.example"};
        // An empty or blank server in use stands alone, and the list is not consulted.
        QTest::newRow("no server given stands alone") << "" << abc << QStringList{""};
        QTest::newRow("spaces are no server either") << "  " << abc << QStringList{"  "};
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("s%1.example").arg(i);
        QStringList bounded{"s38.example", "s39.example"};
        // Starting from s38, order is s38 and s39, then s0 upward until MaxDirectoryServers names
        // are held.
        for (int i = 0; bounded.size() < MaxDirectoryServers; ++i)
            bounded << QStringLiteral("s%1.example").arg(i);
        QTest::newRow("a long list, bounded") << "s38.example" << many << bounded;
    }
    void serverOrder()
    {
        QFETCH(QString, inUse);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, order);
        QCOMPARE(DirectoryServerOrder(inUse, listed), order);
    }

    void listKeepsHiddenRows()
    {
        TStationList list;
        list.SetRowCount(4);
        list.SetCell(0, 3, "C3");
        // Shrinking RowCount hides rows but keeps their stored cells, which reappear when it grows
        // again.
        list.SetRowCount(2);
        QCOMPARE(list.Cell(0, 3), QStringLiteral("C3"));
        list.SetRowCount(5);
        QCOMPARE(list.Cell(0, 3), QStringLiteral("C3"));
        // Writing a cell at MaxRows leaves storage within MaxRows.
        list.SetCell(0, TStationList::MaxRows, "beyond");
        QVERIFY(list.StoredRows() <= TStationList::MaxRows);
        // A RowCount below 2 is raised to 2.
        list.SetRowCount(1);
        QCOMPARE(list.RowCount(), 2);
    }

    // Minutes on line count from the first list that named a station; a
    // station that leaves the lists starts again from zero when it comes
    // back; only the rows of the stations counted take part.
    void minutesOnLine()
    {
        // AtMs is the time of each reply in milliseconds. Minutes maps each call to its expected
        // minutes, with -1 meaning not on line.
        const struct {
            qint64 AtMs;
            QStringList Listed;
            QStringList Beyond; // rows after the stations, left from before
            QList<std::pair<const char *, int>> Minutes;
        } replies[] = {
            {0, {"QZA", "QZB"}, {}, {{"QZA", 0}, {"QZB", 0}, {"QZC", -1}}},
            {61'000, {"QZB", "QZC"}, {"QZA"}, {{"QZA", -1}, {"QZB", 1}, {"QZC", 0}}},
            {179'999, {"QZC", "QZA", "QZB"}, {}, {{"QZA", 0}, {"QZB", 2}, {"QZC", 1}}},
            {180'000, {"QZB"}, {"QZA", "QZB"}, {{"QZA", -1}, {"QZB", 3}, {"QZC", -1}}},
        };
        TStationMemory memory;
        for (const auto &r : replies) {
            TStationList list;
            const QStringList rows = r.Listed + r.Beyond;
            list.SetRowCount(int(rows.size()) + 1);
            for (int i = 0; i < rows.size(); ++i)
                list.SetCell(0, i + 1, rows[i]);
            // Only the first Listed.size() rows are given as stations, so names in Beyond do not
            // count as listed.
            memory.Listed(list, int(r.Listed.size()), r.AtMs);
            // Minutes are whole minutes rounded down. QZB gives 1 at 61000 ms, 2 at 179999 and 3
            // at 180000. QZA, absent at 61000, restarts at 0 when it returns at 179999.
            for (const auto &[call, minutes] : r.Minutes)
                QVERIFY2(memory.MinutesOnLine(call, r.AtMs) == minutes,
                         qPrintable(QStringLiteral("%1 at %2 ms").arg(call).arg(r.AtMs)));
        }
    }

    // The chosen station is found by its callsign among the stations only,
    // and a row matches a filter by callsign or information in any case.
    void findAndFilter()
    {
        TStationList list;
        list.SetRowCount(4);
        const char *rows[][2] = {{"QZB", "Portable in the hills"}, {"QZC", "Home"}, {"ABC", "HILLS too"}};
        for (int i = 0; i < 3; ++i) {
            list.SetCell(0, i + 1, rows[i][0]);
            list.SetCell(2, i + 1, rows[i][1]);
        }
        // RowOf searches rows 1 to the given count for an exact callsign match and returns 0 when
        // none is found.
        QCOMPARE(TStationMemory::RowOf(list, 3, "QZC"), 2);
        QCOMPARE(TStationMemory::RowOf(list, 2, "ABC"), 0); // beyond the stations
        // The callsign match is case-sensitive, so "qzc" is not found.
        QCOMPARE(TStationMemory::RowOf(list, 3, "qzc"), 0);
        QCOMPARE(TStationMemory::RowOf(list, 3, ""), 0);
        const std::pair<const char *, QList<int>> filters[] = {
            {"", {1, 2, 3}}, {"  ", {1, 2, 3}}, {"qz", {1, 2}}, {"hills", {1, 3}}, {"Home", {2}}, {"x", {}}};
        for (const auto &[text, matching] : filters) {
            QList<int> got;
            for (int row = 1; row <= 3; ++row)
                if (TStationMemory::Matches(list, row, text))
                    got << row;
            QVERIFY2(got == matching, text);
        }
    }
};

// Runs the tests with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestDirectoryCore)
#include "test_directorycore.moc"
