#pragma once
// Telvoria.ini: the program's own settings in the station folder, beside
// Config.txt, in Qt's INI format. Every part of the program that keeps a
// choice there finds, reads and writes the file the same way.
#include <QString>

#include <functional>

class QSettings;

inline constexpr const char *IniFileName = "Telvoria.ini";
// The file is a few lines: one larger than this (or anything but a plain
// file) is not read, and the choices kept in it read as their defaults.
inline constexpr qint64 MaxIniFileSize = 64 * 1024;

QString IniPathIn(const QString &folder);
// Whether the file at path is one to read settings from (see MaxIniFileSize).
bool IniFileReadable(const QString &path);
// Changes the file through QSettings, keeping its other keys, and stores it
// at once. Throws TError "Cannot create file <path>" when it cannot be stored.
void WriteIni(const QString &path, const std::function<void(QSettings &)> &change);
