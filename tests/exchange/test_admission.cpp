// The receiver's admission rules on their own: places, time limits,
// take-overs, shedding and the filing queue's bounds, decided on a clock
// the test sets, so a minute of a peer's life takes no time at all.
#include "exchange/admission.h"
#include "exchange/receiver.h"

#include <QtTest>

#include <algorithm>
#include <set>
#include <vector>

using namespace exchange;
using Due = TAdmissionPolicy::Due;
using Expiry = TAdmissionPolicy::Expiry;

// Registers Due and Expiry with Qt's meta-type system, so that QTest::addColumn and QFETCH can
// carry them as data columns in the rows below.
Q_DECLARE_METATYPE(exchange::TAdmissionPolicy::Due)
Q_DECLARE_METATYPE(exchange::TAdmissionPolicy::Expiry)

namespace {

// The policy with the facts a socket would give, and the steps the
// receiver takes around it.
class Bench {
public:
    // The policy is given two lookups by id: whether bytes have arrived, and whether the sender
    // has finished. They are answered from the Arrived and Finished sets, so a test sets a
    // socket's facts by inserting its id there.
    explicit Bench(ReceiverLimits limits = {})
        : Policy(limits, {[this](int id) { return Arrived.count(id) > 0; },
                          [this](int id) { return Finished.count(id) > 0; }})
    {
    }
    // The policy's lookups capture this, so a copy would keep asking the original's sets; copying
    // and assigning are therefore removed.
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    // A connection accepted at now: placed at once, or waiting and looked
    // at for a take-over (whose victim is then dropped).
    struct Accepted {
        // Ids count up from 1, so the 0 left in Victim can mean that no connection was taken over.
        int Id = 0;
        int Victim = 0;
        // The timer the receiver would arm for this connection. It comes from Place when the
        // connection is placed, or else from TakeOverFor, which fills it even when it finds no
        // victim.
        TAdmissionPolicy::Timer Timer;
    };
    // First Admit decides whether the connection is placed at once. If it is not, TakeOverFor is
    // asked for a victim. The victim is removed before the newcomer is placed, so the newcomer
    // takes the place that just came free.
    Accepted Accept(const QString &group, qint64 now)
    {
        Accepted a;
        // Ids follow the order of accepts, so a lower id is an earlier connection; the tests keep
        // the returned ids to index their rows.
        a.Id = NextId++;
        if (Policy.Admit(a.Id, group, now)) {
            a.Timer = Policy.Place(a.Id, now);
            return a;
        }
        a.Victim = Policy.TakeOverFor(a.Id, now, &a.Timer);
        if (a.Victim) {
            Policy.Remove(a.Victim);
            // This overwrites the timer that TakeOverFor gave the waiting newcomer with the timer
            // for its new place.
            a.Timer = Policy.Place(a.Id, now);
        }
        return a;
    }
    // A connection ends; waiting ones take the places that came free.
    std::vector<int> End(int id, qint64 now)
    {
        Policy.Remove(id);
        std::vector<int> placed;
        // NextToPlace gives 0 when no waiting connection can be placed. The loop places them one
        // at a time until then, returning them in the order they were placed.
        while (const int next = Policy.NextToPlace()) {
            Policy.Place(next, now);
            placed.push_back(next);
        }
        return placed;
    }

    // These are declared before Policy, so they are built before the policy that holds lookups
    // into them.
    std::set<int> Arrived, Finished;
    TAdmissionPolicy Policy;
    int NextId = 1;
};

// Default limits with only the total of sending places and the share per address changed.
ReceiverLimits Small(int sending, int perPeer)
{
    ReceiverLimits l;
    l.MaxSending = sending;
    l.MaxPerPeer = perPeer;
    return l;
}

} // namespace

