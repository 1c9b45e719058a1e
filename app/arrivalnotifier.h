#pragma once
// Makes an arriving picture noticed beyond the task bar: a short sound and a
// desktop notification through the session bus's notification service,
// each when the operator has switched it on. Neither may ever hold up or
// break a reception: with no sound device the sound stays silent, with no
// bus or no notification service nothing is shown, and the call on the bus
// does not wait for an answer.
#include <QImage>
#include <QObject>
#include <QString>

class TArrivalNotifier : public QObject {
    Q_OBJECT
public:
    explicit TArrivalNotifier(QObject *parent = nullptr);

    bool SoundOn = false;
    bool NotificationOn = false;

    // A picture arrived from the callsign (as the list names the sender,
    // or "Unknown").
    void Arrived(const QString &callsign, const QImage &picture);

    // The notification's texts: the callsign from the network made one
    // line, at most MaxCallsignChars, with the service's markup escaped.
    static QString Summary();
    static QString Body(const QString &callsign);
    static constexpr int MaxCallsignChars = 16;
    // The thumbnail sent with the notification, at most this size.
    static constexpr QSize ThumbnailSize{128, 96};

    // Notifications sent on the bus and sounds started, for the tests.
    int NotificationsSent = 0;
    int SoundsPlayed = 0;

private:
    void PlaySound();
    void Notify(const QString &callsign, const QImage &picture);
    // The sound effect, made at the first sound by the sound module.
    QObject *Sound = nullptr;
    void (*PlayEffect)(QObject *) = nullptr;
    bool SoundUnavailable = false;
};
