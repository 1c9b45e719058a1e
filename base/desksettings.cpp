/*
 * Reads and writes the operator's desk choices as on and off words under fixed keys in
 * Telvoria.ini. One table, kKeys, pairs each key with a member pointer into TDeskSettings and its
 * two words, so Read and Write walk the same list and a new choice needs only a new row.
 */
#include "base/desksettings.h"

#include "base/inifile.h"

#include <QSettings>

namespace {

// Each remembered choice: its key and where it lives in the settings.
struct Key {
    const char *Name;
    bool TDeskSettings::*Field;
    const char *Off; // the value written for false
    const char *On;  // and for true
};
constexpr Key kKeys[] = {
    {"Desk/AutoSave", &TDeskSettings::AutoSave, "false", "true"},
    {"Desk/PictureSize", &TDeskSettings::SmallPictureSent, "large", "small"},
    {"Desk/ViewSize", &TDeskSettings::SmallView, "large", "small"},
    {"Desk/ConnectAtStart", &TDeskSettings::ConnectAtStart, "false", "true"},
    {"Desk/ArrivalSound", &TDeskSettings::ArrivalSound, "false", "true"},
    {"Desk/ArrivalNotification", &TDeskSettings::ArrivalNotification, "false", "true"},
};

} // namespace

TDeskSettings TDeskSettings::Read(const QString &folder)
{
    TDeskSettings s;
    const QString path = IniPathIn(folder);
    if (!IniFileReadable(path))
        return s;
    const QSettings ini(path, QSettings::IniFormat);
    for (const Key &k : kKeys) {
        const QString value = ini.value(QLatin1String(k.Name)).toString().trimmed();
        // Matching ignores case and surrounding blanks. For example, "Small" under
        // Desk/PictureSize sets SmallPictureSent to true. A value equal to neither word, or a
        // missing key, leaves the member at its default.
        if (value.compare(QLatin1String(k.On), Qt::CaseInsensitive) == 0)
            s.*k.Field = true;
        else if (value.compare(QLatin1String(k.Off), Qt::CaseInsensitive) == 0)
            s.*k.Field = false;
    }
    return s;
}

void TDeskSettings::Write(const QString &folder) const
{
    WriteIni(IniPathIn(folder), [this](QSettings &ini) {
        for (const Key &k : kKeys)
            ini.setValue(QLatin1String(k.Name), QLatin1String(this->*k.Field ? k.On : k.Off));
    });
}
