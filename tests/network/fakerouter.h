#pragma once
// Recorded routers for the port-mapping decisions: a NAT-PMP side that gives
// the answers it is told, and a UPnP side that keeps a mapping table the way
// a gateway does and answers with the error codes it is told.
#include "network/portmapcore.h"

#include <QMap>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// What a fake router was asked, in order. The mapper's worker thread writes
// it while a test's thread reads it, so every access takes the lock.
class TCallLog {
public:
    TCallLog &operator<<(const QString &call)
    {
        std::lock_guard<std::mutex> hold(Lock);
        List << call;
        return *this;
    }
    QStringList All() const
    {
        std::lock_guard<std::mutex> hold(Lock);
        return List;
    }
    bool contains(const QString &call) const { return All().contains(call); }
    bool isEmpty() const { return All().isEmpty(); }
    qsizetype size() const { return All().size(); }
    QString at(qsizetype i) const { return All().at(i); }
    QStringList mid(qsizetype from) const { return All().mid(from); }
    QString join(QChar by) const { return All().join(by); }
    void clear()
    {
        std::lock_guard<std::mutex> hold(Lock);
        List.clear();
    }

private:
    mutable std::mutex Lock;
    QStringList List;
};

struct FakePmp : network::TNatPmpLink {
    using A = network::TPmpAnswer;
    A Address{A::Kind::Granted, 0, "81.2.3.4", 0, 0};
    // Answer per private port; a port not listed is granted as asked.
    QMap<uint16_t, A> Answers;
    TCallLog Calls;
    std::atomic<int> DelayMs{0};

    A PublicAddress() override
    {
        Calls << "address";
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs.load()));
        return Address;
    }
    A MapTcp(uint16_t priv, uint16_t pub, uint32_t lifetime) override
    {
        Calls << QStringLiteral("map %1 %2 %3").arg(priv).arg(pub).arg(lifetime);
        if (lifetime == 0)
            return {A::Kind::Granted, 0, {}, priv, 0};
        if (Address.Result == A::Kind::NoAnswer)
            return {};
        return Answers.value(priv, A{A::Kind::Granted, 0, {}, pub, lifetime});
    }
};

struct FakeUpnp : network::TUpnpLink {
    Found Finds = Found::Connected;
    QString Lan = "192.168.1.20";
    QString External = "81.2.3.4";
    // The router's table: outside port to (client, internal port, lease).
    QMap<uint16_t, network::TUpnpEntry> Table;
    // Error code Add answers per port (0: it adds).
    QMap<uint16_t, int> AddCodes;
    bool PermanentOnly = false;
    uint32_t LeaseCap = 0; // the most the router grants, 0 no limit
    TCallLog Calls;

    Found Discover(QString &lan) override
    {
        Calls << "discover";
        lan = Lan;
        return Finds;
    }
    int ExternalAddress(QString &address) override
    {
        address = External;
        return 0;
    }
    network::TUpnpEntry Entry(uint16_t port) override
    {
        if (!Table.contains(port))
            return {network::UpnpNoSuchEntry, {}, 0, 0};
        return Table.value(port);
    }
    int Add(uint16_t port, const QString &client, uint32_t lease) override
    {
        Calls << QStringLiteral("add %1 %2 %3").arg(port).arg(client).arg(lease);
        if (const int code = AddCodes.value(port))
            return code;
        if (PermanentOnly && lease != 0)
            return network::UpnpOnlyPermanentLeases;
        if (Table.contains(port) && Table[port].Client != client)
            return network::UpnpConflict;
        if (LeaseCap && (lease == 0 || lease > LeaseCap))
            lease = LeaseCap;
        Table[port] = {0, client, port, lease};
        return 0;
    }
    int Remove(uint16_t port) override
    {
        Calls << QStringLiteral("remove %1").arg(port);
        return Table.remove(port) ? 0 : network::UpnpNoSuchEntry;
    }
};
