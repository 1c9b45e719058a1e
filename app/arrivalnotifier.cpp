/*
 * Announces an arrived picture with an optional sound and an optional desktop notification.
 * Arrived() checks the two switches independently. PlaySound() loads the sound module on first use
 * and remembers a failure, so the load is not tried again. Notify() builds a freedesktop Notify
 * call with a scaled thumbnail in the image-data hint and sends it without waiting for a reply.
 * TNotifyImage and its two stream operators give that hint its D-Bus structure, and the
 * constructor registers the type so QVariant::fromValue can carry it on the bus.
 */
#include "app/arrivalnotifier.h"

#include "app/soundmodule.h"
#include "base/errors.h"
#include "base/module.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QUrl>
#include <QVariantMap>

namespace {

// The picture as the notification service takes it in its "image-data"
// hint: width, height, bytes per row, alpha, bits per sample, channels,
// then the pixels.
struct TNotifyImage {
    int Width = 0;
    int Height = 0;
    // Bytes per row as the QImage stores them, padding included, so the receiver can step over the
    // padding at the end of each row.
    int RowStride = 0;
    bool HasAlpha = false;
    int BitsPerSample = 8;
    int Channels = 3;
    QByteArray Data;
};

QDBusArgument &operator<<(QDBusArgument &arg, const TNotifyImage &image)
{
    arg.beginStructure();
    arg << image.Width << image.Height << image.RowStride << image.HasAlpha << image.BitsPerSample
        << image.Channels << image.Data;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, TNotifyImage &image)
{
    arg.beginStructure();
    arg >> image.Width >> image.Height >> image.RowStride >> image.HasAlpha >> image.BitsPerSample >>
        image.Channels >> image.Data;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(TNotifyImage)

TArrivalNotifier::TArrivalNotifier(QObject *parent) : QObject(parent)
{
    // Without this registration the image hint could not be marshalled onto the bus.
    qDBusRegisterMetaType<TNotifyImage>();
}

QString TArrivalNotifier::Summary()
{
    return QStringLiteral("Picture received");
}

QString TArrivalNotifier::Body(const QString &callsign)
{
    // Example: "AB\tC<1>" becomes "AB C<1>" once the tab is turned into a space and the text
    // simplified, and then "AB C&lt;1&gt;", so the body reads "From AB C&lt;1&gt;".
    QString call;
    for (const QChar c : callsign.left(MaxCallsignChars))
        call += c.isPrint() ? c : QChar(u' ');
    return QStringLiteral("From %1").arg(call.simplified().toHtmlEscaped());
}

void TArrivalNotifier::Arrived(const QString &callsign, const QImage &picture)
{
    if (SoundOn)
        PlaySound();
    if (NotificationOn)
        Notify(callsign, picture);
}

void TArrivalNotifier::PlaySound()
{
    // The sound's library is loaded with the first sound, not at start.
    // Without it, or without a device, the sound stays silent.
    if (!Sound && !SoundUnavailable) {
        // A missing module or sound library sets SoundUnavailable, so later arrivals skip the load
        // and play nothing.
        try {
            const TSoundModule &module = LoadModule<TSoundModule>("sound");
            Sound = module.Make(QUrl(QStringLiteral("qrc:/arrival.wav")), this);
            PlayEffect = module.Play;
        } catch (const TError &e) {
            SoundUnavailable = true;
            qWarning("%s", qPrintable(e.message()));
        }
    }
    if (!Sound)
        return;
    PlayEffect(Sound);
    ++SoundsPlayed;
}

void TArrivalNotifier::Notify(const QString &callsign, const QImage &picture)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("telvoria"));
    if (!picture.isNull()) {
        // Fits 128x96 while keeping the aspect, so 320x256 becomes 120x96. RGB888 matches the
        // struct's defaults of three 8-bit channels and no alpha.
        const QImage small = picture.scaled(ThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB888);
        TNotifyImage image;
        image.Width = small.width();
        image.Height = small.height();
        image.RowStride = int(small.bytesPerLine());
        image.Data = QByteArray(reinterpret_cast<const char *>(small.constBits()), small.sizeInBytes());
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The arguments in Notify's order: app name, replaces-id 0 for a new notification, icon,
    // summary, body, no actions, hints, and an expiry of -1, which leaves the timeout to the
    // server.
    call << QStringLiteral("Telvoria") << 0u << QStringLiteral("telvoria") << Summary() << Body(callsign)
         << QStringList() << hints << -1;
    // No service on the bus: the error answer comes back to nobody.
    call.setAutoStartService(false);
    bus.send(call);
    // Counts calls sent, not notifications shown.
    ++NotificationsSent;
}
