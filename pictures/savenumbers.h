#pragma once
// Numbering of automatically saved pictures ("CALL" "_" number ".JPG"), so a
// new run never writes over the pictures of an earlier one: the numbers go
// on after the highest already in the folder, and every file is created only
// where none exists.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <cstdint>

// The number of a file name of the automatic form (anything, "_", decimal
// digits, ".JPG" in any case), or 0 when the name has another form or a
// number that does not fit a signed 32-bit counter.
int SaveNumberOf(const QString &fileName);

// The highest such number among the folder's files, 0 when there is none
// (also for a folder that does not exist).
int HighestSaveNumber(const QString &folder);

// Writes all the bytes, or fails with the device's error set: a write that
// is cut short (a disk that fills up) is tried again for the rest, which
// then fails with the system's reason rather than none.
bool WriteFully(QIODevice &device, const QByteArray &bytes);

enum class TNewFileResult { Created, Exists, Failed };

// Creates the file with these bytes only when no file of that name exists.
// The bytes are written beside it first and then put in place under the
// name in one step, so no one ever sees a half-written picture there and an
// existing file is never replaced. A failure (reason: why) leaves nothing
// under the name.
TNewFileResult CreateNewFile(const QString &fileName, const QByteArray &bytes, QString *reason = nullptr);

// One automatic save: the picture as JPEG at quality, created as
// FOLDER/PREFIX_N.JPG for the counter's number or, where that name is taken
// (by another program, or a folder changed meanwhile), the next free one
// after the folder's highest. Touches nothing but the folder, so it may run
// on any thread.
constexpr int kAutomaticSaveQuality = 50;
struct TNumberedSave {
    bool Saved = false;
    QString Name;   // the file created, or the name that could not be
    QString Reason; // why not
    int32_t Counter = 0; // the counter to go on with
};
TNumberedSave SaveNumbered(const QImage &page, int quality, const QString &folder, const QString &prefix,
                           int32_t counter);
