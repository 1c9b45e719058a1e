/*
 * Keeps a station's reply settings in its ini file, and edits, saves and copies its reply
 * templates under Templates/. TTemplateDraft checks a file with ParseReplyTemplate before keeping
 * its raw JSON, so SetValue edits leave unshown keys alone, and ToBytes and Check rebuild and
 * re-check it. SaveTemplateFile writes nothing until the bytes parse and every image layer's file
 * resolves inside the station folder. CreateFromStock writes through SaveTemplateFile.
 * TTemplateCache holds one loaded template, keyed by folder, name, file time and size.
 */
#include "templates/replystore.h"

#include "base/errors.h"
#include "base/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

namespace {
// QSettings reads the "/" as a group separator, so these three keys sit in the [Reply] group of
// the ini file.
constexpr const char *kAutoRespondKey = "Reply/AutoRespond";
constexpr const char *kPageKey = "Reply/Page";
constexpr const char *kTemplateKey = "Reply/Template";
// Stock copies are numbered up to this before giving up.
constexpr int kMaxStockCopies = 99;

// The places and sizes of a layer: the keys a number is written for.
bool IsNumberKey(const QString &key)
{
    // "height" is the line height of a text layer; the other layer types use "h".
    static const QStringList keys = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("w"),
                                     QStringLiteral("h"), QStringLiteral("height")};
    return keys.contains(key);
}

// Keys a layer does without; the others an emptied cell leaves as "".
bool IsOptionalKey(const QString &type, const QString &key)
{
    // Only text layers have optional keys. On other layers an emptied place or size cell fails the
    // number conversion, is stored as text, and Check then refuses it.
    if (type != QStringLiteral("text"))
        return false;
    static const QStringList keys = {QStringLiteral("w"), QStringLiteral("outline"), QStringLiteral("shadow"),
                                     QStringLiteral("font")};
    return keys.contains(key);
}

// Reads one byte more than the limit, so a file exactly at the limit passes and a larger one is
// refused without reading all of it. A missing file gets its own message instead of the open
// error.
QByteArray ReadTemplateBytes(const QString &path, const QString &shown)
{
    // Only plain files: opening a named pipe would wait for a writer.
    const QFileInfo info(path);
    if (!info.exists())
        throw TError(QStringLiteral("%1: the file does not exist").arg(shown));
    if (!info.isFile())
        throw TError(QStringLiteral("%1: the file is not a plain file").arg(shown));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TError(QStringLiteral("%1: the file cannot be read (%2)").arg(shown, f.errorString()));
    const QByteArray bytes = f.read(kMaxTemplateFileBytes + 1);
    if (bytes.size() > kMaxTemplateFileBytes)
        throw TError(QStringLiteral("%1: the file is larger than %2 KiB").arg(shown).arg(kMaxTemplateFileBytes / 1024));
    return bytes;
}
} // namespace

