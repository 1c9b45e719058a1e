// The port-mapping decisions against recorded routers, the reachability
// texts, and Telvoria.ini.
#include "fakerouter.h"

#include "base/errors.h"
#include "directory/directorycore.h"
#include "network/networksettings.h"
#include "network/portmapcore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace network;
using A = TPmpAnswer;
using Phase = TMapState::Phase;

// Each test builds a TPortMapper on a FakePmp and a FakeUpnp and checks both the returned
// TMapState and what the fakes were asked or now hold. When a test never sets a port, the mapper
// asks for the pair 27222 and 27223 on its own.
class TestPortMapCore : public QObject {
    Q_OBJECT
private slots:
    void natPmpMapsBothPortsAndRenewsAtHalfTheGrantedLifetime()
    {
        FakePmp pmp;
        FakeUpnp upnp;
        // Only 27223 is shortened to 120 seconds while 27222 keeps what it asked for. The renewal
        // then follows the shortest lease: half of 120 is 60, not half of 3600.
        pmp.Answers[27223] = A{A::Kind::Granted, 0, {}, 27223, 120}; // the router shortens one lease
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Mapped);
        QCOMPARE(s.Method, MapMethod::NatPmp);
        QCOMPARE(s.Outside, QString("81.2.3.4"));
        QCOMPARE(m.RenewInSeconds(), 60);
        // Once NAT-PMP grants both ports, UPnP is never tried, not even discovery.
        QVERIFY(upnp.Calls.isEmpty());
        // Renewal asks again the same way; the release removes both.
        QCOMPARE(m.Map().Now, Phase::Mapped);
        m.Release();
        // A release is a map request with lifetime 0 for each private port. The fake grants these
        // at once, so they are the last two calls in port order.
        QCOMPARE(pmp.Calls.mid(pmp.Calls.size() - 2), QStringList({"map 27222 0 0", "map 27223 0 0"}));
        // After a release nothing is held, so no renewal is scheduled.
        QCOMPARE(m.RenewInSeconds(), 0);
    }

    void anotherOutsidePortIsNoMappingAndIsGivenBack()
    {
        FakePmp pmp;
        FakeUpnp upnp;
        // The router moved 27223 elsewhere because another machine has it;
        // UPnP shows whose it is.
        pmp.Answers[27223] = A{A::Kind::Granted, 0, {}, 27224, 3600};
        // The NAT-PMP grant of 27224 instead of 27223 counts as a conflict, not a mapping. The
        // UPnP entry for 27223 is read only to name the holder, and that holder becomes the
        // Detail.
        upnp.Table[27223] = {0, "192.168.1.9", 27223, 0};
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Failed);
        QCOMPARE(s.Failure, MapFailure::Conflict);
        QCOMPARE(s.Port, uint16_t(27223));
        QCOMPARE(s.Detail, QString("192.168.1.9"));
        QVERIFY(pmp.Calls.contains("map 27222 0 0"));
        QVERIFY(pmp.Calls.contains("map 27223 0 0"));
        // Nothing added over UPnP, the other machine's entry untouched, and
        // the port 27222 mapping made on the way taken back.
        QVERIFY(!upnp.Calls.join(',').contains("add 27223"));
        QCOMPARE(upnp.Table.value(27223).Client, QString("192.168.1.9"));
        QVERIFY(!upnp.Table.contains(27222));
        // Held() reports None because both NAT-PMP mappings were given back, including the 27222
        // mapping that had been granted.
        QCOMPARE(m.Held(), MapMethod::None);
    }

    void otherPortAloneIsToldAsSuch()
    {
        FakePmp pmp;
        FakeUpnp upnp;
        upnp.Finds = TUpnpLink::Found::None;
        // 27222 is granted at 40000 and UPnP finds no router to say whose the port is. The result
        // is OtherPort with the granted port as Detail, and the outside address is still reported.
        pmp.Answers[27222] = A{A::Kind::Granted, 0, {}, 40000, 3600};
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Failure, MapFailure::OtherPort);
        QCOMPARE(s.Detail, QString("40000"));
        QCOMPARE(s.Outside, QString("81.2.3.4"));
    }

    void upnpWhenNatPmpIsSilent()
    {
        FakePmp pmp;
        // With an empty address answer the mapper turns to UPnP. The LAN address from Discover
        // becomes the client, and each port maps to the same internal port.
        pmp.Address = A{};
        FakeUpnp upnp;
        upnp.External = "81.9.9.9";
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Mapped);
        QCOMPARE(s.Method, MapMethod::Upnp);
        QCOMPARE(s.Outside, QString("81.9.9.9"));
        QCOMPARE(upnp.Table.value(27222).Client, QString("192.168.1.20"));
        QCOMPARE(upnp.Table.value(27223).InternalPort, uint16_t(27223));
        // UPnP asks for 3600-second leases, so the renewal comes at half, 1800.
        QCOMPARE(m.RenewInSeconds(), 1800);
        m.Release();
        QVERIFY(upnp.Table.isEmpty());
    }

    void upnpLeaseLimits_data()
    {
        QTest::addColumn<bool>("permanentOnly");
        QTest::addColumn<uint32_t>("cap");
        QTest::addColumn<QString>("secondAdd");
        QTest::addColumn<int>("renew");
        // Entry 0 of Calls is discover and entry 1 is the first add, for 27222 at 3600. With
        // PermanentOnly that first add fails, so entry 2 is the retry with lease 0, and the
        // renewal is 600.
        QTest::newRow("only permanent leases: asked again with 0") << true << 0u << "add 27222 192.168.1.20 0" << 600;
        // Here the first add succeeds, but the fake stores 300 in place of 3600, so entry 2 is the
        // 3600 request for 27223. The renewal is half the stored 300, which is 150. This shows
        // that the mapper reads back the granted lease.
        QTest::newRow("router shortens the lease") << false << 300u << "add 27223 192.168.1.20 3600" << 150;
    }
    void upnpLeaseLimits()
    {
        QFETCH(bool, permanentOnly);
        QFETCH(uint32_t, cap);
        QFETCH(QString, secondAdd);
        QFETCH(int, renew);
        FakePmp pmp;
        pmp.Address = A{};
        FakeUpnp upnp;
        upnp.PermanentOnly = permanentOnly;
        upnp.LeaseCap = cap;
        TPortMapper m(pmp, upnp);
        QCOMPARE(m.Map().Now, Phase::Mapped);
        QCOMPARE(upnp.Calls.at(2), secondAdd);
        QCOMPARE(m.RenewInSeconds(), renew);
    }

    void refusalsAndConflictsLeaveNothingBehind_data()
    {
        QTest::addColumn<int>("add27223");      // Add's answer for 27223
        QTest::addColumn<QString>("holder");     // a client already holding 27223
        QTest::addColumn<int>("holderPort");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("detail");
        QTest::newRow("not authorized") << 606 << "" << 0 << int(MapFailure::Refused) << "UPnP error 606";
        QTest::newRow("conflict answered") << 718 << "" << 0 << int(MapFailure::Conflict) << "";
        QTest::newRow("held by another machine") << 0 << "192.168.1.9" << 27223 << int(MapFailure::Conflict) << "192.168.1.9";
        QTest::newRow("held by another port here") << 0 << "192.168.1.20" << 8080 << int(MapFailure::Conflict) << "192.168.1.20";
    }
    void refusalsAndConflictsLeaveNothingBehind()
    {
        QFETCH(int, add27223);
        QFETCH(QString, holder);
        QFETCH(int, holderPort);
        QFETCH(int, failure);
        QFETCH(QString, detail);
        FakePmp pmp;
        // A NAT-PMP refusal sends the mapper to UPnP, where 27222 is added before 27223 fails.
        // Each row therefore also checks that 27222 is removed again.
        pmp.Address = A{A::Kind::Refused, 2, {}, 0, 0};
        FakeUpnp upnp;
        if (add27223)
            upnp.AddCodes[27223] = add27223;
        if (!holder.isEmpty())
            upnp.Table[27223] = {0, holder, uint16_t(holderPort), 0};
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Failed);
        QCOMPARE(int(s.Failure), failure);
        QCOMPARE(s.Port, uint16_t(27223));
        QCOMPARE(s.Detail, detail);
        QVERIFY(!upnp.Table.contains(27222));
        // A holder's entry stays as it was, with its internal port unchanged, and the failed ports
        // leave no entry of ours.
        QCOMPARE(upnp.Table.contains(27223), !holder.isEmpty());
        if (!holder.isEmpty())
            QCOMPARE(upnp.Table.value(27223).InternalPort, uint16_t(holderPort));
        QCOMPARE(m.RenewInSeconds(), 0);
    }

    void ownEarlierMappingIsRefreshed()
    {
        FakePmp pmp;
        pmp.Address = A{};
        FakeUpnp upnp;
        // An entry with our client and matching internal port is taken as ours. It is added again
        // with the full 3600 lease instead of being reported as a conflict.
        upnp.Table[27222] = {0, "192.168.1.20", 27222, 100}; // left from a run that crashed
        TPortMapper m(pmp, upnp);
        QCOMPARE(m.Map().Now, Phase::Mapped);
        QCOMPARE(upnp.Table.value(27222).Lease, 3600u);
    }

    void nothingAnswers()
    {
        FakePmp pmp;
        pmp.Address = A{};
        FakeUpnp upnp;
        upnp.Finds = TUpnpLink::Found::None;
        TPortMapper m(pmp, upnp);
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Failed);
        QCOMPARE(s.Failure, MapFailure::NoRouter);
        upnp.Finds = TUpnpLink::Found::NotConnected;
        // The same mapper can be asked again after a failure. A gateway found but not connected
        // gives a different failure from no gateway at all.
        QCOMPARE(m.Map().Failure, MapFailure::NotConnected);
    }

    void failedRenewalReleasesAndTriesAgain()
    {
        FakePmp pmp;
        FakeUpnp upnp;
        TPortMapper m(pmp, upnp);
        QCOMPARE(m.Map().Method, MapMethod::NatPmp);
        // The renewal finds NAT-PMP gone, so the NAT-PMP mapping is released with lifetime 0
        // before UPnP maps afresh. Held() then follows the new method.
        pmp.Address = A{}; // the router lost NAT-PMP
        const TMapState s = m.Map();
        QCOMPARE(s.Method, MapMethod::Upnp);
        QVERIFY(pmp.Calls.contains("map 27222 0 0"));
        QCOMPARE(m.Held(), MapMethod::Upnp);
    }

    // A renewal that fails on the second port gives back the first port's
    // mapping of the round before too, not only what this round made.
    void renewalFailingPartWayLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("natPmp");
        QTest::newRow("NAT-PMP") << true;
        QTest::newRow("UPnP") << false;
    }
    void renewalFailingPartWayLeavesNothingBehind()
    {
        QFETCH(bool, natPmp);
        FakePmp pmp;
        FakeUpnp upnp;
        if (!natPmp)
            pmp.Address = A{};
        TPortMapper m(pmp, upnp);
        QCOMPARE(m.Map().Now, Phase::Mapped);
        // Now every second-port request fails, by either way.
        pmp.Answers[27223] = A{A::Kind::Refused, 2, {}, 0, 0};
        // Any nonzero code makes the fake's Add for 27223 fail without touching the table.
        upnp.AddCodes[27223] = 501;
        // The earlier round's calls are cleared so the check below sees only what this renewal
        // sent.
        pmp.Calls.clear();
        QCOMPARE(m.Map().Now, Phase::Failed);
        QCOMPARE(m.Held(), MapMethod::None);
        QVERIFY(upnp.Table.isEmpty());
        // For NAT-PMP, the release of 27223 left from the round before must appear even though
        // this round never obtained 27223.
        if (natPmp)
            QVERIFY(pmp.Calls.contains("map 27223 0 0"));
    }

    void upnpReleaseSparesAPortTakenSince()
    {
        FakePmp pmp;
        pmp.Address = A{};
        FakeUpnp upnp;
        TPortMapper m(pmp, upnp);
        QCOMPARE(m.Map().Now, Phase::Mapped);
        // Our 27223 entry is overwritten by another client. Release removes only 27222, so it must
        // check who holds an entry before calling Remove.
        upnp.Table[27223] = {0, "192.168.1.9", 27223, 0}; // our lease lapsed, another took it
        m.Release();
        QVERIFY(!upnp.Table.contains(27222));
        QCOMPARE(upnp.Table.value(27223).Client, QString("192.168.1.9"));
    }

    void stoppingMidwayKeepsNothing()
    {
        FakePmp pmp;
        FakeUpnp upnp;
        TPortMapper m(pmp, upnp);
        int asked = 0;
        // Stopping answers false on its first call and true on every later one. The mapper gets
        // through one port, then ends Off and releases the port it had mapped.
        m.Stopping = [&] { return ++asked > 1; }; // after the first port
        const TMapState s = m.Map();
        QCOMPARE(s.Now, Phase::Off);
        QVERIFY(pmp.Calls.contains("map 27222 0 0"));
        QCOMPARE(m.Held(), MapMethod::None);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        for (const char *a : {"10.1.2.3", "172.20.0.1", "192.168.0.1", "100.64.0.1", "100.127.255.254", "127.0.0.1",
                              "169.254.1.1", "0.0.0.0", "192.0.2.1", "198.18.0.1", "203.0.113.9", "224.0.0.1",
                              "255.255.255.255", "fd00::1", "fe80::1", "::1", "", "nonsense"})
            QTest::newRow(a) << QString(a) << false;
        for (const char *a : {"81.2.3.4", "11.22.33.1", "100.63.255.255", "100.128.0.1", "172.32.0.1", "2a01:4f8::1"})
            QTest::newRow(a) << QString(a) << true;
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        QCOMPARE(IsPublicAddress(address), isPublic);
    }

    void reachability_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("saw");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("warning");
        // Each row gives the inputs and a fragment that must appear in the text, so rows may check
        // only part of a sentence.
        const int mapped = int(Phase::Mapped), failed = int(Phase::Failed), none = int(MapFailure::None);
        QTest::newRow("direct, whatever the router") << true << failed << int(MapFailure::NoRouter) << "" << "81.2.3.4" << true
                                                     << "Reachable directly at 81.2.3.4" << false;
        // A directory on the home network sees a private address of ours:
        // nothing is known of the Internet side.
        QTest::newRow("directory on the home network") << true << failed << int(MapFailure::NoRouter) << "" << "192.168.1.20" << true
                                                       << "Not reachable from the Internet: no router answered" << true;
        QTest::newRow("home directory, mapped") << true << mapped << none << "81.2.3.4" << "192.168.1.20" << true
                                                << "Reachable: TCP 27222-27223 mapped on the router (UPnP), outside address 81.2.3.4" << false;
        QTest::newRow("mapped, directory agrees") << true << mapped << none << "81.2.3.4" << "81.2.3.4" << false
                                                  << "TCP 27222-27223 mapped on the router (UPnP), outside address 81.2.3.4" << false;
        QTest::newRow("mapped, not logged in yet") << true << mapped << none << "81.2.3.4" << "" << false
                                                   << "outside address 81.2.3.4" << false;
        QTest::newRow("second translation") << true << mapped << none << "100.70.1.2" << "81.2.3.4" << false
                                            << "Not reachable from the Internet: the directory sees 81.2.3.4 but the router's outside address is 100.70.1.2" << true;
        QTest::newRow("router outside private") << true << mapped << none << "10.0.0.2" << "" << false
                                                << "outside address 10.0.0.2 is not public" << true;
        QTest::newRow("conflict") << true << failed << int(MapFailure::Conflict) << "" << "81.2.3.4" << false
                                  << "the router already forwards TCP 27223 to 192.168.1.9; forward TCP 27222-27223 to this machine" << true;
        QTest::newRow("no router") << true << failed << int(MapFailure::NoRouter) << "" << "" << false
                                   << "no router answered" << true;
        QTest::newRow("working") << true << int(Phase::Working) << none << "" << "" << false << "Asking the router" << false;
        QTest::newRow("off") << false << int(Phase::Off) << none << "" << "81.2.3.4" << false
                             << "Port mapping off: the directory sees 81.2.3.4" << false;
    }
    void reachability()
    {
        QFETCH(bool, on);
        QFETCH(int, phase);
        QFETCH(int, failure);
        QFETCH(QString, outside);
        QFETCH(QString, saw);
        QFETCH(bool, local);
        QFETCH(QString, says);
        QFETCH(bool, warning);
        TMapState s;
        s.Now = Phase(phase);
        s.Method = MapMethod::Upnp;
        s.Failure = MapFailure(failure);
        s.Outside = outside;
        s.Port = 27223;
        // Detail carries a holder only for a conflict, matching what Map produces, so the conflict
        // row can name 192.168.1.9.
        s.Detail = s.Failure == MapFailure::Conflict ? "192.168.1.9" : "";
        const TReachability r = DescribeReachability(on, s, saw, local);
        QVERIFY2(r.Text.contains(says), qPrintable(r.Text));
        QCOMPARE(r.Warning, warning);
    }

    void ownRowOfTheList()
    {
        TStationList list;
        // Column 0 holds callsigns and column 1 addresses, in rows 0 to 3. Row 1 is another
        // station.
        list.SetRowCount(4);
        list.SetCell(0, 1, "G4ABC");
        list.SetCell(1, 1, "81.1.1.1");
        list.SetCell(0, 2, "tes t1");
        // Callsigns are compared after trimming and without regard to case. "test1 " matches
        // TEST1, but "tes t1" does not, because its inner space stays. The address found is
        // returned trimmed.
        list.SetCell(0, 3, "test1 ");
        list.SetCell(1, 3, " 81.2.3.4 ");
        QCOMPARE(OwnListedAddress(list, 3, "TEST1"), QString("81.2.3.4"));
        // A count of 3 includes row 3 and a count of 2 leaves it out, so the count is the last row
        // searched.
        QCOMPARE(OwnListedAddress(list, 2, "TEST1"), QString()); // beyond the count
        QCOMPARE(OwnListedAddress(list, 3, " "), QString());
        // A count far above the four rows still returns an empty address when no callsign matches.
        QCOMPARE(OwnListedAddress(list, 1 << 30, "NONE"), QString());
    }

    void settingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Telvoria.ini");
        // A missing file means mapping is on.
        QVERIFY(ReadPortMapping(dir.path())); // no file: on
        auto write = [&](const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        // Windows line endings are read. Only a clear false turns mapping off, so an unreadable
        // value leaves it on.
        write("[Network]\r\nPortMapping=false\r\n");
        QVERIFY(!ReadPortMapping(dir.path()));
        write("[Network]\nPortMapping=nonsense\n");
        QVERIFY(ReadPortMapping(dir.path()));
        // A file of some 70 KB is not treated as settings, so its false is ignored and the
        // default, on, holds.
        write("[Network]\nPortMapping=false\n" + QByteArray(70 * 1024, '#')); // not a settings file
        QVERIFY(ReadPortMapping(dir.path()));
        write("[Network]\nPortMapping=true\n[Other]\nKept=1\n");
        WritePortMapping(dir.path(), false);
        QVERIFY(!ReadPortMapping(dir.path()));
        // Writing the setting keeps the other sections of the file.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Other/Kept").toString(), QString("1"));
        // A folder in the file's place cannot be written over.
        QVERIFY(QDir(dir.path()).mkpath("blocked/Telvoria.ini"));
        // When the path of the settings file is a folder, the failed write throws TError and is
        // not silently ignored.
        QVERIFY_THROWS_EXCEPTION(TError, WritePortMapping(dir.filePath("blocked"), true));
    }
};

// The tests create no widgets, so the runner needs no GUI application.
QTEST_GUILESS_MAIN(TestPortMapCore)
#include "test_portmapcore.moc"