class TestAdmission : public QObject {
    Q_OBJECT
private slots:
    void placesPerAddressAndInAll_data();
    void placesPerAddressAndInAll();
    void placedTimeLimits_data();
    void placedTimeLimits();
    void waitingMustBringItsFirstByte_data();
    void waitingMustBringItsFirstByte();
    void takeOver_data();
    void takeOver();
    void freedPlacesGoFirstToAddressesHoldingNone_data();
    void freedPlacesGoFirstToAddressesHoldingNone();
    void sheddingAtTheOpenBound_data();
    void sheddingAtTheOpenBound();
    void queueBounds_data();
    void queueBounds();
};

void TestAdmission::placesPerAddressAndInAll_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("placed");
    // All six in one share one address. The forty are distinct addresses. The six in block differ
    // only in the last hextet (arg with base 16), so they fall in one /64. The six in blocks
    // differ in the fourth hextet, so each is a /64 of its own.
    QStringList one, many, block, blocks;
    for (int i = 0; i < 6; ++i)
        one << QStringLiteral("192.0.2.1");
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("198.51.100.%1").arg(i + 1);
    for (int i = 0; i < 6; ++i)
        block << QStringLiteral("2001:db8:1:2::%1").arg(i + 1, 0, 16);
    for (int i = 0; i < 6; ++i)
        blocks << QStringLiteral("2001:db8:1:%1::1").arg(i + 1, 0, 16);
    QTest::newRow("one address holds four places") << one << 4;
    // Forty distinct addresses meet the total of places before any one address reaches its share.
    QTest::newRow("32 places in all") << many << 32;
    QTest::newRow("one IPv6 /64 counts as one address") << block << 4;
    QTest::newRow("IPv6 /64 networks apart") << blocks << 6;
}

void TestAdmission::placesPerAddressAndInAll()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, placed);
    Bench b;
    for (const QString &a : addresses) {
        // Here PeerGroup turns an address into its group. The other tests pass plain strings such
        // as "a" or "z" straight in as groups.
        const auto got = b.Accept(PeerGroup(QHostAddress(a)), 0);
        // Every place is busy since this very moment: none is taken over.
        QCOMPARE(got.Victim, 0);
    }
    QCOMPARE(b.Policy.Placed(), placed);
    QCOMPARE(b.Policy.Waiting(), int(addresses.size()) - placed);
    // Open counts placed and waiting connections together, so it equals the number accepted.
    QCOMPARE(b.Policy.Open(), int(addresses.size()));
}

void TestAdmission::placedTimeLimits_data()
{
    // One placed connection bringing bytesEach at each of dataAt (ms after
    // its place); then the timer it has, and what its end means.
    QTest::addColumn<QList<qint64>>("dataAt");
    QTest::addColumn<qint64>("bytesEach");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<Due>("due");
    QTest::addColumn<qint64>("inMs");
    QTest::addColumn<Expiry>("expiry");
    // The default bound on bytes for one connection. In the last two rows two deliveries each
    // bring half of it, or half plus one.
    const qint64 max = ReceiverLimits{}.MaxBytes;
    QTest::newRow("nothing: first byte within 10 s") << QList<qint64>{} << qint64(0) << true << Due::FirstByte
                                                     << qint64(10000) << Expiry::SentNothing;
    QTest::newRow("bytes, then silence of 30 s") << QList<qint64>{2000} << qint64(100) << true << Due::Silence
                                                 << qint64(30000) << Expiry::Silent;
    // Placed at 7000 with bytes last at +95000: silence would end at +125000, but the whole
    // picture ends at +120000, so it is due in 120000 - 95000 = 25000.
    QTest::newRow("late bytes: the whole picture's 120 s end first")
        << QList<qint64>{30000, 60000, 95000} << qint64(100) << true << Due::WholePicture << qint64(25000)
        << Expiry::TooLong;
    // Bytes at +90000: silence and the whole picture both end at +120000. On the tie the row
    // expects WholePicture.
    QTest::newRow("bytes at 90 s: silence and the whole picture end together")
        << QList<qint64>{90000} << qint64(100) << true << Due::WholePicture << qint64(30000) << Expiry::TooLong;
    QTest::newRow("exactly the most bytes are kept")
        << QList<qint64>{10, 20} << max / 2 << true << Due::Silence << qint64(30000) << Expiry::Silent;
    QTest::newRow("one byte beyond the most is refused")
        << QList<qint64>{10, 20} << max / 2 + 1 << false << Due::None << qint64(0) << Expiry::Silent;
}

