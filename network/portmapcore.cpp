/*
 * Decides how the two station ports get forwarded on the home router, and what the status bar says
 * about it. TPortMapper::Map tries NAT-PMP and then UPnP through the two link interfaces. It
 * records what it holds in HeldBy, HeldPorts and ShortestLease, and each failed try gives back
 * what it had taken before it returns a TMapState. RenewInSeconds turns the held lease into the
 * next wake-up, and Release removes what is held. DescribeReachability uses IsPublicAddress and
 * SameAddress to combine that state with the address the directory reports into the operator's
 * text and a warning flag.
 */
#include "network/portmapcore.h"

#include "directory/directorycore.h"

#include <QHostAddress>

#include <algorithm>

namespace network {

namespace {

// Port, detail and outside default to 0 and empty, so the early NoRouter and NotConnected returns
// can omit them.
TMapState Failed(MapFailure why, uint16_t port = 0, const QString &detail = QString(), const QString &outside = QString())
{
    TMapState s;
    s.Now = TMapState::Phase::Failed;
    s.Failure = why;
    s.Port = port;
    s.Detail = detail;
    s.Outside = outside;
    return s;
}

// A mapped state carries no port or detail, because both ports succeed together or the whole try
// fails.
TMapState Mapped(MapMethod method, const QString &outside)
{
    TMapState s;
    s.Now = TMapState::Phase::Mapped;
    s.Method = method;
    s.Outside = outside;
    return s;
}

// A default TMapState is Phase::Off with no failure, which DescribeReachability's mapping-on
// branch turns into empty text without a warning.
TMapState Stopped()
{
    return TMapState{};
}

// Names the first and second station port in array order as one range.
QString PortsText()
{
    return QStringLiteral("TCP %1-%2").arg(StationPorts[0]).arg(StationPorts[1]);
}

} // namespace

TMapState TPortMapper::Map()
{
    // Renewal goes the way the mappings were made; if that no longer works,
    // everything is released and asked for afresh.
    if (HeldBy != MapMethod::None) {
        // Renewal asks only the held method. A UPnP renewal adds again over its own entry, which
        // foreign() does not reject because that entry still forwards to this LAN address and
        // port.
        const TMapState renewed = HeldBy == MapMethod::NatPmp ? TryNatPmp() : TryUpnp();
        if (renewed.Now == TMapState::Phase::Mapped || Stop())
            return renewed;
        // This matters when the renewal failed before its mapping loop (no router answer, no
        // gateway, or a refused address request), since those returns skip giveBack and leave
        // HeldBy set. Otherwise giveBack has already cleared the record, and this call does
        // nothing.
        Release();
    }
    // The fresh attempt prefers NAT-PMP, and UPnP is only tried when NAT-PMP neither mapped nor
    // was stopped.
    const TMapState pmp = TryNatPmp();
    if (pmp.Now == TMapState::Phase::Mapped || Stop())
        return pmp;
    const TMapState upnp = TryUpnp();
    if (upnp.Now == TMapState::Phase::Mapped || Stop())
        return upnp;
    // With both failed, the report keeps the more telling failure by MapFailure order, and UPnP
    // wins a tie. For example, NAT-PMP NoRouter against UPnP Conflict reports the Conflict.
    TMapState told = upnp.Failure >= pmp.Failure ? upnp : pmp;
    // The chosen failure may come from a step that never learned the outside address, so it
    // borrows the other attempt's, UPnP's first.
    if (told.Outside.isEmpty())
        told.Outside = upnp.Outside.isEmpty() ? pmp.Outside : upnp.Outside;
    return told;
}

TMapState TPortMapper::TryNatPmp()
{
    // The public-address request doubles as the probe for a NAT-PMP router. Its failures return
    // before any mapping is made, so nothing needs giving back there.
    const TPmpAnswer address = Pmp.PublicAddress();
    if (address.Result == TPmpAnswer::Kind::NoAnswer)
        return Failed(MapFailure::NoRouter);
    if (address.Result == TPmpAnswer::Kind::Refused)
        return Failed(MapFailure::Refused, 0, QStringLiteral("NAT-PMP result %1").arg(address.Code));
    const QString outside = address.Address;

    // got marks mappings made in this call, index-aligned with StationPorts. shortest starts at
    // the maximum so the first granted lifetime replaces it.
    std::array<bool, 2> got{};
    uint32_t shortest = UINT32_MAX;
    // What a renewal fails on, the mappings of the round before go with
    // it: forgetting them would leave them on the router for good.
    auto giveBack = [&] {
        // Ports held from the previous NAT-PMP round are removed too, even when this round has not
        // reached them yet.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] || (HeldBy == MapMethod::NatPmp && HeldPorts[i]))
                Pmp.MapTcp(StationPorts[i], 0, 0);
        HeldBy = MapMethod::None;
        HeldPorts = {};
    };
    for (size_t i = 0; i < StationPorts.size(); ++i) {
        if (Stop()) {
            giveBack();
            return Stopped();
        }
        const uint16_t port = StationPorts[i];
        // The same outside port as inside port is requested, since peers send to those exact
        // ports.
        const TPmpAnswer a = Pmp.MapTcp(port, port, RequestedLease);
        if (a.Result == TPmpAnswer::Kind::NoAnswer) {
            giveBack();
            return Failed(MapFailure::NoRouter, port, QString(), outside);
        }
        // A granted answer with lifetime 0 means no mapping stands, so it counts as a refusal. Its
        // code is then 0, as Code is only set on refusals.
        if (a.Result == TPmpAnswer::Kind::Refused || a.Lifetime == 0) {
            giveBack();
            return Failed(MapFailure::Refused, port, QStringLiteral("NAT-PMP result %1").arg(a.Code), outside);
        }
        // The mapping exists now, whatever port it has: it is ours to remove.
        got[i] = true;
        // A mapping on another outside port is useless to peers, so it is given back with the
        // offered port as the detail. For example, asking for 5000 and being offered 5001 gives
        // the detail "5001".
        if (a.PublicPort != port) {
            giveBack();
            return Failed(MapFailure::OtherPort, port, QString::number(a.PublicPort), outside);
        }
        // Granted NAT-PMP lifetimes are nonzero here, so success keeps a real lease; lifetimes of
        // 3600 and 1800 keep 1800.
        shortest = std::min(shortest, a.Lifetime);
    }
    // Success replaces the held record whole: both flags are set, and the shortest lease is kept
    // for RenewInSeconds.
    HeldBy = MapMethod::NatPmp;
    HeldPorts = got;
    ShortestLease = shortest;
    return Mapped(MapMethod::NatPmp, outside);
}

TMapState TPortMapper::TryUpnp()
{
    QString lan;
    // Discover fills the LAN address for both gateway results. NotConnected is reported as its own
    // failure without trying to map.
    const TUpnpLink::Found found = Upnp.Discover(lan);
    if (found == TUpnpLink::Found::None)
        return Failed(MapFailure::NoRouter);
    if (found == TUpnpLink::Found::NotConnected)
        return Failed(MapFailure::NotConnected);
    // Kept in the member because Release later checks entries against this address, after the
    // local variable is gone.
    LanAddress = lan;
    QString outside;
    // A failed external-address query only leaves the outside address empty; mapping goes on
    // without it.
    if (Upnp.ExternalAddress(outside) != 0)
        outside.clear();

    std::array<bool, 2> got{};
    uint32_t shortest = UINT32_MAX;
    // Unlike NAT-PMP, an entry is removed only while the router still lists it as forwarding to
    // this LAN address and port. A mapping another machine has taken in the meantime stays.
    auto giveBack = [&] {
        for (size_t i = 0; i < got.size(); ++i) {
            if (!got[i] && !(HeldBy == MapMethod::Upnp && HeldPorts[i]))
                continue;
            const TUpnpEntry e = Upnp.Entry(StationPorts[i]);
            if (e.Code == 0 && SameAddress(e.Client, lan) && e.InternalPort == StationPorts[i])
                Upnp.Remove(StationPorts[i]);
        }
        HeldBy = MapMethod::None;
        HeldPorts = {};
    };
    // A mapping that forwards elsewhere (another machine, or another port
    // of this one) belongs to someone else: it is left as it is.
    auto foreign = [&](const TUpnpEntry &e, uint16_t port) {
        // Code 0 means an entry exists. A missing entry (714) or a failed look-up is not foreign,
        // so mapping is still attempted.
        return e.Code == 0 && !(SameAddress(e.Client, lan) && e.InternalPort == port);
    };
    for (size_t i = 0; i < StationPorts.size(); ++i) {
        if (Stop()) {
            giveBack();
            return Stopped();
        }
        const uint16_t port = StationPorts[i];
        const TUpnpEntry before = Upnp.Entry(port);
        if (foreign(before, port)) {
            giveBack();
            return Failed(MapFailure::Conflict, port, before.Client, outside);
        }
        uint32_t lease = RequestedLease;
        int code = Upnp.Add(port, lan, lease);
        // When the router accepts only permanent leases, one retry asks with lease 0, and lease
        // stays 0 to record that the mapping is permanent.
        if (code == UpnpOnlyPermanentLeases) {
            lease = 0;
            code = Upnp.Add(port, lan, lease);
        }
        // The router's own conflict code names no client, since no entry was read, so the detail
        // stays empty.
        if (code == UpnpConflict) {
            giveBack();
            return Failed(MapFailure::Conflict, port, QString(), outside);
        }
        if (code != 0) {
            giveBack();
            return Failed(MapFailure::Refused, port, QStringLiteral("UPnP error %1").arg(code), outside);
        }
        // Read back: the router may shorten the lease, or may have kept an
        // older mapping to another machine in spite of the success.
        const TUpnpEntry after = Upnp.Entry(port);
        if (foreign(after, port)) {
            giveBack();
            return Failed(MapFailure::Conflict, port, after.Client, outside);
        }
        // Only from here is the entry counted as ours, after the read-back showed it forwards to
        // this machine.
        got[i] = true;
        // The remaining lease the router reports can shorten the request. Asking 3600 and reading
        // back 1200 gives 1200, asking permanent (0) and reading 1200 also gives 1200, and a
        // read-back of 0 keeps the requested value.
        if (after.Code == 0 && after.Lease > 0)
            lease = lease == 0 ? after.Lease : std::min(lease, after.Lease);
        // A permanent lease counts as the longest.
        shortest = std::min(shortest, lease == 0 ? UINT32_MAX : lease);
    }
    HeldBy = MapMethod::Upnp;
    HeldPorts = got;
    // If every lease was permanent, shortest is still UINT32_MAX, which becomes 0, the permanent
    // marker RenewInSeconds checks.
    ShortestLease = shortest == UINT32_MAX ? 0 : shortest;
    return Mapped(MapMethod::Upnp, outside);
}

void TPortMapper::Release()
{
    // Only ports flagged in HeldPorts are touched. The record is cleared afterwards whatever the
    // router answers, so a second call does nothing.
    for (size_t i = 0; i < StationPorts.size(); ++i) {
        if (!HeldPorts[i])
            continue;
        const uint16_t port = StationPorts[i];
        if (HeldBy == MapMethod::NatPmp) {
            Pmp.MapTcp(port, 0, 0);
        } else if (HeldBy == MapMethod::Upnp) {
            // Only while it still forwards here: after a lapse another
            // machine may have taken the port.
            const TUpnpEntry e = Upnp.Entry(port);
            if (e.Code == 0 && SameAddress(e.Client, LanAddress) && e.InternalPort == port)
                Upnp.Remove(port);
        }
    }
    HeldBy = MapMethod::None;
    HeldPorts = {};
}

int TPortMapper::RenewInSeconds() const
{
    // 0 means nothing to renew, and the worker in TPortMapping then waits only for a stop.
    if (HeldBy == MapMethod::None)
        return 0;
    // A permanent mapping has no lease to halve, so it is looked at again every
    // PermanentCheckSeconds.
    if (ShortestLease == 0)
        return PermanentCheckSeconds;
    // Half the lease, kept between MinRenewSeconds and three times PermanentCheckSeconds (1800). A
    // lease of 3600 gives 1800, a lease of 3 gives 1 raised to 2, and 7200 gives 1800 rather than
    // 3600.
    return int(std::clamp<uint32_t>(ShortestLease / 2, MinRenewSeconds, PermanentCheckSeconds * 3));
}

bool SameAddress(const QString &a, const QString &b)
{
    // TolerantConversion lets an IPv4 address equal its IPv4-mapped IPv6 form. A first text that
    // does not parse is never equal, so two empty strings compare false.
    const QHostAddress x(a.trimmed()), y(b.trimmed());
    return !x.isNull() && x.isEqual(y, QHostAddress::TolerantConversion);
}

bool IsPublicAddress(const QString &address)
{
    QHostAddress a(address.trimmed());
    if (a.isNull())
        return false;
    bool ok = false;
    // toIPv4Address also succeeds for IPv4-mapped IPv6 addresses, so those are judged by the IPv4
    // table.
    const quint32 v4 = a.toIPv4Address(&ok);
    if (ok) {
        struct Block {
            quint32 Net;
            int Bits;
        };
        static constexpr Block special[] = {
            {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
            {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
            {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
        };
        // A block matches when the top Bits bits agree. Shifting both sides right by 32 - Bits
        // drops the host part, so a Bits of 8 compares only the first byte.
        for (const Block &b : special)
            if ((v4 >> (32 - b.Bits)) == (b.Net >> (32 - b.Bits)))
                return false;
        return true;
    }
    // Anything that is neither IPv4 nor IPv6 here counts as not public.
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    return a.isGlobal() && !a.isUniqueLocalUnicast();
}

TReachability DescribeReachability(bool mappingOn, const TMapState &state, const QString &seen,
                                   bool directoryIsLocal)
{
    const QString ports = PortsText();
    const QString byHand = QStringLiteral("forward %1 to this machine on the router by hand.").arg(ports);
    // A directory on the home network (or this machine) sees a private
    // address: that says nothing of the Internet, so it counts as unseen.
    const QString directorySaw = IsPublicAddress(seen) ? seen : QString();
    // A public address that belongs to this machine means no router translates in between, so the
    // mapping state is not consulted.
    if (!directorySaw.isEmpty() && directoryIsLocal)
        return {QStringLiteral("Reachable directly at %1 (no address translation), %2.").arg(directorySaw, ports), false};
    // With mapping off, the router state is ignored. A public address the directory sees then
    // belongs to a router, so forwarding by hand is still advised, and neither text warns.
    if (!mappingOn) {
        if (directorySaw.isEmpty())
            return {QStringLiteral("Port mapping off: behind a router, %1").arg(byHand), false};
        return {QStringLiteral("Port mapping off: the directory sees %1, a router's address; unless you %2")
                    .arg(directorySaw, byHand),
                false};
    }
    const QString notReachable = QStringLiteral("Not reachable from the Internet: ");
    switch (state.Now) {
    case TMapState::Phase::Off:
        return {QString(), false};
    case TMapState::Phase::Working:
        return {QStringLiteral("Asking the router to forward %1 ...").arg(ports), false};
    case TMapState::Phase::Mapped: {
        const QString method = state.Method == MapMethod::NatPmp ? QStringLiteral("NAT-PMP") : QStringLiteral("UPnP");
        // The directory saw a public address other than the router's outside one, which points to
        // another translation beyond the router. This warns even though the mapping succeeded.
        if (!directorySaw.isEmpty() && !state.Outside.isEmpty() && !SameAddress(directorySaw, state.Outside))
            return {notReachable +
                        QStringLiteral("the directory sees %1 but the router's outside address is %2 (a second "
                                       "address translation, as carriers do); ask the provider for a public "
                                       "address.")
                            .arg(directorySaw, state.Outside),
                    true};
        // Even without a directory address, a private or shared outside address shows that the
        // router sits behind another translation.
        if (!state.Outside.isEmpty() && !IsPublicAddress(state.Outside))
            return {notReachable +
                        QStringLiteral("the router's outside address %1 is not public (a second address "
                                       "translation); ask the provider for a public address.")
                            .arg(state.Outside),
                    true};
        // The text prefers the router's outside address, falls back to the directory's public one,
        // and otherwise shows none.
        const QString outside = state.Outside.isEmpty() ? directorySaw : state.Outside;
        if (outside.isEmpty())
            return {QStringLiteral("Reachable: %1 mapped on the router (%2).").arg(ports, method), false};
        return {QStringLiteral("Reachable: %1 mapped on the router (%2), outside address %3.").arg(ports, method, outside),
                false};
    }
    case TMapState::Phase::Failed:
        break;
    }
    // Only failed states reach this point. A failure of None is worded like NoRouter.
    QString why;
    switch (state.Failure) {
    case MapFailure::Conflict:
        // The detail is the client the router listed; it is empty when only the router's conflict
        // code was seen.
        why = state.Detail.isEmpty()
                  ? QStringLiteral("the router already forwards TCP %1 to another machine").arg(state.Port)
                  : QStringLiteral("the router already forwards TCP %1 to %2").arg(state.Port).arg(state.Detail);
        break;
    case MapFailure::OtherPort:
        // Detail holds the offered outside port as text and Port the one asked for. The second arg
        // fills both %2 markers with Port.
        why = QStringLiteral("the router offered outside port %1 instead of %2, and peers send to %2 only")
                  .arg(state.Detail)
                  .arg(state.Port);
        break;
    case MapFailure::Refused:
        why = QStringLiteral("the router refused the port mapping (%1)").arg(state.Detail);
        break;
    case MapFailure::NotConnected:
        why = QStringLiteral("the router reports no Internet connection");
        break;
    case MapFailure::NoRouter:
    case MapFailure::None:
        why = QStringLiteral("no router answered the port-mapping request (NAT-PMP, UPnP)");
        break;
    }
    // Every failure warns and ends with the advice to forward by hand.
    return {notReachable + why + QStringLiteral("; ") + byHand, true};
}

QString OwnListedAddress(const TStationList &list, int count, const QString &callsign)
{
    const QString own = callsign.trimmed();
    if (own.isEmpty())
        return QString();
    // Row 0 is skipped, and count is capped at MaxStations. Column 0 is compared without case,
    // column 1 is returned, and the first match wins.
    const int last = std::min(count, TStationList::MaxStations);
    for (int row = 1; row <= last; ++row)
        if (list.Cell(0, row).trimmed().compare(own, Qt::CaseInsensitive) == 0)
            return list.Cell(1, row).trimmed();
    return QString();
}

} // namespace network
