#pragma once
// Station settings files: plain 8-bit text lines, no quoting. This core knows
// no widget so that it can be tested and fuzzed on its own.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Splits on CR, LF or CR LF; a last line without an ending counts.
QStringList SplitTextLines(const QByteArray &bytes);

// Reads a file's lines; throws TError "Cannot open file <path>" when the file
// cannot be read. A settings file is small, but a damaged one must not stop
// the program for good: lines longer than MaxLineLength are cut there, and
// nothing past MaxLines lines or MaxTextFileSize bytes is read. Each cut is
// described in `cuts` (when given), for the operator.
QStringList ReadTextLines(const QString &path, QStringList *cuts = nullptr);
constexpr qint64 MaxTextFileSize = 64 << 20;
constexpr qsizetype MaxLineLength = 4096;
constexpr int MaxLines = 10000;

// Removes what a replacement killed before its rename left beside the file
// (the temporary files WriteTextLines writes first).
void RemoveStaleReplacements(const QString &path);

// Writes the lines, each ended by CR LF, replacing the file atomically (a
// temporary file renamed over it). Throws "Cannot create file <path>".
void WriteTextLines(const QString &path, const QStringList &lines);

// Creates a folder with every missing parent. Throws "Unable to create
// directory" for an empty path and "Cannot create <path>" on failure.
void ForceFolder(const QString &path);

// The seven values of Config.txt, in file order.
struct StationConfig {
    QString Callsign;
    QString Information;
    QString Server;
    QString Port;
    QString Header;
    QString Footer;
    QString SavePath;

    static constexpr int LineCount = 7;
    static constexpr int MaxCallsign = 8;

    static StationConfig Defaults();
    // Takes the first seven lines; throws "List index out of bounds (n)" at
    // the first missing one. A longer callsign is cut to MaxCallsign.
    static StationConfig FromLines(const QStringList &lines);
    QStringList ToLines() const;
};

// The platform's default folder for saved pictures (RXPics in the station
// folder, the current directory; C:\Telvoria\RXPics on Windows) and its
// path separator.
QString DefaultSavePath();
QChar PathSeparator();

// Lists in Telvoria.ini (Qt's INI format): a key's value written as entries
// separated by commas. The entries as written, trimmed, empty ones left
// out. Nothing when the file is larger than MaxIniListFileSize, which is
// then said in *problem; a missing file is an empty list.
constexpr qint64 MaxIniListFileSize = 1 << 20;
std::optional<QStringList> ReadIniList(const QString &path, const QString &key, QString *problem = nullptr);
// Writes the list under the key, keeping the file's other keys. Throws
// TError "Cannot create file <path>" when the file cannot be written.
void WriteIniList(const QString &path, const QString &key, const QStringList &entries);
