#pragma once
// Work that must not hold up the window: it runs on a worker thread and its
// result comes back to the window thread, where the caller puts it in place.
// A held-back command is disabled while such work is under way, and a busy
// indicator shows in the status bar once the work has taken long enough for
// the operator to wonder.
#include "app/testhooks.h"
#include "base/errors.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

class QAction;
class QActionGroup;
class QProgressBar;
class QStatusBar;

// What work() gave, or the message of the error it threw (a TError's own
// text, another exception's what()): how work on a worker, which must not
// throw, carries its failure back to the window.
template <typename T>
struct TOutcome {
    T Value{};
    QString Error;
};
template <typename Work>
auto Outcome(Work &&work) -> TOutcome<decltype(work())>
{
    try {
        return {std::forward<Work>(work)(), {}};
    } catch (const TError &e) {
        return {{}, e.message()};
    } catch (const std::exception &e) {
        return {{}, QString::fromLocal8Bit(e.what())};
    }
}

// Runs work() on a thread of the pool and hands its result to done() on
// context's thread; nothing is handed over once context has gone. work must
// not throw: it carries a failure in its result (see Outcome).
template <typename Work, typename Done>
void RunOnWorker(QThreadPool *pool, QObject *context, Work work, Done done)
{
    using Result = decltype(work());
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->result());
    });
    // Read here, when the work is asked for, not when a worker takes it up.
    const int delayMs = testhooks::WorkDelayMs().value_or(0);
    watcher->setFuture(QtConcurrent::run(pool, [work = std::move(work), delayMs]() mutable {
        if (delayMs > 0)
            QThread::msleep(ulong(delayMs));
        return work();
    }));
}

// How many pieces of work are under way, and when the indicator is due.
// No widget: TBusyWork shows what it says.
class TBusyCount {
public:
    // True when this is the first piece: the commands go off now.
    bool Begin() { return Running++ == 0; }
    // True when this was the last piece: the commands come back now.
    bool End() { return Running > 0 && --Running == 0; }
    bool Busy() const { return Running > 0; }

private:
    int Running = 0;
};

class TBusyWork : public QObject {
    Q_OBJECT
public:
    // Work shorter than this shows no indicator.
    static constexpr int kShowAfterMs = 500;

    // The indicator goes at the right of bar; the held-back commands are
    // disabled while work is under way and afterwards come back to what
    // they would be without it (a command disabled meanwhile stays so).
    TBusyWork(QStatusBar *bar, const QList<QAction *> &heldBack, QObject *parent);
    // Work still under way (a save among it) is finished before this goes.
    ~TBusyWork() override;
    void Begin();
    void End();
    bool Busy() const { return Count.Busy(); }
    // Runs work() on the window's worker, one piece at a time in the order
    // asked, between Begin() and End(); done() gets the result on context's
    // thread, as RunOnWorker hands it over.
    template <typename Work, typename Done>
    void Run(QObject *context, Work work, Done done)
    {
        Begin();
        RunOnWorker(&Pool, context, std::move(work), [this, done = std::move(done)](auto result) mutable {
            End();
            done(result);
        });
    }
    // Shown while work has lasted kShowAfterMs or longer.
    QProgressBar *Indicator() const { return Bar; }

private:
    // Loads, captures and saves by hand share it: a "Reload" after a "Save"
    // reads what was saved.
    QThreadPool Pool;
    TBusyCount Count;
    QActionGroup *HeldBack = nullptr;
    QProgressBar *Bar = nullptr;
    QTimer ShowTimer;
};