void TestAdmission::placedTimeLimits()
{
    QFETCH(QList<qint64>, dataAt);
    QFETCH(qint64, bytesEach);
    QFETCH(bool, kept);
    QFETCH(Due, due);
    QFETCH(qint64, inMs);
    QFETCH(Expiry, expiry);
    Bench b;
    // A clock value other than zero, so the limits must be counted from the place and not from the
    // clock's start.
    constexpr qint64 kPlacedAt = 7000; // any moment of the clock
    const auto a = b.Accept(QStringLiteral("192.0.2.1"), kPlacedAt);
    QVERIFY(b.Policy.IsPlaced(a.Id));
    TAdmissionPolicy::Timer timer = a.Timer;
    bool allKept = true;
    for (const qint64 at : dataAt)
        allKept = b.Policy.Data(a.Id, bytesEach, kPlacedAt + at, &timer) && allKept;
    QCOMPARE(allKept, kept);
    if (!kept) {
        // Refused bytes still count as brought: the drop is a reception.
        QCOMPARE(b.Policy.BytesSeen(a.Id), 2 * bytesEach);
        QCOMPARE(b.Policy.BytesKept(a.Id), bytesEach);
        return;
    }
    QCOMPARE(timer.Why, due);
    QCOMPARE(timer.InMs, inMs);
    QCOMPARE(b.Policy.Expired(a.Id), expiry);
}

void TestAdmission::waitingMustBringItsFirstByte_data()
{
    // Four places, all held by busy connections of 192.0.2.1; one more
    // connection, accepted at 0, waits and is looked at again at lookAt.
    QTest::addColumn<bool>("sameAddress");
    QTest::addColumn<bool>("arrived");
    QTest::addColumn<qint64>("lookAt");
    QTest::addColumn<Due>("due");
    QTest::addColumn<qint64>("inMs");
    QTest::addColumn<Expiry>("expiry");
    // Accepted at 0 and looked at at 0, so the whole 10 s to the first byte remain.
    QTest::newRow("same address, silent: reset 10 s after its accept")
        << true << false << qint64(0) << Due::FirstByte << qint64(10000) << Expiry::SentNothing;
    QTest::newRow("same address, silent, looked at later")
        << true << false << qint64(4000) << Due::FirstByte << qint64(6000) << Expiry::SentNothing;
    QTest::newRow("same address, bytes came: waits without a limit")
        << true << true << qint64(4000) << Due::None << qint64(0) << Expiry::LookAgain;
    QTest::newRow("new address, silent: looks again within a second")
        << false << false << qint64(0) << Due::LookAgain << qint64(1000) << Expiry::LookAgain;
    // Accepted at 0, the first byte is due at 10000. Looked at at 9500, that is 500 ms away,
    // sooner than the next look in 1000, so FirstByte wins.
    QTest::newRow("new address, silent, first byte due before the next look")
        << false << false << qint64(9500) << Due::FirstByte << qint64(500) << Expiry::SentNothing;
    QTest::newRow("new address, bytes came: looks again, never reset")
        << false << true << qint64(9500) << Due::LookAgain << qint64(1000) << Expiry::LookAgain;
}

