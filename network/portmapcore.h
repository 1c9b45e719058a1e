#pragma once
// Asking the home router to forward the picture ports to this machine, as
// decisions only: which protocol to use, which router answers count, when to
// renew, what to release, and what the operator is told. The library calls
// sit behind the two link interfaces, so these decisions can be checked
// against recorded router answers.
#include <QString>

#include <array>
#include "base/ports.h"

#include <cstdint>
#include <functional>

class TStationList;

namespace network {

// The picture ports; peers send to these outside ports and no others.
inline constexpr std::array<uint16_t, 2> StationPorts{ports::kSmallPicture, ports::kLargePicture};

// One NAT-PMP answer as the link reports it.
struct TPmpAnswer {
    enum class Kind { NoAnswer, Refused, Granted };
    Kind Result = Kind::NoAnswer;
    int Code = 0;            // the router's result code when refused
    QString Address;         // the outside address (address requests)
    uint16_t PublicPort = 0; // the outside port granted (mapping requests)
    uint32_t Lifetime = 0;   // seconds granted
};

class TNatPmpLink {
public:
    virtual ~TNatPmpLink() = default;
    virtual TPmpAnswer PublicAddress() = 0;
    // A lifetime of 0 removes the mapping of the private port.
    virtual TPmpAnswer MapTcp(uint16_t privatePort, uint16_t publicPort, uint32_t lifetime) = 0;
};

// One UPnP port mapping entry, or the error code of the look-up.
struct TUpnpEntry {
    int Code = 0; // 0: found; 714: no such entry; other: an error
    QString Client;
    uint16_t InternalPort = 0;
    uint32_t Lease = 0; // seconds left, 0 permanent
};

class TUpnpLink {
public:
    enum class Found { None, Connected, NotConnected };
    virtual ~TUpnpLink() = default;
    // Looks for an Internet gateway device; fills this machine's address on
    // the router's side.
    virtual Found Discover(QString &lanAddress) = 0;
    // 0 and the address, or an error code.
    virtual int ExternalAddress(QString &address) = 0;
    virtual TUpnpEntry Entry(uint16_t port) = 0;
    // The UPnP error code, 0 on success; a lease of 0 asks for a permanent one.
    virtual int Add(uint16_t port, const QString &client, uint32_t lease) = 0;
    virtual int Remove(uint16_t port) = 0;
};

// UPnP error codes the decisions act on.
inline constexpr int UpnpNoSuchEntry = 714;
inline constexpr int UpnpConflict = 718;
inline constexpr int UpnpOnlyPermanentLeases = 725;

enum class MapMethod { None, NatPmp, Upnp };

// Why a mapping did not come about, in the order of how much it tells the
// operator (a later one outweighs an earlier one).
enum class MapFailure { None, NoRouter, NotConnected, Refused, OtherPort, Conflict };

struct TMapState {
    enum class Phase { Off, Working, Mapped, Failed };
    Phase Now = Phase::Off;
    MapMethod Method = MapMethod::None;
    QString Outside; // the router's outside address, when it told it
    MapFailure Failure = MapFailure::None;
    uint16_t Port = 0; // the port a failure concerns
    QString Detail;    // the other machine, the port offered, the router's code
    bool operator==(const TMapState &) const = default;
};

// Maps both picture ports with the same outside ports, NAT-PMP first, then
// UPnP; never touches a mapping that forwards to another machine. Runs its
// links synchronously (on the worker thread of the program).
class TPortMapper {
public:
    static constexpr uint32_t RequestedLease = 3600;
    // How often a permanent mapping is looked at again.
    static constexpr int PermanentCheckSeconds = 600;
    static constexpr int MinRenewSeconds = 2;

    TPortMapper(TNatPmpLink &pmp, TUpnpLink &upnp) : Pmp(pmp), Upnp(upnp) {}
    // Maps both ports, or renews the mappings held. Whatever fails leaves
    // nothing of this station's on the router.
    TMapState Map();
    // Removes the mappings held (only those still forwarding here).
    void Release();
    // Seconds until Map() should run again: half the shortest lease;
    // 0 when nothing is held.
    int RenewInSeconds() const;
    MapMethod Held() const { return HeldBy; }
    // Asked between steps; true ends the work early (nothing kept).
    std::function<bool()> Stopping;

private:
    TMapState TryNatPmp();
    TMapState TryUpnp();
    bool Stop() const { return Stopping && Stopping(); }
    TNatPmpLink &Pmp;
    TUpnpLink &Upnp;
    MapMethod HeldBy = MapMethod::None;
    std::array<bool, 2> HeldPorts{};
    uint32_t ShortestLease = 0; // 0: permanent
    QString LanAddress;
};

// Whether two texts name the same address (IPv4-mapped IPv6 included).
bool SameAddress(const QString &a, const QString &b);
// False for private, shared (carrier), loopback, link-local and other
// special-purpose addresses: behind such an address there is another
// translation before the Internet.
bool IsPublicAddress(const QString &address);

// What the status bar says about reachability.
struct TReachability {
    QString Text;
    bool Warning = false;
};
// mappingOn: the setting; directorySaw: this station's address in the
// directory's list ("" before a log-in; a private one counts as none);
// directoryIsLocal: that address is one of this machine's own.
TReachability DescribeReachability(bool mappingOn, const TMapState &state, const QString &directorySaw,
                                   bool directoryIsLocal);

// The address listed for the callsign in rows 1..count (case and spaces
// ignored), or "".
QString OwnListedAddress(const TStationList &list, int count, const QString &callsign);

} // namespace network
