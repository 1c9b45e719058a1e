#include "app/stationstatus.h"
#include "app/statuscolours.h"

#include <QLabel>

void TStationStatus::Set(Topic topic, const QString &text, Level level)
{
    Entry &e = Entries[size_t(topic)];
    if (e.Text == text && e.Lvl == level)
        return;
    e = {text, level};
    emit Changed(topic);
}

TStationStatusBar::TStationStatusBar(QWidget *parent) : QStatusBar(parent), Core(new TStationStatus(this))
{
    setSizeGripEnabled(false);
    static const char *const names[] = {"StatusListening", "StatusReceiving", "StatusReachability", "StatusSettings",
                                        "StatusSending",   "StatusDirectory", "StatusSaving",       "StatusBlocked"};
    for (int i = 0; i < TStationStatus::TopicCount; ++i) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(names[i]));
        // Notices quote addresses and reasons from the network: never markup.
        label->setTextFormat(Qt::PlainText);
        label->hide();
        // Reachability takes what the short topics leave.
        addWidget(label, TStationStatus::Topic(i) == TStationStatus::Topic::Reachability ? 1 : 0);
        Labels[size_t(i)] = label;
    }
    connect(Core, &TStationStatus::Changed, this, &TStationStatusBar::Show);
}

void TStationStatusBar::Show(TStationStatus::Topic topic)
{
    QLabel *label = Labels[size_t(topic)];
    label->setText(Core->Text(topic));
    // A warning is red on a light ground of its own; other notices take the
    // theme's text and ground.
    if (Core->LevelOf(topic) == TStationStatus::Level::Warning) {
        SetGround(label, Colours::InfoTip);
        SetTextColour(label, Qt::red);
    } else {
        label->setAutoFillBackground(false);
        label->setPalette(QPalette());
    }
    label->setVisible(!Core->Text(topic).isEmpty());
}