void TestAdmission::waitingMustBringItsFirstByte()
{
    QFETCH(bool, sameAddress);
    QFETCH(bool, arrived);
    QFETCH(qint64, lookAt);
    QFETCH(Due, due);
    QFETCH(qint64, inMs);
    QFETCH(Expiry, expiry);
    Bench b(Small(4, 4));
    std::vector<int> placed;
    for (int i = 0; i < 4; ++i)
        placed.push_back(b.Accept(QStringLiteral("192.0.2.1"), 0).Id);
    const auto w = b.Accept(sameAddress ? QStringLiteral("192.0.2.1") : QStringLiteral("192.0.2.9"), 0);
    QVERIFY(!b.Policy.IsPlaced(w.Id));
    if (arrived)
        b.Arrived.insert(w.Id);
    // The places stay busy: a kilobyte each every 100 ms.
    TAdmissionPolicy::Timer ignored;
    // The placed connections bring a kilobyte every 100 ms until lookAt, so none is idle or slow
    // enough to make way. With lookAt at 0 the loop does not run.
    for (qint64 t = 100; t <= lookAt; t += 100)
        for (const int id : placed)
            QVERIFY(b.Policy.Data(id, 1000, t, &ignored));
    TAdmissionPolicy::Timer timer;
    QCOMPARE(b.Policy.TakeOverFor(w.Id, lookAt, &timer), 0);
    QCOMPARE(timer.Why, due);
    QCOMPARE(timer.InMs, inMs);
    QCOMPARE(b.Policy.Expired(w.Id), expiry);
}

void TestAdmission::takeOver_data()
{
    // Two places, held by connections of 192.0.2.1 and 192.0.2.2 placed at
    // 0, each bringing its bytes every 100 ms until it stops; at now a
    // newcomer arrives.
    QTest::addColumn<QList<int>>("bytesPerTick");
    QTest::addColumn<QList<qint64>>("stopAt");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("newcomerHoldsOne");
    QTest::addColumn<bool>("queueFull");
    QTest::addColumn<int>("victim"); // index of the place, -1 for none
    QTest::addColumn<Due>("due");
    QTest::addColumn<qint64>("inMs");
    // Later than any now in the rows, so a place with this stop time brings bytes at every tick.
    const qint64 never = 1'000'000;
    QTest::newRow("busy places: look again within a second")
        << QList<int>{100, 100} << QList<qint64>{never, never} << qint64(900) << false << false << -1 << Due::LookAgain
        << qint64(1000);
    // Stops at 200 and 500 leave the places idle for 1800 and 1500 ms at 2000, so place 0, idle
    // longest, is the victim.
    QTest::newRow("the longest idle makes way") << QList<int>{100, 100} << QList<qint64>{200, 500} << qint64(2000)
                                                 << false << false << 0 << Due::None << qint64(0);
    // Place 0 stopped at 1500, so it is only 500 ms idle at 2000 and no victim is found.
    QTest::newRow("idle less than a second is kept") << QList<int>{100, 100} << QList<qint64>{1500, never}
                                                      << qint64(2000) << false << false << -1 << Due::LookAgain
                                                      << qint64(1000);
    // Place 1 brings 1 byte every 100 ms, which is 10 B/s; at 5000 it has been placed for 5 s, so
    // it is judged slow and makes way.
    QTest::newRow("under 100 B/s after 5 s makes way") << QList<int>{100, 1} << QList<qint64>{never, never}
                                                        << qint64(5000) << false << false << 1 << Due::None
                                                        << qint64(0);
    // At 4900 the trickler is 100 ms short of being judged, so the next look is due in exactly
    // that time.
    QTest::newRow("a trickler is not judged before 5 s") << QList<int>{100, 1} << QList<qint64>{never, never}
                                                          << qint64(4900) << false << false << -1 << Due::LookAgain
                                                          << qint64(100);
    // Rates of 50 and 20 B/s are both under 100, and the slower one, place 1, is the victim.
    QTest::newRow("the slowest of two tricklers") << QList<int>{5, 2} << QList<qint64>{never, never} << qint64(5000)
                                                   << false << false << 1 << Due::None << qint64(0);
    // 10 bytes every 100 ms is exactly 100 B/s, which the row expects not to count as slow.
    QTest::newRow("100 B/s is fast enough") << QList<int>{10, 10} << QList<qint64>{never, never} << qint64(5000)
                                             << false << false << -1 << Due::LookAgain << qint64(1000);
    // At 6000 place 0 has been idle 2000 ms and place 1 trickles at 10 B/s; the row expects the
    // idle one to be chosen.
    QTest::newRow("idle goes before slow") << QList<int>{100, 1} << QList<qint64>{4000, never} << qint64(6000)
                                            << false << false << 0 << Due::None << qint64(0);
    // A stop at 0 means neither place ever sends. The newcomer's address holds a place, so the row
    // expects no take-over and only the 10 s first-byte limit.
    QTest::newRow("not for an address that holds a place") << QList<int>{100, 100} << QList<qint64>{0, 0}
                                                            << qint64(2000) << true << false << -1 << Due::FirstByte
                                                            << qint64(10000);
    QTest::newRow("not while the filing queue is full") << QList<int>{100, 100} << QList<qint64>{0, 0} << qint64(2000)
                                                         << false << true << -1 << Due::FirstByte << qint64(10000);
}

