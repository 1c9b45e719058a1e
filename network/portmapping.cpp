#include "network/portmapping.h"

#include "network/routerlinks.h"

#include <QNetworkInterface>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace network {

// What the window and one worker thread share. The thread keeps it alive,
// so a worker left running at the end touches nothing that is gone.
struct TPortMapping::Worker {
    std::mutex M;
    std::condition_variable Cv;
    bool StopAsked = false;
    bool Done = false;
    TPortMapping *Owner = nullptr; // cleared before the owner goes
    // A worker that was still releasing when this one was started.
    std::shared_ptr<Worker> Previous;
    Links Routers;
    std::thread Thread;

    bool Stopping()
    {
        std::lock_guard lock(M);
        return StopAsked;
    }

    void Publish(const TMapState &state)
    {
        std::lock_guard lock(M);
        if (Owner)
            QMetaObject::invokeMethod(Owner, [o = Owner, state] { o->Apply(state); }, Qt::QueuedConnection);
    }

    static void Run(std::shared_ptr<Worker> w)
    {
        // Its release must be over before this one asks for the same ports.
        if (w->Previous) {
            std::unique_lock lock(w->Previous->M);
            w->Previous->Cv.wait_for(lock, std::chrono::seconds(20), [&] { return w->Previous->Done; });
        }
        w->Previous.reset();
        {
            TPortMapper mapper(*w->Routers.first, *w->Routers.second);
            mapper.Stopping = [raw = w.get()] { return raw->Stopping(); };
            for (;;) {
                const TMapState state = mapper.Map();
                if (w->Stopping())
                    break;
                w->Publish(state);
                // Nothing held: the attempt is over, quietly, until the end.
                const int seconds = mapper.RenewInSeconds();
                std::unique_lock lock(w->M);
                if (seconds == 0)
                    w->Cv.wait(lock, [&] { return w->StopAsked; });
                else
                    w->Cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return w->StopAsked; });
                if (w->StopAsked)
                    break;
            }
            mapper.Release();
        }
        w->Routers = {};
        {
            std::lock_guard lock(w->M);
            w->Done = true;
        }
        w->Cv.notify_all();
    }
};

TPortMapping::TPortMapping(Shower show, QObject *parent) : QObject(parent), ShowReach(std::move(show)) {}

TPortMapping::~TPortMapping()
{
    // The window's status bar may be gone already: nothing more is shown.
    ShowReach = nullptr;
    Stop(EndWaitMs);
    Retiring.reset();
}

void TPortMapping::Start()
{
    if (Running || !On)
        return;
    auto w = std::make_shared<Worker>();
    w->Owner = this;
    w->Previous = std::move(Retiring);
    if (Maker) {
        w->Routers = Maker();
    } else {
        const TLinkTimes times;
        w->Routers = {MakeNatPmpLink(times), MakeUpnpLink(times)};
    }
    Running = w;
    Current = TMapState{};
    Current.Now = TMapState::Phase::Working;
    w->Thread = std::thread(&Worker::Run, w);
    Show();
}

void TPortMapping::Stop(int waitMs)
{
    if (!Running)
        return;
    std::shared_ptr<Worker> w = std::move(Running);
    bool done = false;
    {
        std::unique_lock lock(w->M);
        w->StopAsked = true;
        w->Owner = nullptr;
        w->Cv.notify_all();
        if (waitMs > 0)
            w->Cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return w->Done; });
        done = w->Done;
    }
    if (done) {
        w->Thread.join();
    } else {
        // Still waiting on a router: it ends by itself within its bounds.
        w->Thread.detach();
        Retiring = w;
    }
    Current = TMapState{};
    Show();
}

void TPortMapping::SetEnabled(bool on)
{
    if (On == on)
        return;
    On = on;
    if (on)
        Start();
    else
        Stop(0);
    Show();
}

void TPortMapping::SetDirectorySaw(const QString &address)
{
    if (Saw == address)
        return;
    Saw = address;
    Show();
}

void TPortMapping::Apply(const TMapState &state)
{
    Current = state;
    Show();
}

void TPortMapping::Show()
{
    bool local = false;
    if (!Saw.isEmpty())
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (SameAddress(a.toString(), Saw))
                local = true;
    if (ShowReach)
        ShowReach(DescribeReachability(On, Current, Saw, local));
    emit StateChanged();
}

} // namespace network
