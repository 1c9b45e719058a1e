#pragma once
// The stations whose pictures are not taken: callsigns and addresses the
// operator blocked, decided from plain facts (the peer's address, the
// station list as the directory gave it), so the rules can be tried
// without a socket.
//
// An address entry is an IPv4 address, an IPv6 address, or an IPv6 /64
// network written PREFIX/64 (one subscriber's whole block). A callsign
// entry blocks the addresses the station list gives that callsign; when the
// list shows it at another address, the block moves there with it, and
// when it leaves the list, the address it had last stays blocked.
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace exchange {

// One address entry, as parsed: what it matches and how it is written.
struct TBlockedAddress {
    QHostAddress Address; // IPv4, or IPv6 (for a network, its prefix with the host part zero)
    bool Network64 = false;
    QString Text; // the canonical form: "10.0.0.1", "2001:db8::1", "2001:db8::/64"
};

class TBlockList {
public:
    // The station list's callsign column holds at most this many characters.
    static constexpr int MaxCallsign = 9;
    // Telvoria.ini keys.
    static constexpr const char *CallsignsKey = "Blocked/Callsigns";
    static constexpr const char *AddressesKey = "Blocked/Addresses";

    // The canonical form of an entry, or nothing with the reason in *why.
    // Callsigns are compared without regard to case and written in upper
    // case; an IPv4-mapped IPv6 address is the IPv4 address it carries.
    static std::optional<QString> ParseCallsign(const QString &entry, QString *why = nullptr);
    static std::optional<TBlockedAddress> ParseAddress(const QString &entry, QString *why = nullptr);

    // Replaces both lists with the entries that parse (each once, in the
    // order given); every other entry comes back as "<entry>: <reason>".
    QStringList Set(const QStringList &callsigns, const QStringList &addresses);
    // Adds one entry (one already listed changes nothing); false with the
    // reason when it does not parse.
    bool AddCallsign(const QString &entry, QString *why = nullptr);
    bool AddAddress(const QString &entry, QString *why = nullptr);
    // Removes an entry, written in any form that parses to it.
    bool RemoveCallsign(const QString &entry);
    bool RemoveAddress(const QString &entry);
    QStringList Callsigns() const { return CallsignList; }
    QStringList Addresses() const;

    // The station list as it stands now: a callsign and the address as the
    // directory listed it, per row. Rows whose address is no address are
    // passed over.
    void SetStations(const std::vector<std::pair<QString, QString>> &rows);

    bool IsCallsignBlocked(const QString &callsign) const;
    // What blocks the peer: the address entry ("10.0.0.1",
    // "2001:db8::/64") or the callsign ("QZB"), or an empty text when
    // nothing does.
    QString BlockedBy(const QHostAddress &peer) const;
    bool IsBlocked(const QHostAddress &peer) const { return !BlockedBy(peer).isEmpty(); }

    // Reads [Blocked] of the settings file; the entries that do not parse
    // come back as problems, and so does a file that cannot be read (the
    // list is then left empty and Readable() is false, so that nothing
    // writes over what could not be read).
    QStringList Read(const QString &iniPath);
    bool Readable() const { return FileReadable; }
    // Writes both lists; throws TError "Cannot create file <path>".
    void Write(const QString &iniPath) const;

private:
    // The addresses the list gives a callsign, or had last given it.
    void Follow(const QString &callsign);

    QStringList CallsignList;
    std::vector<TBlockedAddress> AddressList;
    std::vector<std::pair<QString, QHostAddress>> Stations; // normalised callsign, address
    std::map<QString, std::vector<QHostAddress>> Followed;  // blocked callsign -> its addresses
    bool FileReadable = true;
};

// The address as blocks see it: an IPv4-mapped IPv6 address as its IPv4
// address, and an IPv6 address without its scope.
QHostAddress NormalisedPeer(const QHostAddress &address);

} // namespace exchange