// Each value falls back on its own: AutoRespond is true only for "true" in any case. Page
// "Sequential" gives kSequentialReplyPage, "1" to "4" give 0 to 3 (for example "3" gives 2), and
// "0", "5" or "x" leave -1. A template name that is not a safe name leaves Template empty.
TReplySettings ReadReplySettings(const QString &stationFolder)
{
    TReplySettings s;
    const QString path = IniPathIn(stationFolder);
    if (!IniFileReadable(path))
        return s;
    const QSettings ini(path, QSettings::IniFormat);
    s.AutoRespond = ini.value(QLatin1String(kAutoRespondKey)).toString().trimmed().compare(
                        QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const QString page = ini.value(QLatin1String(kPageKey)).toString().trimmed();
    if (page.compare(QLatin1String("Sequential"), Qt::CaseInsensitive) == 0) {
        s.Page = kSequentialReplyPage;
    } else {
        bool ok = false;
        const int n = page.toInt(&ok);
        if (ok && n >= 1 && n <= 4)
            s.Page = n - 1;
    }
    const QString name = ini.value(QLatin1String(kTemplateKey)).toString().trimmed();
    if (IsSafeTemplateName(name))
        s.Template = name;
    return s;
}

// Page is written 1-based, so Page 2 is written as 3 and reads back as 2. A page outside 0 to 3
// and not Sequential removes the key, so it reads back as -1.
void WriteReplySettings(const QString &stationFolder, const TReplySettings &settings)
{
    WriteIni(IniPathIn(stationFolder), [&settings](QSettings &ini) {
        ini.setValue(QLatin1String(kAutoRespondKey), settings.AutoRespond);
        if (settings.Page >= 0 && settings.Page < 4)
            ini.setValue(QLatin1String(kPageKey), settings.Page + 1);
        else if (settings.Page == kSequentialReplyPage)
            ini.setValue(QLatin1String(kPageKey), QStringLiteral("Sequential"));
        else
            ini.remove(QLatin1String(kPageKey));
        ini.setValue(QLatin1String(kTemplateKey), settings.Template);
    });
}

// The name is checked before it becomes part of a path, so it cannot lead out of Templates/. The
// relative path is what error messages show.
TTemplateDraft TTemplateDraft::Read(const QString &stationFolder, const QString &name)
{
    if (!IsSafeTemplateName(name))
        throw TError(QStringLiteral("\"%1\" is not a usable template name").arg(name.left(kMaxTemplateNameChars)));
    const QString shown = TemplateFilePath(name);
    return FromBytes(ReadTemplateBytes(QDir(stationFolder).filePath(shown), shown), shown);
}

// The parse result is thrown away because only its checks matter. After it passes, fromJson cannot
// fail, so Root is the whole object.
TTemplateDraft TTemplateDraft::FromBytes(const QByteArray &bytes, const QString &shownName)
{
    // Parsed first: only a template that reads whole is offered for editing.
    ParseReplyTemplate(bytes, shownName);
    TTemplateDraft d;
    d.Root = QJsonDocument::fromJson(bytes).object();
    d.Layers = d.Root.value(QStringLiteral("layers")).toArray();
    return d;
}

// layer must be from 0 to LayerCount() - 1.
QString TTemplateDraft::LayerType(int layer) const
{
    return Layers.at(layer).toObject().value(QStringLiteral("type")).toString();
}

// Numbers keep 6 significant digits, so 0.3333333 shows as "0.333333". Values that are neither
// number, bool nor text show as "".
QString TTemplateDraft::Value(int layer, const QString &key) const
{
    const QJsonValue v = Layers.at(layer).toObject().value(key);
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

// A cell such as " 0.25 " on "x" becomes the number 0.25. Text such as "abc" is stored as written,
// untrimmed, so Check names the bad key.
void TTemplateDraft::SetValue(int layer, const QString &key, const QString &text)
{
    QJsonObject obj = Layers.at(layer).toObject();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && IsOptionalKey(obj.value(QStringLiteral("type")).toString(), key)) {
        obj.remove(key);
    } else if (IsNumberKey(key)) {
        bool ok = false;
        const double d = trimmed.toDouble(&ok);
        obj.insert(key, ok ? QJsonValue(d) : QJsonValue(text));
    } else {
        obj.insert(key, text);
    }
    // toObject returned a copy, so the edited object must be put back into the array.
    Layers.replace(layer, obj);
}

QByteArray TTemplateDraft::ToBytes() const
{
    // Root still holds the layers it was read with; the edited array replaces them.
    QJsonObject root = Root;
    root.insert(QStringLiteral("layers"), Layers);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

TReplyTemplate TTemplateDraft::Check(const QString &shownName) const
{
    return ParseReplyTemplate(ToBytes(), shownName);
}

// Checks run in order: the name, a whole parse, then each image layer's picture file. Any failure
// throws before the folder is made or a byte is written.
void SaveTemplateFile(const QString &stationFolder, const QString &name, const QByteArray &bytes)
{
    if (!IsSafeTemplateName(name))
        throw TError(QStringLiteral("\"%1\" is not a usable template name").arg(name.left(kMaxTemplateNameChars)));
    const QString shown = TemplateFilePath(name);
    const TReplyTemplate tpl = ParseReplyTemplate(bytes, shown);
    for (const TTemplateLayer &layer : tpl.Layers)
        if (layer.Type == TLayerType::Image)
            ResolveStationFile(stationFolder, layer.File, shown);
    const QString path = QDir(stationFolder).filePath(shown);
    // Creates Templates/ under the station folder when it is missing.
    if (!QDir(stationFolder).mkpath(QFileInfo(shown).path()))
        throw TError(QStringLiteral("Cannot create file %1").arg(shown));
    // Written aside and renamed over the file: a failed write leaves the
    // old template whole.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw TError(QStringLiteral("Cannot create file %1").arg(shown));
}

// Example: with "Thanks" and "Thanks 2" present, the copy is saved as "Thanks 3". Each candidate
// still passes SaveTemplateFile's name check, so a name grown too long by its number throws.
QString CreateFromStock(const QString &stationFolder, const QString &stockName)
{
    for (const TStockTemplate &stock : StockReplyTemplates()) {
        if (stock.Name != stockName)
            continue;
        for (int n = 1; n <= kMaxStockCopies; ++n) {
            const QString name = n == 1 ? stock.Name : QStringLiteral("%1 %2").arg(stock.Name).arg(n);
            if (QFileInfo::exists(QDir(stationFolder).filePath(TemplateFilePath(name))))
                continue;
            SaveTemplateFile(stationFolder, name, stock.Json);
            return name;
        }
        throw TError(QStringLiteral("Cannot create file %1: %2 copies exist already")
                         .arg(TemplateFilePath(stock.Name))
                         .arg(kMaxStockCopies));
    }
    throw TError(QStringLiteral("\"%1\" is not a stock template").arg(stockName.left(kMaxTemplateNameChars)));
}

// The file's existence, time and size form the fingerprint. A missing file gives a null time and
// size -1, and LoadReplyTemplate then throws.
TReplyTemplate TTemplateCache::Get(const QString &stationFolder, const QString &name)
{
    const QFileInfo info(QDir(stationFolder).filePath(TemplateFilePath(name)));
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (Name == name && Folder == stationFolder && Modified == modified && Size == size)
        return Template;
    // Cleared before loading so that a throw leaves nothing matching, and the next call reads the
    // broken file again instead of returning the old template.
    Name.clear();
    Template = LoadReplyTemplate(stationFolder, name);
    Folder = stationFolder;
    Name = name;
    Modified = modified;
    Size = size;
    return Template;
}
