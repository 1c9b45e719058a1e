#pragma once
// Receptions decoded ahead of their filing. Pictures are filed one at a time
// in the order their connections ended, but their decodes need not wait for
// that: a few receptions are taken from the receiver at once and decoded
// side by side on a small pool of workers, and the filing takes the oldest
// as soon as its own decode is done.
#include "exchange/receiver.h"
#include "exchange/transfercodec.h"

#include <QObject>
#include <QThreadPool>

#include <deque>
#include <optional>
#include <utility>

template <typename T>
class QFutureWatcher;

namespace exchange {

class TDecodeAhead : public QObject {
    Q_OBJECT
public:
    // threads: decodes at once. held: receptions held here at most, decoded
    // or not, so the bytes and pictures kept stay bounded; the rest wait in
    // the receiver's own bounded queue.
    TDecodeAhead(int threads, int held, QObject *parent = nullptr);
    ~TDecodeAhead() override;

    // Takes receptions from the receiver while there is room, and starts
    // their decodes.
    void Fill(TPictureReceiver &receiver);
    // The oldest reception and its decode, once that decode is done; none
    // while it is under way or when nothing is held.
    std::optional<std::pair<Reception, Decoded>> TakeReady();
    int Held() const { return int(Entries.size()); }

signals:
    // A decode is done: the oldest reception may be ready now.
    void DecodeDone();

private:
    struct Entry {
        Reception Taken;
        QFutureWatcher<Decoded> *Watcher = nullptr; // null once done (or never needed)
        Decoded Result;
    };
    std::deque<Entry> Entries;
    int MaxHeld;
    QThreadPool Pool;
};

} // namespace exchange
