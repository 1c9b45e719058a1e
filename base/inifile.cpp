/*
 * Finds, checks and changes Telvoria.ini for every part that keeps settings. WriteIni lets the
 * caller set keys through QSettings, then syncs at once so a failed store surfaces as TError.
 */
#include "base/inifile.h"

#include "base/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

QString IniPathIn(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(IniFileName));
}

bool IniFileReadable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() <= MaxIniFileSize;
}

void WriteIni(const QString &path, const std::function<void(QSettings &)> &change)
{
    QSettings ini(path, QSettings::IniFormat);
    change(ini);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw TError(QStringLiteral("Cannot create file %1").arg(path));
}
