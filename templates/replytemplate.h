#pragma once
// Reply templates: a versioned JSON file Templates/NAME.json in the station
// folder holding layers that are drawn in order over a transmit page. Every
// place and size is a fraction of the frame, so one template serves the
// 512x384 and the 320x256 page. A file is checked whole before anything of it
// is used: a broken one throws TError naming the file and what is wrong.
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// Bounds on what a template file may hold.
constexpr qint64 kMaxTemplateFileBytes = 256 * 1024;
constexpr int kMaxTemplateLayers = 64;
// Characters of a text layer as written, and of its text once filled.
constexpr int kMaxTemplateTextChars = 500;
constexpr int kMaxFilledTextChars = 1000;
constexpr int kMaxTemplateNameChars = 64;
// Largest picture file an "image" layer may name.
constexpr qint64 kMaxTemplateImageBytes = 16 * 1024 * 1024;
// The template format this program reads and writes.
constexpr int kReplyTemplateVersion = 1;

enum class TLayerType { Rect, Text, Received, Image };
enum class TTextAlign { Left, Centre, Right };

struct TTemplateLayer {
    TLayerType Type = TLayerType::Rect;
    // Fractions of the frame's width (X, W) and height (Y, H). For a text
    // layer H is the height of its line and W the width of its box.
    double X = 0;
    double Y = 0;
    double W = 0;
    double H = 0;
    QColor Colour;         // rect, text
    QColor Outline;        // text; invalid when none
    QColor Shadow;         // text; invalid when none
    QString Text;          // text, with its macros unfilled
    QString Font;          // text: family
    bool Bold = false;     // text
    TTextAlign Align = TTextAlign::Left;
    QString File;          // image: path relative to the station folder
    QImage Picture;        // image: the picture, once LoadReplyTemplate has read it
};

struct TReplyTemplate {
    int Version = kReplyTemplateVersion;
    QString Description;
    QList<TTemplateLayer> Layers;
};

// What a reply is filled with. Callsigns, information and report come from
// the network or the operator and are only ever drawn as plain text.
struct TReplyContext {
    QString TheirCall;
    QString MyCall;
    QString TheirInfo; // their line of information from the station list
    QString Report;    // typed in the reply; empty when none
    QDateTime Utc;     // the time of the answer (taken as UTC)
    qint64 Serial = 0; // number of this answer
    QImage Received;   // the picture this answer answers; null when none
};

// Parses a template file's bytes; fileName names it in error messages.
// Image layers keep their File and get no Picture here.
TReplyTemplate ParseReplyTemplate(const QByteArray &bytes, const QString &fileName);

// Whether name may be a template's name, that is a file name
// Templates/NAME.json that is safe everywhere.
bool IsSafeTemplateName(const QString &name);
// Templates/NAME.json relative to the station folder.
QString TemplateFilePath(const QString &name);
// The names of the template files in the station folder, sorted; files whose
// names are not safe are left out.
QStringList ListReplyTemplates(const QString &stationFolder);

// The absolute path of a file an image layer names, when it lies inside the
// station folder after every symbolic link is followed. Throws TError (naming
// templateFile) when it escapes or does not exist.
QString ResolveStationFile(const QString &stationFolder, const QString &relative,
                           const QString &templateFile);

// Reads Templates/NAME.json from the station folder, parses it and reads the
// pictures of its image layers. Throws TError naming the file.
TReplyTemplate LoadReplyTemplate(const QString &stationFolder, const QString &name);
// Reads the pictures of a parsed template's image layers, as
// LoadReplyTemplate does; shownName names the template in errors.
void LoadTemplatePictures(const QString &stationFolder, const QString &shownName, TReplyTemplate &tpl);

// The greeting for an hour of the UTC day: "GM" 04-11, "GA" 12-17, "GE" 18-03.
QString GreetingForUtcHour(int hour);

// Fills the macros of a text in one pass: %c %m %i %r %t %d %g %n and %%.
// Unknown codes stay as they are; filled-in values are never read again for
// macros, come out on one line and the result is cut at kMaxFilledTextChars.
QString FillReplyMacros(const QString &text, const TReplyContext &context);

// Draws the layers in order over page (any size; 512x384 or 320x256 for a
// transmit page). Everything is clipped to its box and to the page.
void RenderReplyTemplate(const TReplyTemplate &tpl, const TReplyContext &context, QImage &page);

// The templates the program ships, as file contents, for the window to
// create in Templates/ when they are missing.
struct TStockTemplate {
    QString Name;
    QByteArray Json;
};
QList<TStockTemplate> StockReplyTemplates();
