#pragma once
// The station's port mapping for the run: a worker thread that maps the
// picture ports on the home router and keeps them mapped, and the
// reachability topic of the status bar. Widget-free; the window holds one.
#include "network/portmapcore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace network {

class TPortMapping : public QObject {
    Q_OBJECT
public:
    using Links = std::pair<std::unique_ptr<TNatPmpLink>, std::unique_ptr<TUpnpLink>>;
    using LinkMaker = std::function<Links()>;

    using Shower = std::function<void(const TReachability &)>;
    // show gets every change of what is to be said about reachability.
    explicit TPortMapping(Shower show, QObject *parent = nullptr);
    // Stops like Stop().
    ~TPortMapping() override;

    // Starts the worker unless it runs; the window is never held up by it.
    void Start();
    // Releases the mappings on the worker thread and waits at most waitMs
    // for that (0: does not wait). A worker still busy then is left to end
    // on its own.
    void Stop(int waitMs);
    // Whether the setting allows mapping; off stops at once, without waiting.
    void SetEnabled(bool on);
    bool Enabled() const { return On; }
    // This station's address in the directory's list ("" unknown).
    void SetDirectorySaw(const QString &address);

    const TMapState &State() const { return Current; }
    QString DirectorySaw() const { return Saw; }
    // Tests put recorded routers here; the program uses the libraries.
    void SetLinkMaker(LinkMaker maker) { Maker = std::move(maker); }
    // How long the ending waits for the release.
    int EndWaitMs = 3000;

signals:
    void StateChanged();

private:
    struct Worker;
    void Apply(const TMapState &state);
    void Show();
    Shower ShowReach;
    LinkMaker Maker;
    std::shared_ptr<Worker> Running;
    // A stopped worker still releasing; the next one waits for it.
    std::shared_ptr<Worker> Retiring;
    TMapState Current;
    QString Saw;
    bool On = true;
};

} // namespace network