void TestAdmission::takeOver()
{
    QFETCH(QList<int>, bytesPerTick);
    QFETCH(QList<qint64>, stopAt);
    QFETCH(qint64, now);
    QFETCH(bool, newcomerHoldsOne);
    QFETCH(bool, queueFull);
    QFETCH(int, victim);
    QFETCH(Due, due);
    QFETCH(qint64, inMs);
    Bench b(Small(2, 2));
    const int places[2] = {b.Accept(QStringLiteral("192.0.2.1"), 0).Id, b.Accept(QStringLiteral("192.0.2.2"), 0).Id};
    TAdmissionPolicy::Timer ignored;
    for (qint64 t = 100; t <= now; t += 100)
        for (int i = 0; i < 2; ++i)
            if (t <= stopAt[i])
                QVERIFY(b.Policy.Data(places[i], bytesPerTick[i], t, &ignored));
    if (queueFull)
        b.Policy.Enqueued(b.Policy.Limits().MaxQueuedBytes);
    const auto n = b.Accept(newcomerHoldsOne ? QStringLiteral("192.0.2.1") : QStringLiteral("192.0.2.9"), now);
    QCOMPARE(n.Victim, victim < 0 ? 0 : places[victim]);
    QCOMPARE(b.Policy.IsPlaced(n.Id), victim >= 0);
    // Both places stay held whether or not a take-over happened: either the victim is replaced by
    // the newcomer or nothing changes.
    QCOMPARE(b.Policy.Placed(), 2);
    if (victim >= 0) {
        // The newcomer has the place, and its own first-byte time.
        QCOMPARE(n.Timer.Why, Due::FirstByte);
        QCOMPARE(b.Policy.Waiting(), 0);
        return;
    }
    QCOMPARE(n.Timer.Why, due);
    QCOMPARE(n.Timer.InMs, inMs);
    QCOMPARE(b.Policy.Waiting(), 1);
}

void TestAdmission::freedPlacesGoFirstToAddressesHoldingNone_data()
{
    // Places held (in order), connections waiting (in order), one place
    // freed: the waiting one that gets it.
    QTest::addColumn<int>("perPeer");
    QTest::addColumn<QStringList>("placed");
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<int>("freed");
    QTest::addColumn<int>("chosen");
    // Freeing one of a's places leaves b as the only waiting address with no place, so waiting
    // index 2 gets it.
    QTest::newRow("an address holding none first") << 2 << QStringList{"a", "a"} << QStringList{"a", "a", "b"} << 0
                                                    << 2;
    // Freeing a's place leaves c and a holding none. c was accepted first, so waiting index 1 gets
    // it, ahead of the older b, which holds a place.
    QTest::newRow("the oldest of those holding none") << 2 << QStringList{"a", "b"} << QStringList{"b", "c", "a"} << 0
                                                      << 1;
    // Freeing c's place leaves b and a with one place each, so the oldest waiting connection, b at
    // index 0, gets it.
    QTest::newRow("the oldest when all hold some") << 2 << QStringList{"a", "b", "c"} << QStringList{"b", "a"} << 2
                                                   << 0;
    // Freeing c's place: a already holds its share of 2, so a is passed over and b at index 1 gets
    // it.
    QTest::newRow("an address at its share is passed over")
        << 2 << QStringList{"a", "a", "b", "c"} << QStringList{"a", "b"} << 3 << 1;
}

