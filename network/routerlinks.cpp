/*
 * Implements the two router links with libnatpmp and miniupnpc, and TPortMapping uses these
 * factories when no test maker is set. TLibNatPmp opens a fresh NAT-PMP handle for each request
 * and polls for the matching answer until a per-request deadline. It turns the library's codes
 * into NoAnswer, Refused or Granted. TMiniUpnp keeps the gateway URLs and service data from its
 * latest Discover while Have is set. Its other calls use that data and return the
 * invalid-arguments code before a discovery has filled it.
 */
#include "network/routerlinks.h"

#include <QDeadlineTimer>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace network {

namespace {

// Codes with which libnatpmp passes on the router's own refusal.
bool RouterRefused(int r)
{
    // Only these codes become Refused, with a code for the operator; any other error ends the
    // request as NoAnswer.
    switch (r) {
    case NATPMP_ERR_UNSUPPORTEDVERSION:
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
    case NATPMP_ERR_UNDEFINEDERROR:
    case NATPMP_ERR_NOTAUTHORIZED:
    case NATPMP_ERR_NETWORKFAILURE:
    case NATPMP_ERR_OUTOFRESOURCES:
        return true;
    default:
        return false;
    }
}

class TLibNatPmp final : public TNatPmpLink {
public:
    explicit TLibNatPmp(const TLinkTimes &times) : WaitMs(times.PmpWaitMs) {}

    TPmpAnswer PublicAddress() override
    {
        // Any public-address response answers this request, so privatePort is passed as 0.
        return Ask([](natpmp_t *n) { return sendpublicaddressrequest(n); }, NATPMP_RESPTYPE_PUBLICADDRESS, 0);
    }

    TPmpAnswer MapTcp(uint16_t privatePort, uint16_t publicPort, uint32_t lifetime) override
    {
        return Ask([=](natpmp_t *n) { return sendnewportmappingrequest(n, NATPMP_PROTOCOL_TCP, privatePort, publicPort, lifetime); },
                   NATPMP_RESPTYPE_TCPPORTMAPPING, privatePort);
    }

private:
    template <class Send>
    TPmpAnswer Ask(Send send, int type, uint16_t privatePort)
    {
        TPmpAnswer answer;
        natpmp_t n;
        std::memset(&n, 0, sizeof n);
        // Arguments 0, 0 let libnatpmp find the default gateway itself.
        if (initnatpmp(&n, 0, 0) != 0)
            return answer; // no default gateway: nobody to ask
        // The deadline starts before sending, so the whole request, retries included, stays within
        // WaitMs.
        const QDeadlineTimer deadline(WaitMs);
        if (send(&n) < 0) {
            closenatpmp(&n);
            return answer;
        }
        natpmpresp_t resp;
        for (;;) {
            std::memset(&resp, 0, sizeof resp);
            timeval tv{};
            int waitMs = 0;
            // Each poll waits until the library's next retry time, but never past the overall
            // deadline; a negative remaining time counts as 0.
            if (getnatpmprequesttimeout(&n, &tv) == 0)
                waitMs = int(std::max<long>(0, tv.tv_sec * 1000 + tv.tv_usec / 1000));
            waitMs = int(std::min<qint64>(waitMs, std::max<qint64>(0, deadline.remainingTime())));
            pollfd pfd{n.s, POLLIN, 0};
            poll(&pfd, 1, waitMs);
            // readnatpmpresponseorretry also resends once the retry time has passed, which is why
            // the loop calls it even after a poll without data.
            const int r = readnatpmpresponseorretry(&n, &resp);
            if (r == 0) {
                // A late answer to an earlier request is not this one's.
                const bool mine = resp.type == type &&
                                  (type == NATPMP_RESPTYPE_PUBLICADDRESS || resp.pnu.newportmapping.privateport == privatePort);
                if (mine) {
                    answer.Result = TPmpAnswer::Kind::Granted;
                    if (type == NATPMP_RESPTYPE_PUBLICADDRESS) {
                        char text[INET_ADDRSTRLEN] = {};
                        inet_ntop(AF_INET, &resp.pnu.publicaddress.addr, text, sizeof text);
                        answer.Address = QString::fromLatin1(text);
                    } else {
                        answer.PublicPort = resp.pnu.newportmapping.mappedpublicport;
                        answer.Lifetime = resp.pnu.newportmapping.lifetime;
                    }
                    break;
                }
            } else if (RouterRefused(r)) {
                answer.Result = TPmpAnswer::Kind::Refused;
                // The router's result code is preferred; when the response carries none, the
                // library's code is reported instead.
                answer.Code = resp.resultcode ? resp.resultcode : r;
                break;
            } else if (r != NATPMP_TRYAGAIN) {
                break; // refused by the network (no NAT-PMP there) or given up
            }
            // An answer meant for another request, or a retry, loops until the deadline expires,
            // which leaves NoAnswer.
            if (deadline.hasExpired())
                break;
        }
        closenatpmp(&n);
        return answer;
    }

