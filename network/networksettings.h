#pragma once
// Telvoria.ini in the station folder: the program's settings beyond the
// seven lines of Config.txt, in Qt's INI format.
#include <QString>

namespace network {

// [Network] PortMapping: true unless the file says false. A missing,
// unreadable or oversized file gives the default.
bool ReadPortMapping(const QString &folder);
// Writes the key, keeping the file's other keys. Throws TError
// "Cannot create file <path>" when the file cannot be written.
void WritePortMapping(const QString &folder, bool on);

} // namespace network
