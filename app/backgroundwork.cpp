#include "app/backgroundwork.h"

#include <QAction>
#include <QActionGroup>
#include <QProgressBar>
#include <QStatusBar>

TBusyWork::TBusyWork(QStatusBar *bar, const QList<QAction *> &heldBack, QObject *parent)
    : QObject(parent), HeldBack(new QActionGroup(this))
{
    Pool.setMaxThreadCount(1);
    Pool.setExpiryTimeout(-1);
    // A disabled group disables its actions; enabled again, each action has
    // the state last asked of it, whatever came meanwhile.
    HeldBack->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction *action : heldBack)
        HeldBack->addAction(action);
    Bar = new QProgressBar(bar);
    Bar->setObjectName(QStringLiteral("BusyIndicator"));
    Bar->setRange(0, 0); // busy: no known end
    Bar->setTextVisible(false);
    Bar->setFixedSize(100, 12);
    Bar->hide();
    if (bar)
        bar->addPermanentWidget(Bar);
    ShowTimer.setSingleShot(true);
    connect(&ShowTimer, &QTimer::timeout, this, [this] {
        if (Count.Busy())
            Bar->show();
    });
}

TBusyWork::~TBusyWork()
{
    Pool.waitForDone();
}

void TBusyWork::Begin()
{
    if (!Count.Begin())
        return;
    HeldBack->setEnabled(false);
    ShowTimer.start(kShowAfterMs);
}

void TBusyWork::End()
{
    if (!Count.End())
        return;
    ShowTimer.stop();
    Bar->hide();
    HeldBack->setEnabled(true);
}