    int WaitMs;
};

class TMiniUpnp final : public TUpnpLink {
public:
    explicit TMiniUpnp(const TLinkTimes &times) : WaitMs(times.DiscoverWaitMs) {}
    ~TMiniUpnp() override { Forget(); }

    Found Discover(QString &lanAddress) override
    {
        // Data from an earlier discovery is freed first, so a discovery that finds nothing leaves
        // Have false.
        Forget();
        int error = 0;
        // Searches for WaitMs milliseconds from any local port, with a multicast TTL of 2.
        UPNPDev *devices = upnpDiscover(WaitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
        if (!devices)
            return Found::None;
        char lan[64] = {};
        const int r = UPNP_GetValidIGD(devices, &Urls, &Data, lan, sizeof lan);
        freeUPNPDevlist(devices);
        if (r == 0)
            return Found::None;
        // Have is set for any nonzero result so that Forget later frees the URLs the call filled,
        // even when no gateway is reported.
        Have = true;
        if (r != 1 && r != 2)
            return Found::None; // a UPnP device, but no gateway
        lanAddress = QString::fromLatin1(lan);
        // Result 1 is a connected gateway and 2 a gateway without connection; both give the LAN
        // address.
        return r == 1 ? Found::Connected : Found::NotConnected;
    }

    int ExternalAddress(QString &address) override
    {
        if (!Have)
            return UPNPCOMMAND_INVALID_ARGS;
        char text[64] = {};
        const int r = UPNP_GetExternalIPAddress(Urls.controlURL, Data.first.servicetype, text);
        // Ends the text by hand in case the library filled the whole buffer.
        text[sizeof text - 1] = 0;
        if (r == 0)
            address = QString::fromLatin1(text);
        return r;
    }

    TUpnpEntry Entry(uint16_t port) override
    {
        TUpnpEntry e;
        if (!Have) {
            e.Code = UPNPCOMMAND_INVALID_ARGS;
            return e;
        }
        // Larger than the library writes, ended by hand all the same.
        char client[64] = {}, iport[32] = {}, desc[128] = {}, enabled[32] = {}, lease[32] = {};
        const QByteArray ext = QByteArray::number(port);
        // The external port goes as decimal text, the remote host is left empty, and the protocol
        // is always TCP.
        e.Code = UPNP_GetSpecificPortMappingEntry(Urls.controlURL, Data.first.servicetype, ext.constData(), "TCP",
                                                  nullptr, client, iport, desc, enabled, lease);
        for (char *s : {client, iport, desc, enabled, lease})
            s[31] = 0;
        if (e.Code == 0) {
            e.Client = QString::fromLatin1(client).trimmed();
            // Numbers that do not parse become 0, so an unreadable lease reads as permanent.
            e.InternalPort = QByteArray(iport).trimmed().toUShort();
            e.Lease = QByteArray(lease).trimmed().toUInt();
        }
        return e;
    }

    int Add(uint16_t port, const QString &client, uint32_t lease) override
    {
        if (!Have)
            return UPNPCOMMAND_INVALID_ARGS;
        const QByteArray p = QByteArray::number(port), c = client.toLatin1(), l = QByteArray::number(lease);
        // The same number serves as external and internal port, and the lease is sent as decimal
        // seconds, 0 asking for a permanent mapping.
        return UPNP_AddPortMapping(Urls.controlURL, Data.first.servicetype, p.constData(), p.constData(), c.constData(),
                                   "Telvoria", "TCP", nullptr, l.constData());
    }

    int Remove(uint16_t port) override
    {
        if (!Have)
            return UPNPCOMMAND_INVALID_ARGS;
        const QByteArray p = QByteArray::number(port);
        return UPNP_DeletePortMapping(Urls.controlURL, Data.first.servicetype, p.constData(), "TCP", nullptr);
    }

private:
    // Zeroing after the free leaves no stale URL pointers for the next Discover or for the
    // destructor.
    void Forget()
    {
        if (Have)
            FreeUPNPUrls(&Urls);
        Have = false;
        std::memset(&Urls, 0, sizeof Urls);
        std::memset(&Data, 0, sizeof Data);
    }

    int WaitMs;
    bool Have = false;
    UPNPUrls Urls{};
    IGDdatas Data{};
};

} // namespace

std::unique_ptr<TNatPmpLink> MakeNatPmpLink(const TLinkTimes &times)
{
    return std::make_unique<TLibNatPmp>(times);
}

std::unique_ptr<TUpnpLink> MakeUpnpLink(const TLinkTimes &times)
{
    return std::make_unique<TMiniUpnp>(times);
}

} // namespace network
