/*
 * Holds up to MaxHeld receptions in the order the receiver gives them and decodes each on its own
 * pool. Fill starts the decodes. Each watcher's finished handler stores its result and emits
 * DecodeDone. TakeReady releases only the front entry, and only once its Watcher is cleared, so
 * results leave in arrival order.
 */
#include "exchange/decodeahead.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace exchange {

TDecodeAhead::TDecodeAhead(int threads, int held, QObject *parent)
    : QObject(parent), MaxHeld(std::max(held, 1))
{
    Pool.setMaxThreadCount(std::max(threads, 1));
    // Threads never expire, so idle workers stay ready for the next decode.
    Pool.setExpiryTimeout(-1);
}

TDecodeAhead::~TDecodeAhead()
{
    // Decodes still under way finish unheard; the pool waits for them.
    for (Entry &e : Entries)
        if (e.Watcher)
            e.Watcher->disconnect(this);
}

void TDecodeAhead::Fill(TPictureReceiver &receiver)
{
    while (int(Entries.size()) < MaxHeld) {
        std::optional<Reception> next = receiver.Take();
        if (!next)
            return;
        // A null Watcher marks an entry as done. A dropped entry starts that way and keeps an
        // empty result.
        Entries.push_back(Entry{std::move(*next), nullptr, {}});
        Entry &e = Entries.back();
        // A dropped connection has nothing to decode: it ends in its turn.
        if (e.Taken.Dropped)
            continue;
        auto *watcher = new QFutureWatcher<Decoded>(this);
        e.Watcher = watcher;
        connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher] {
            // The entry is found by its watcher, since entries ahead of it may be taken before it
            // finishes.
            const auto it = std::find_if(Entries.begin(), Entries.end(),
                                         [watcher](const Entry &entry) { return entry.Watcher == watcher; });
            if (it != Entries.end()) {
                it->Result = watcher->result();
                it->Watcher = nullptr;
            }
            watcher->deleteLater();
            emit DecodeDone();
        });
        const QByteArray bytes = e.Taken.Bytes;
        const bool large = e.Taken.Kind == PictureKind::Large;
        watcher->setFuture(QtConcurrent::run(&Pool, [bytes, large] { return large ? DecodeJ2K(bytes) : DecodeJpeg(bytes); }));
    }
}

std::optional<std::pair<Reception, Decoded>> TDecodeAhead::TakeReady()
{
    // A later decode that is already done still waits behind an unfinished front entry.
    if (Entries.empty() || Entries.front().Watcher)
        return std::nullopt;
    Entry e = std::move(Entries.front());
    Entries.pop_front();
    return std::make_pair(std::move(e.Taken), std::move(e.Result));
}

} // namespace exchange
