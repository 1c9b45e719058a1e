/*
 * Keeps each registered control at its base rectangle plus a share of the client's extra room over
 * the default size. The constructor installs the layout as an event filter on the client, so each
 * resize event reapplies every entry. Add and SetBaseSize apply only the entry they touch, at
 * once. ListExtra, ViewExtra and ExtraHeight derive the shares from the client's current size, and
 * Apply(Entry) shifts or grows the base by them according to the rule bits.
 */
#include "app/growinglayout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

TGrowingLayout::TGrowingLayout(QWidget *client, QSize defaultSize)
    : QObject(client), Client(client), Default(defaultSize)
{
    client->installEventFilter(this);
}

void TGrowingLayout::Add(QWidget *widget, unsigned rule)
{
    Entries.push_back({widget, widget->geometry(), rule});
    Apply(Entries.back());
}

void TGrowingLayout::SetBaseSize(QWidget *widget, QSize size)
{
    for (Entry &e : Entries)
        if (e.Widget == widget) {
            e.BaseRect.setSize(size);
            Apply(e);
            return;
        }
    // A widget that was never added is only resized: no entry is created, so later client resizes
    // leave it alone.
    widget->resize(size);
}

QRect TGrowingLayout::Base(QWidget *widget) const
{
    for (const Entry &e : Entries)
        if (e.Widget == widget)
            return e.BaseRect;
    return widget->geometry();
}

int TGrowingLayout::ListExtra() const
{
    // Example: client 900 wide, default 640: the extra 260 gives the list 65 (integer division)
    // and the view the remaining 195; below the default width both are 0.
    return std::max(0, Client->width() - Default.width()) / 4;
}

int TGrowingLayout::ViewExtra() const
{
    return std::max(0, Client->width() - Default.width()) - ListExtra();
}

int TGrowingLayout::ExtraHeight() const
{
    return std::max(0, Client->height() - Default.height());
}

bool TGrowingLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Client && event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(watched, event);
}

void TGrowingLayout::Apply()
{
    for (const Entry &e : Entries)
        Apply(e);
}

void TGrowingLayout::Apply(const Entry &e)
{
    const int list = ListExtra(), view = ViewExtra(), down = ExtraHeight();
    QRect r = e.BaseRect;
    // Each pass starts from the stored base, not the widget's present geometry, so repeated
    // resizes never add up.
    if (e.Rule & MovesWithList)
        r.moveLeft(r.x() + list);
    if (e.Rule & MovesWithView)
        r.moveLeft(r.x() + list + view);
    if (e.Rule & CentresOnView)
        r.moveTopLeft(r.topLeft() + QPoint(list + view / 2, down / 2));
    if (e.Rule & FollowsViewCentre)
        r.moveLeft(r.x() + list + view / 2);
    if (e.Rule & MovesDown)
        r.moveTop(r.y() + down);
    if (e.Rule & WidensWithList)
        r.setWidth(r.width() + list);
    if (e.Rule & WidensWithView)
        r.setWidth(r.width() + view);
    if (e.Rule & Lengthens)
        r.setHeight(r.height() + down);
    // Labels size themselves to their texts: only their place is ruled.
    if (e.Rule & (WidensWithList | WidensWithView | Lengthens))
        e.Widget->setGeometry(r);
    else
        e.Widget->move(r.topLeft());
}
