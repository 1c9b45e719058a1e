/*
 * Keeps the operator's block list and decides which entry, if any, blocks a peer address. Callsign
 * entries are trimmed and upper-cased, and address entries are stored in canonical text, so
 * duplicate checks and removals compare that text. A callsign turns into addresses through the
 * station list: SetStations keeps the normalised rows, and Follow records for each blocked
 * callsign the addresses those rows give it. BlockedBy normalises the peer, then tries address
 * entries before followed callsigns. Read loads both lists and clears FileReadable on failure,
 * which makes Write throw instead of overwriting the file.
 */
#include "exchange/blocklist.h"

#include "base/errors.h"
#include "base/settingsfile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace exchange {

namespace {

bool Same(const QHostAddress &a, const QHostAddress &b)
{
    // Different protocols never match, so callers normalise first, or an IPv4 peer would miss its
    // IPv4-mapped IPv6 form.
    if (a.protocol() != b.protocol())
        return false;
    if (a.protocol() == QAbstractSocket::IPv4Protocol)
        return a.toIPv4Address() == b.toIPv4Address();
    const Q_IPV6ADDR x = a.toIPv6Address(), y = b.toIPv6Address();
    return std::memcmp(x.c, y.c, 16) == 0;
}

// Compares the first 8 bytes, the 64-bit prefix: 2001:db8::5 falls in 2001:db8::/64, but
// 2001:db9::1 does not.
bool InNetwork64(const QHostAddress &peer, const QHostAddress &prefix)
{
    if (peer.protocol() != QAbstractSocket::IPv6Protocol || prefix.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR x = peer.toIPv6Address(), y = prefix.toIPv6Address();
    return std::memcmp(x.c, y.c, 8) == 0;
}

QString NormalisedCallsign(const QString &callsign)
{
    return callsign.trimmed().toUpper();
}

// Returning std::nullopt_t lets it convert to any optional result, and a null `why` just drops the
// reason.
std::nullopt_t Fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// Four decimal numbers of 0 to 255, without leading zeros (which some
// readers take for octal): nothing else is read as an IPv4 address.
std::optional<QHostAddress> StrictIPv4(const QString &text)
{
    // The pattern admits up to three digits per part, so "256" gets through it and is refused by
    // the range check below; "010" is refused here.
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : text.split(u'.')) {
        const int n = part.toInt();
        if (n > 255)
            return std::nullopt;
        value = value << 8 | quint32(n);
    }
    return QHostAddress(value);
}

std::optional<QHostAddress> StrictIPv6(const QString &text)
{
    // The character class refuses a scope suffix such as "%eth0" and brackets before Qt parses,
    // and the protocol test refuses anything Qt reads as IPv4.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    QHostAddress a;
    if (!form.match(text).hasMatch() || !a.setAddress(text) || a.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return a;
}

} // namespace

QHostAddress NormalisedPeer(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    // Only ::ffff:a.b.c.d carries an IPv4 address; Qt's own test also takes
    // the unspecified address "::" for one.
    const Q_IPV6ADDR a = address.toIPv6Address();
    static const quint8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The first 10 bytes are zero and the next two 0xff; the last four bytes become the IPv4
    // address, high byte first.
    if (std::memcmp(a.c, mapped, 12) == 0)
        return QHostAddress(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15]);
    // Rebuilding from the 16 bytes drops any scope the address had.
    return QHostAddress(a);
}

std::optional<QString> TBlockList::ParseCallsign(const QString &entry, QString *why)
{
    const QString t = entry.trimmed();
    if (t.isEmpty())
        return Fail(why, QStringLiteral("no callsign"));
    // The length is checked after trimming, so surrounding spaces never count against MaxCallsign.
    if (t.size() > MaxCallsign)
        return Fail(why, QStringLiteral("longer than %1 characters").arg(MaxCallsign));
    for (const QChar c : t)
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F || c == u',')
            return Fail(why, QStringLiteral("a callsign has no spaces, commas or control characters"));
    return t.toUpper();
}

std::optional<TBlockedAddress> TBlockList::ParseAddress(const QString &entry, QString *why)
{
    const QString t = entry.trimmed();
    if (t.isEmpty())
        return Fail(why, QStringLiteral("no address"));
    TBlockedAddress out;
    const qsizetype slash = t.indexOf(u'/');
    if (slash >= 0) {
        const QString prefix = t.left(slash), length = t.mid(slash + 1);
        const std::optional<QHostAddress> a = StrictIPv6(prefix);
        if (!a || NormalisedPeer(*a).protocol() != QAbstractSocket::IPv6Protocol)
            return Fail(why, QStringLiteral("a network is an IPv6 prefix written PREFIX/64"));
        if (length != QLatin1String("64"))
            return Fail(why, QStringLiteral("only /64 networks can be blocked"));
        Q_IPV6ADDR bytes = a->toIPv6Address();
        // Zeroing the host half makes "2001:db8::5/64" and "2001:db8::/64" the same Text, so
        // either form is a duplicate of, and removes, the other.
        std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
        out.Address = QHostAddress(bytes);
        out.Network64 = true;
        out.Text = out.Address.toString() + QStringLiteral("/64");
        return out;
    }
    std::optional<QHostAddress> a = t.contains(u':') ? StrictIPv6(t) : StrictIPv4(t);
    if (!a)
        return Fail(why, t.contains(u':') ? QStringLiteral("not an IPv6 address")
                                          : QStringLiteral("not an IPv4 address (four numbers 0 to 255)"));
    out.Address = NormalisedPeer(*a);
    out.Text = out.Address.toString();
    return out;
}

QStringList TBlockList::Addresses() const
{
    QStringList texts;
    for (const TBlockedAddress &a : AddressList)
        texts << a.Text;
    return texts;
}