void TestAdmission::freedPlacesGoFirstToAddressesHoldingNone()
{
    QFETCH(int, perPeer);
    QFETCH(QStringList, placed);
    QFETCH(QStringList, waiting);
    QFETCH(int, freed);
    QFETCH(int, chosen);
    // Exactly as many places as holders, so every waiting connection really waits.
    Bench b(Small(int(placed.size()), perPeer));
    std::vector<int> holders, waiters;
    for (const QString &g : placed)
        holders.push_back(b.Accept(g, 0).Id);
    for (const QString &g : waiting) {
        const auto w = b.Accept(g, 0);
        QCOMPARE(w.Victim, 0);
        waiters.push_back(w.Id);
    }
    QCOMPARE(b.Policy.Placed(), int(placed.size()));
    // Only one place is freed, so exactly one waiting connection should be placed.
    const std::vector<int> got = b.End(holders[size_t(freed)], 10);
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0], waiters[size_t(chosen)]);
}

void TestAdmission::sheddingAtTheOpenBound_data()
{
    // Two places held by address z; then waiting connections from the
    // addresses given, each accepted at its time and either silent ("s"),
    // with bytes ("b") or with bytes and its sender finished ("f"). At 5 s,
    // with 8 open at most: the waiting one reset, and when none is, how
    // soon to look again.
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QList<qint64>>("acceptedAt");
    QTest::addColumn<QString>("facts");
    QTest::addColumn<int>("victim"); // index, -1 for none
    QTest::addColumn<qint64>("retryMs");
    // The waiting x connections are at 300, 100 and 200. x has the most waiting, and its oldest
    // silent one, accepted at 100, is index 2.
    QTest::newRow("the oldest silent one of the address holding most")
        << QStringList{"x", "y", "x", "x"} << QList<qint64>{300, 50, 100, 200} << "ssss" << 2 << qint64(-1);
    QTest::newRow("silent before those that sent") << QStringList{"x", "x", "y"} << QList<qint64>{100, 200, 300}
                                                   << "bbs" << 2 << qint64(-1);
    // Accepted at 4700, it is 300 ms old at 5000. It becomes a second old at 5700, so the retry is
    // 700.
    QTest::newRow("a silent one accepted within the second is left alone")
        << QStringList{"x"} << QList<qint64>{4700} << "s" << -1 << qint64(700);
    // x's connection at index 3 is finished, so the newest x connection still unfinished, index 2,
    // is chosen.
    QTest::newRow("none silent: the newest unfinished one beyond an even share")
        << QStringList{"x", "x", "x", "x", "y"} << QList<qint64>{100, 200, 300, 400, 150} << "bbbfb" << 2
        << qint64(-1);
    // x's newest was accepted at 4500, only 500 ms before the look, so it is skipped and index 2
    // is chosen.
    QTest::newRow("a just-accepted one beyond the share is left alone")
        << QStringList{"x", "x", "x", "x", "y"} << QList<qint64>{100, 200, 300, 4500, 150} << "bbbbb" << 2
        << qint64(-1);
    QTest::newRow("a finished picture is never given up")
        << QStringList{"x", "x", "x", "x", "y"} << QList<qint64>{100, 200, 300, 400, 150} << "ffffb" << -1
        << qint64(-1);
    // Two waiting per address: the row expects nobody shed and no retry (-1).
    QTest::newRow("an even share is kept") << QStringList{"x", "x", "y", "y"} << QList<qint64>{100, 200, 300, 400}
                                           << "bbbb" << -1 << qint64(-1);
}

