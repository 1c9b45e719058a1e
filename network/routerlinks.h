#pragma once
// The router links over the libraries made for them: libnatpmp for NAT-PMP,
// miniupnpc for UPnP IGD. Thin on purpose: every decision is in
// TPortMapper. Each call waits a bounded time; they run on the worker thread.
#include "network/portmapcore.h"

#include <memory>

namespace network {

struct TLinkTimes {
    // NAT-PMP: the request is sent again after 250, 500, 1000 ms ... until
    // this much time has passed without an answer.
    int PmpWaitMs = 3750;
    // UPnP: how long the search waits for routers to answer.
    int DiscoverWaitMs = 2000;
};

std::unique_ptr<TNatPmpLink> MakeNatPmpLink(const TLinkTimes &times);
std::unique_ptr<TUpnpLink> MakeUpnpLink(const TLinkTimes &times);

} // namespace network
