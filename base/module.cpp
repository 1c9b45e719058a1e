/*
 * Loads named modules once per process and hands out their function tables. One static registry
 * guarded by one mutex holds the extra search folder and the tables already loaded, so a repeated
 * name returns its cached table. A module is sought first in the program's folder, then in the
 * folder SetModuleFolder gave.
 */
#include "base/module.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct TModules {
    std::mutex Lock;
    QString ExtraFolder;
    std::map<std::string, const void *> Loaded;
};

TModules &Modules()
{
    static TModules modules;
    return modules;
}

// The running program's own folder, with or without an application object.
QString ProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object, the program's path comes from resolving the /proc/self/exe
    // link.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// The leading int every table begins with, read only to compare versions.
struct TEntry {
    int Version;
};

} // namespace

QString ModuleFileName(const char *name)
{
    return QStringLiteral("telvoria-%1.so").arg(QString::fromLatin1(name));
}

void SetModuleFolder(const QString &folder)
{
    TModules &m = Modules();
    const std::lock_guard lock(m.Lock);
    m.ExtraFolder = folder;
}

const void *ModuleTable(const char *name, int interfaceVersion)
{
    TModules &m = Modules();
    const std::lock_guard lock(m.Lock);
    // The lock is held through the whole load, so two threads asking for one module load it once.
    if (const auto found = m.Loaded.find(name); found != m.Loaded.end())
        return found->second;

    const QString file = ModuleFileName(name);
    // An absolute path only: the loader's own search would take other
    // folders, and the environment, into account.
    QStringList tried;
    void *handle = nullptr;
    QString cause;
    for (const QString &folder : {ProgramFolder(), m.ExtraFolder}) {
        if (folder.isEmpty())
            continue;
        const QString path = folder + u'/' + file;
        tried << path;
        // A file missing from one folder moves on to the next; the cause reported is the last
        // folder's.
        if (!QFileInfo::exists(path)) {
            cause = QStringLiteral("not found");
            continue;
        }
        handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        cause = QString::fromLocal8Bit(dlerror());
        break; // present but broken: say why, do not look further
    }
    if (!handle)
        throw TError(QStringLiteral("Cannot load %1 (%2): %3").arg(file, tried.join(QStringLiteral(", ")), cause));

    using TEntryFunction = const void *(*)();
    const auto entry = reinterpret_cast<TEntryFunction>(dlsym(handle, "TelvoriaModuleEntry"));
    const void *table = entry ? entry() : nullptr;
    if (!table)
        throw TError(QStringLiteral("Cannot load %1: it holds no module entry").arg(file));
    const int version = static_cast<const TEntry *>(table)->Version;
    if (version != interfaceVersion)
        throw TError(QStringLiteral("Cannot load %1: it was built for interface %2, this program needs %3")
                         .arg(file)
                         .arg(version)
                         .arg(interfaceVersion));
    // Only a table that passed every check is kept; after a failure the next call tries the load
    // again.
    m.Loaded.emplace(name, table);
    return table;
}
