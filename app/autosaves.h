#pragma once
// Automatic saves of received pictures, encoded and written on a worker of
// their own so the window goes on handling events meanwhile. One at a time:
// the files are created in the order the pictures are filed.
#include "pictures/savenumbers.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

class TAutoSaves : public QObject {
public:
    explicit TAutoSaves(QObject *parent);
    // A save still under way is finished, unheard, before the window goes.
    ~TAutoSaves() override;

    // Saves the picture as SaveNumbered() does; done() gets the outcome on
    // this object's thread, never once this object has gone.
    void Start(const QImage &page, const QString &folder, const QString &prefix, int32_t counter,
               std::function<void(const TNumberedSave &)> done);
    // A save started and not yet handed over.
    bool Waiting() const { return Running > 0; }

private:
    QThreadPool Pool;
    int Running = 0;
};
