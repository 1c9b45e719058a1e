#pragma once
// The program's parts that need large libraries of their own (the preview
// adjustments, the other picture formats, scanners, the arrival sound) are
// shared objects loaded on their first use, not at start: loading and binding
// those libraries would cost every start-up time for work most sessions never
// do. A module is "telvoria-NAME.so" beside the program; it exports
// `TelvoriaModuleEntry`, which returns its table of functions, and the
// table's first member is the version of its interface.
#include <QString>

// The module's table, loaded on the first call and kept for the process's
// life. Safe from any thread. Throws TError naming the file and the cause
// when the module is missing, cannot be loaded, or was built for another
// interface version.
const void *ModuleTable(const char *name, int interfaceVersion);

template <class Table>
const Table &LoadModule(const char *name)
{
    return *static_cast<const Table *>(ModuleTable(name, Table::kVersion));
}

// Where the modules are looked for after the program's own folder: set only
// by programs run from the build tree outside its top folder (the tests,
// the test peer, the benchmarks).
void SetModuleFolder(const QString &folder);

// The file a module is loaded from (for messages and tests).
QString ModuleFileName(const char *name);
