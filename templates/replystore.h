#pragma once
// The station's reply templates as files and its reply settings, for the
// template window and the answers alike. No widget.
//
// A template is written only once it reads back whole: an edit that breaks
// it is refused with the file's name and what is wrong, and the file keeps
// what it held.
#include "templates/replytemplate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Telvoria.ini [Reply]: whether received pictures are answered, with which
// transmit page, and over which template.
struct TReplySettings {
    bool AutoRespond = false;
    // 0 to 3 for transmit page 1 to 4, kSequentialReplyPage for
    // "Sequential", -1 when no entry is chosen.
    int Page = -1;
    QString Template; // empty: no template
};
constexpr int kSequentialReplyPage = 4;

// A missing, unreadable or oversized file, and values this program does not
// know, give the defaults of those values.
TReplySettings ReadReplySettings(const QString &stationFolder);
// Writes the three keys, keeping the file's other keys. Throws TError
// "Cannot create file <path>".
void WriteReplySettings(const QString &stationFolder, const TReplySettings &settings);

// A template file as the window edits it: its JSON is kept whole, so the
// keys the editor does not show (outline, font, align ...) stay as written.
class TTemplateDraft {
public:
    // Reads Templates/NAME.json and checks it whole. Throws TError naming
    // the file.
    static TTemplateDraft Read(const QString &stationFolder, const QString &name);
    // Checks the bytes whole; shownName names them in errors.
    static TTemplateDraft FromBytes(const QByteArray &bytes, const QString &shownName);

    int LayerCount() const { return int(Layers.size()); }
    QString LayerType(int layer) const;
    // A key of a layer as text ("" when absent); numbers as written.
    QString Value(int layer, const QString &key) const;
    // Sets a key from its text: a number for the places and sizes (a text
    // that is no number is kept as text, so checking the draft says what is
    // wrong), text for the others. An empty optional key is removed.
    void SetValue(int layer, const QString &key, const QString &text);

    QByteArray ToBytes() const;
    // The draft parsed as the answers would read it; throws TError naming
    // shownName.
    TReplyTemplate Check(const QString &shownName) const;

private:
    QJsonObject Root;
    QJsonArray Layers;
};

// Writes Templates/NAME.json once the bytes parse whole and every picture
// file it names is in the station folder; creates Templates/ when missing.
// Throws TError naming the file; a refused file is left as it was.
void SaveTemplateFile(const QString &stationFolder, const QString &name, const QByteArray &bytes);

// Writes a stock template under its own name, or the first of "NAME 2",
// "NAME 3" ... that is free, never over a file; returns the name used.
// Throws TError for an unknown stock name or a file that cannot be written.
QString CreateFromStock(const QString &stationFolder, const QString &stockName);

// The template of a name, read again only when its file has changed (its
// time or size), so an answer costs no file read; a broken file throws
// TError every time.
class TTemplateCache {
public:
    TReplyTemplate Get(const QString &stationFolder, const QString &name);
    void Forget() { Name.clear(); }

private:
    QString Folder, Name;
    QDateTime Modified;
    qint64 Size = -1;
    TReplyTemplate Template;
};
