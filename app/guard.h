#pragma once
// Every event handler runs inside Guarded: an error that leaves it is shown
// in an error box titled with the application title, and the program goes on.
#include "base/errors.h"

#include <QString>

#include <exception>
#include <limits>
#include <utility>

// Shows an error box; never one inside another. While one of the program's
// error boxes is open (its own event loop runs, and with it the filing of
// pictures), a further message does not open a box of its own: it is
// counted in the open one, which shows the last of them, and the caller goes
// on at once.
void ShowErrorBox(const QString &message);

// The widget-free part of ShowErrorBox: which messages open a box and what
// the open box says.
class TErrorBoxQueue {
public:
    // True when the message opens a box (none is open); false when it joins
    // the open one.
    bool Post(const QString &message)
    {
        if (!IsOpen) {
            IsOpen = true;
            First = message;
            More = 0;
            Last.clear();
            return true;
        }
        if (More < std::numeric_limits<int>::max())
            ++More;
        Last = message;
        return false;
    }
    void Closed() { IsOpen = false; }
    bool Open() const { return IsOpen; }
    // The open box's message: the first, exactly as it was given.
    const QString &Text() const { return First; }
    // How many came while it was open, and the last of them (long ones cut).
    int Later() const { return More; }
    QString LaterText() const
    {
        if (More == 0)
            return QString();
        const QString last = Last.size() > kMaxShown ? Last.left(kMaxShown) + QStringLiteral("...") : Last;
        return More == 1 ? QStringLiteral("1 more error: %1").arg(last)
                         : QStringLiteral("%1 more errors; the last: %2").arg(More).arg(last);
    }

private:
    static constexpr qsizetype kMaxShown = 400;
    bool IsOpen = false;
    QString First, Last;
    int More = 0;
};

template <class F>
void Guarded(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const TError &e) {
        ShowErrorBox(e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

// A slot for connect() that calls a method of obj under the guard.
template <class T>
auto Handler(T *obj, void (T::*method)())
{
    return [obj, method](auto &&...) { Guarded([&] { (obj->*method)(); }); };
}