void TestAdmission::sheddingAtTheOpenBound()
{
    QFETCH(QStringList, from);
    QFETCH(QList<qint64>, acceptedAt);
    QFETCH(QString, facts);
    QFETCH(int, victim);
    QFETCH(qint64, retryMs);
    ReceiverLimits limits = Small(2, 2);
    limits.MaxOpen = 8;
    Bench b(limits);
    b.Accept(QStringLiteral("z"), 0);
    b.Accept(QStringLiteral("z"), 0);
    std::vector<int> ids;
    for (qsizetype i = 0; i < from.size(); ++i) {
        // Books only: whether it could take over a place is not the question.
        const int id = b.NextId++;
        QVERIFY(!b.Policy.Admit(id, from[i], acceptedAt[i]));
        ids.push_back(id);
        if (facts[i] != u's')
            b.Arrived.insert(id);
        if (facts[i] == u'f')
            b.Finished.insert(id);
    }
    QCOMPARE(b.Policy.Waiting(), int(from.size()));
    qint64 retry = 0;
    // Asked at 5000; it gives the id to reset or 0, and sets retry to how soon to look again, -1
    // in the rows that expect no look.
    const int got = b.Policy.ShedVictim(5000, &retry);
    QCOMPARE(got, victim < 0 ? 0 : ids[size_t(victim)]);
    QCOMPARE(retry, retryMs);
}

void TestAdmission::queueBounds_data()
{
    // Pictures already waiting to be filed (and their bytes), then six
    // connections from six addresses: how many are read, and whether the
    // receiver takes in more.
    QTest::addColumn<int>("maxQueued");
    QTest::addColumn<qint64>("maxQueuedBytes");
    QTest::addColumn<int>("maxOpen");
    QTest::addColumn<int>("queued");
    QTest::addColumn<qint64>("bytesEach");
    QTest::addColumn<int>("placed");
    QTest::addColumn<bool>("full");
    const qint64 mib = 1024 * 1024;
    // With nothing queued, a queue of four entries still places only four of the six accepted.
    QTest::newRow("each place holds an entry of the queue") << 4 << 32 * mib << 256 << 0 << qint64(0) << 4 << false;
    // One picture already waiting to be filed leaves three of the four queue entries for the
    // places.
    QTest::newRow("queued pictures leave fewer places") << 4 << 32 * mib << 256 << 1 << qint64(1000) << 3 << false;
    QTest::newRow("a full queue: nobody read, nothing taken in")
        << 4 << 32 * mib << 256 << 4 << qint64(1000) << 0 << true;
    QTest::newRow("bytes under their bound") << 128 << qint64(1000) << 256 << 1 << qint64(999) << 6 << false;
    // Queued bytes equal to their bound count as full: nobody is placed.
    QTest::newRow("bytes at their bound") << 128 << qint64(1000) << 256 << 1 << qint64(1000) << 0 << true;
    // Six open connections reach the bound of six: all six are placed, yet the policy reports
    // full.
    QTest::newRow("open connections at their bound") << 128 << 32 * mib << 6 << 0 << qint64(0) << 6 << true;
}

void TestAdmission::queueBounds()
{
    QFETCH(int, maxQueued);
    QFETCH(qint64, maxQueuedBytes);
    QFETCH(int, maxOpen);
    QFETCH(int, queued);
    QFETCH(qint64, bytesEach);
    QFETCH(int, placed);
    QFETCH(bool, full);
    ReceiverLimits limits;
    limits.MaxQueued = maxQueued;
    limits.MaxQueuedBytes = maxQueuedBytes;
    limits.MaxOpen = maxOpen;
    Bench b(limits);
    for (int i = 0; i < queued; ++i)
        b.Policy.Enqueued(bytesEach);
    for (int i = 0; i < 6; ++i)
        b.Accept(QStringLiteral("192.0.2.%1").arg(i + 1), 0);
    QCOMPARE(b.Policy.Placed(), placed);
    QCOMPARE(b.Policy.Full(), full);
    // The window files the pictures that were waiting: the rest are read,
    // as far as the queue's entries go.
    for (int i = 0; i < queued; ++i)
        b.Policy.Dequeued(bytesEach);
    while (const int next = b.Policy.NextToPlace())
        b.Policy.Place(next, 0);
    QCOMPARE(b.Policy.Placed(), std::min(6, maxQueued));
    QCOMPARE(b.Policy.Queued(), 0);
}

// Runs the test with a GUI-less Qt application.
QTEST_GUILESS_MAIN(TestAdmission)
#include "test_admission.moc"
