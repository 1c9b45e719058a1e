#include "network/networksettings.h"

#include "base/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace network {

namespace {
// A settings file is a few lines; anything bigger is not ours to parse.
constexpr qint64 MaxSettingsBytes = 64 * 1024;
constexpr const char *Key = "Network/PortMapping";

QString PathIn(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(SettingsFileName));
}
} // namespace

bool ReadPortMapping(const QString &folder)
{
    const QString path = PathIn(folder);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MaxSettingsBytes)
        return true;
    QSettings ini(path, QSettings::IniFormat);
    const QString value = ini.value(QLatin1String(Key)).toString().trimmed();
    return value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

void WritePortMapping(const QString &folder, bool on)
{
    const QString path = PathIn(folder);
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QLatin1String(Key), on);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw TError(QStringLiteral("Cannot create file %1").arg(path));
}

} // namespace network
