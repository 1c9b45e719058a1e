/*
 * Runs numbered automatic saves on a single worker thread that is kept for the whole run, so saves
 * finish in the order they were started. Running counts the saves in flight; it drops just before
 * done() runs, and the destructor waits until the pool has drained.
 */
#include "app/autosaves.h"

#include "app/backgroundwork.h"

TAutoSaves::TAutoSaves(QObject *parent) : QObject(parent)
{
    Pool.setMaxThreadCount(1);
    Pool.setExpiryTimeout(-1);
}

TAutoSaves::~TAutoSaves()
{
    Pool.waitForDone();
}

void TAutoSaves::Start(const QImage &page, const QString &folder, const QString &prefix, int32_t counter,
                       std::function<void(const TNumberedSave &)> done)
{
    ++Running;
    RunOnWorker(
        &Pool, this, [page, folder, prefix, counter] { return SaveNumbered(page, kAutomaticSaveQuality, folder, prefix, counter); },
        [this, done = std::move(done)](const TNumberedSave &save) {
            --Running;
            done(save);
        });
}
