#pragma once
// What the operator should know about the station itself, shown in the bar
// under the window's client area: whether the picture ports listen, what
// the receiver had to drop or refused, whether the station can be reached.
// Each topic keeps one text; the core knows no widget, the bar only shows it.
#include <QObject>
#include <QStatusBar>
#include <QString>

#include <array>

class QLabel;

class TStationStatus : public QObject {
    Q_OBJECT
public:
    enum class Topic { Listening, Receiving, Reachability, Settings, Sending, Directory, Saving, Blocked };
    static constexpr int TopicCount = 8;
    enum class Level { Normal, Warning };

    using QObject::QObject;
    // An empty text hides the topic.
    void Set(Topic topic, const QString &text, Level level = Level::Normal);
    QString Text(Topic topic) const { return Entries[size_t(topic)].Text; }
    Level LevelOf(Topic topic) const { return Entries[size_t(topic)].Lvl; }

signals:
    void Changed(TStationStatus::Topic topic);

private:
    struct Entry {
        QString Text;
        Level Lvl = Level::Normal;
    };
    std::array<Entry, TopicCount> Entries;
};

class TStationStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStationStatusBar(QWidget *parent = nullptr);
    TStationStatus &Notices() { return *Core; }
    // The label that shows a topic (object name "Status" + topic name).
    QLabel *Label(TStationStatus::Topic topic) const { return Labels[size_t(topic)]; }

private:
    void Show(TStationStatus::Topic topic);
    TStationStatus *Core = nullptr;
    std::array<QLabel *, TStationStatus::TopicCount> Labels{};
};