QStringList TBlockList::Set(const QStringList &callsigns, const QStringList &addresses)
{
    QStringList problems;
    CallsignList.clear();
    AddressList.clear();
    QString why;
    // `why` is reused: every failure path through Fail writes it before it is read.
    for (const QString &entry : callsigns)
        if (!AddCallsign(entry, &why))
            problems << QStringLiteral("%1: %2").arg(entry, why);
    for (const QString &entry : addresses)
        if (!AddAddress(entry, &why))
            problems << QStringLiteral("%1: %2").arg(entry, why);
    // Callsigns no longer blocked are followed no more.
    for (auto it = Followed.begin(); it != Followed.end();)
        it = CallsignList.contains(it->first) ? std::next(it) : Followed.erase(it);
    return problems;
}

bool TBlockList::AddCallsign(const QString &entry, QString *why)
{
    const std::optional<QString> callsign = ParseCallsign(entry, why);
    if (!callsign)
        return false;
    if (!CallsignList.contains(*callsign)) {
        CallsignList << *callsign;
        // Following at once blocks a newly added callsign at its listed addresses without waiting
        // for the next SetStations.
        Follow(*callsign);
    }
    return true;
}

bool TBlockList::AddAddress(const QString &entry, QString *why)
{
    const std::optional<TBlockedAddress> address = ParseAddress(entry, why);
    if (!address)
        return false;
    const bool listed = std::any_of(AddressList.begin(), AddressList.end(),
                                    [&](const TBlockedAddress &a) { return a.Text == address->Text; });
    if (!listed)
        AddressList.push_back(*address);
    return true;
}

bool TBlockList::RemoveCallsign(const QString &entry)
{
    // Parsing first means " qzb " removes "QZB"; erasing its Followed entry unblocks the addresses
    // it was followed to.
    const std::optional<QString> callsign = ParseCallsign(entry);
    if (!callsign || !CallsignList.removeOne(*callsign))
        return false;
    Followed.erase(*callsign);
    return true;
}

bool TBlockList::RemoveAddress(const QString &entry)
{
    const std::optional<TBlockedAddress> address = ParseAddress(entry);
    if (!address)
        return false;
    const auto it = std::find_if(AddressList.begin(), AddressList.end(),
                                 [&](const TBlockedAddress &a) { return a.Text == address->Text; });
    if (it == AddressList.end())
        return false;
    AddressList.erase(it);
    return true;
}

void TBlockList::SetStations(const std::vector<std::pair<QString, QString>> &rows)
{
    Stations.clear();
    for (const auto &[callsign, address] : rows) {
        const QString text = address.trimmed();
        const std::optional<QHostAddress> a = text.contains(u':') ? StrictIPv6(text) : StrictIPv4(text);
        // Both sides are trimmed and upper-cased, as ParseCallsign does, so Follow can compare
        // callsigns with plain equality.
        if (a && !callsign.trimmed().isEmpty())
            Stations.emplace_back(NormalisedCallsign(callsign), NormalisedPeer(*a));
    }
    // Re-following every blocked callsign moves each block to the addresses the new rows give it.
    for (const QString &callsign : std::as_const(CallsignList))
        Follow(callsign);
}

void TBlockList::Follow(const QString &callsign)
{
    std::vector<QHostAddress> now;
    for (const auto &[listed, address] : Stations)
        if (listed == callsign)
            now.push_back(address);
    // Gone from the list: the address it had last stays blocked.
    if (!now.empty())
        Followed[callsign] = std::move(now);
}

bool TBlockList::IsCallsignBlocked(const QString &callsign) const
{
    return CallsignList.contains(NormalisedCallsign(callsign));
}

QString TBlockList::BlockedBy(const QHostAddress &peer) const
{
    const QHostAddress p = NormalisedPeer(peer);
    // A null peer is never blocked.
    if (p.isNull())
        return QString();
    // Address entries are tried first, so a peer matching both is reported by its address entry.
    for (const TBlockedAddress &a : AddressList)
        if (a.Network64 ? InNetwork64(p, a.Address) : Same(p, a.Address))
            return a.Text;
    // Followed is ordered by callsign, so when several followed callsigns share the peer, the
    // alphabetically first is returned.
    for (const auto &[callsign, addresses] : Followed)
        for (const QHostAddress &a : addresses)
            if (Same(p, a))
                return callsign;
    return QString();
}

QStringList TBlockList::Read(const QString &iniPath)
{
    QString problem;
    const std::optional<QStringList> callsigns = ReadIniList(iniPath, QLatin1String(CallsignsKey), &problem);
    // The addresses key is read only after the callsigns key succeeds, so `problem` holds the
    // first failure.
    const std::optional<QStringList> addresses =
        callsigns ? ReadIniList(iniPath, QLatin1String(AddressesKey), &problem) : std::nullopt;
    FileReadable = callsigns && addresses;
    if (!FileReadable) {
        // Clearing through Set also empties Followed, so nothing from an unread file stays
        // blocked.
        Set({}, {});
        return {problem};
    }
    return Set(*callsigns, *addresses);
}

void TBlockList::Write(const QString &iniPath) const
{
    // What could not be read is not replaced by the little known of it.
    if (!FileReadable)
        throw TError(QStringLiteral("The block list of %1 could not be read; it is left as it is")
                         .arg(QFileInfo(iniPath).fileName()));
    // Both lists are written in the order they are held, each entry in canonical form.
    WriteIniList(iniPath, QLatin1String(CallsignsKey), CallsignList);
    WriteIniList(iniPath, QLatin1String(AddressesKey), Addresses());
}

} // namespace exchange
