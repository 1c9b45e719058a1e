/*
 * Reads and writes the port-mapping switch in the station folder's INI file. Reading defaults to
 * on: only a value of false, in any case and with spaces trimmed, turns it off.
 */
#include "network/networksettings.h"

#include "base/inifile.h"

#include <QSettings>

namespace network {

namespace {
constexpr const char *Key = "Network/PortMapping";
} // namespace

bool ReadPortMapping(const QString &folder)
{
    const QString path = IniPathIn(folder);
    if (!IniFileReadable(path))
        return true;
    QSettings ini(path, QSettings::IniFormat);
    const QString value = ini.value(QLatin1String(Key)).toString().trimmed();
    return value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

void WritePortMapping(const QString &folder, bool on)
{
    WriteIni(IniPathIn(folder), [on](QSettings &ini) { ini.setValue(QLatin1String(Key), on); });
}

} // namespace network
