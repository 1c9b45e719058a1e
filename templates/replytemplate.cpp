/*
 * Turns a reply template's JSON into checked layers, loads its pictures, and draws it onto a page.
 * LoadReplyTemplate reads the file with a size bound, ParseReplyTemplate checks every key, type
 * and range, and LoadTemplatePictures resolves and reads each image layer inside the station
 * folder. Places and sizes are fractions of the page. RenderReplyTemplate draws the layers in list
 * order, filling % macros in text from a TReplyContext. Each refusal is a TError whose message
 * starts with the template's relative path.
 */
#include "templates/replytemplate.h"

#include "base/errors.h"
#include "pictures/pictureio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {
const QString kTemplatesFolder = QStringLiteral("Templates");
const QString kDefaultFont = QStringLiteral("Arial");
// Limits are counted in QString characters, that is UTF-16 code units.
constexpr int kMaxFileChars = 260;
constexpr int kMaxFontChars = 64;
constexpr int kMaxDescriptionChars = 200;
// An image layer is never larger than the large page, so a picture is kept
// at no more than that.
constexpr int kLargestPageWidth = 512;
constexpr int kLargestPageHeight = 384;

[[noreturn]] void Fail(const QString &file, const QString &what)
{
    throw TError(QStringLiteral("%1: %2").arg(file, what));
}

// A value out of the file, fit to be quoted in one line of an error message.
QString Quoted(const QString &value)
{
    // Keeps the first 40 characters and turns control and format characters into '?'. A
    // 50-character key shows as those 40 followed by "..." inside quotes.
    QString s = value.left(40);
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    if (value.size() > s.size())
        s += QStringLiteral("...");
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool HasControl(const QString &s)
{
    // Line and paragraph separators also count, so a checked text stays on one drawn line.
    return std::any_of(s.begin(), s.end(), [](QChar c) {
        const auto cat = c.category();
        return cat == QChar::Other_Control || cat == QChar::Other_Format
            || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
    });
}

// Reads the keys of one layer, each checked for presence, type and range.
class TLayerReader {
public:
    // Obj and File are held by reference, so the reader must not outlive them. Layers are numbered
    // from 1 in messages.
    TLayerReader(const QJsonObject &obj, const QString &file, int index)
        : Obj(obj), File(file), Where(QStringLiteral("layer %1").arg(index + 1))
    {
    }

    // Called once the type is known, so later messages read like "layer 2 (text): ..."; an unknown
    // type is reported without it.
    void SetType(const QString &type) { Where += QStringLiteral(" (%1)").arg(type); }

    [[noreturn]] void Bad(const QString &what) const { Fail(File, Where + QStringLiteral(": ") + what); }

    // The first key not in the list fails the whole layer.
    void OnlyKeys(const QStringList &allowed) const
    {
        for (const QString &key : Obj.keys())
            if (!allowed.contains(key))
                Bad(QStringLiteral("unknown key %1").arg(Quoted(key)));
    }

    QJsonValue Required(const QString &key) const
    {
        if (!Obj.contains(key))
            Bad(QStringLiteral("\"%1\" is missing").arg(key));
        return Obj.value(key);
    }

    // A fraction: a finite number from 0 to 1.
    double Fraction(const QString &key) const
    {
        const QJsonValue v = Required(key);
        if (!v.isDouble())
            Bad(QStringLiteral("\"%1\" must be a number").arg(key));
        const double d = v.toDouble();
        if (!std::isfinite(d) || d < 0.0 || d > 1.0)
            Bad(QStringLiteral("\"%1\" must be a number from 0 to 1").arg(key));
        return d;
    }

    // Length is checked before control characters, so an overlong value is reported as too long.
    QString String(const QString &key, int maxChars) const
    {
        const QJsonValue v = Required(key);
        if (!v.isString())
            Bad(QStringLiteral("\"%1\" must be a text").arg(key));
        const QString s = v.toString();
        if (s.size() > maxChars)
            Bad(QStringLiteral("\"%1\" is longer than %2 characters").arg(key).arg(maxChars));
        if (HasControl(s))
            Bad(QStringLiteral("\"%1\" must be one line without control characters").arg(key));
        return s;
    }

    // Only '#' followed by exactly six hex digits passes. Forms such as "#fff" or "red" are
    // refused, and a non-text value becomes "" and fails too.
    QColor Colour(const QString &key) const
    {
        const QJsonValue v = Required(key);
        const QString s = v.isString() ? v.toString() : QString();
        static const QString hex = QStringLiteral("0123456789abcdefABCDEF");
        const bool ok = s.size() == 7 && s[0] == QLatin1Char('#')
            && std::all_of(s.begin() + 1, s.end(), [](QChar c) { return hex.contains(c); });
        if (!ok)
            Bad(QStringLiteral("\"%1\" must be a colour written #RRGGBB").arg(key));
        return QColor::fromString(s);
    }

    bool Has(const QString &key) const { return Obj.contains(key); }

private:
    const QJsonObject &Obj;
    const QString &File;
    QString Where;
};

// A relative path inside the station folder, written with "/" only.
void CheckRelativePath(const TLayerReader &r, const QString &path)
{
    // A text check only: "pics/logo.png" passes, while "../x.png", "pics//x.png", "pics/", "C:/x"
    // or a backslash fail. Symbolic links are handled later by ResolveStationFile.
    if (path.isEmpty())
        r.Bad(QStringLiteral("\"file\" is empty"));
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')) || QDir::isAbsolutePath(path))
        r.Bad(QStringLiteral("\"file\" must be a path inside the station folder, with \"/\" between folders"));
    for (const QString &part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QStringLiteral(".."))
            r.Bad(QStringLiteral("\"file\" must be a path inside the station folder, without \"..\" or empty parts"));
}

// The type is read first because it decides which keys are allowed. Unknown keys are reported
// before any bad value.
TTemplateLayer ParseLayer(const QJsonValue &value, const QString &file, int index)
{
    if (!value.isObject())
        Fail(file, QStringLiteral("layer %1 is not an object").arg(index + 1));
    const QJsonObject obj = value.toObject();
    TLayerReader r(obj, file, index);
    const QJsonValue typeValue = r.Required(QStringLiteral("type"));
    if (!typeValue.isString())
        r.Bad(QStringLiteral("\"type\" must be a text"));
    const QString type = typeValue.toString();

    TTemplateLayer layer;
    if (type == QStringLiteral("rect")) {
        layer.Type = TLayerType::Rect;
    } else if (type == QStringLiteral("text")) {
        layer.Type = TLayerType::Text;
    } else if (type == QStringLiteral("received")) {
        layer.Type = TLayerType::Received;
    } else if (type == QStringLiteral("image")) {
        layer.Type = TLayerType::Image;
    } else {
        // Bad never returns, so past this chain layer.Type is always set.
        r.Bad(QStringLiteral("unknown layer type %1 (known: rect, text, received, image)").arg(Quoted(type)));
    }
    r.SetType(type);

    const QString x = QStringLiteral("x"), y = QStringLiteral("y"), w = QStringLiteral("w"),
                  h = QStringLiteral("h"), colour = QStringLiteral("colour");
    switch (layer.Type) {
    case TLayerType::Rect:
        r.OnlyKeys({QStringLiteral("type"), x, y, w, h, colour});
        layer.Colour = r.Colour(colour);
        break;
    case TLayerType::Text: {
        const QString outline = QStringLiteral("outline"), shadow = QStringLiteral("shadow"),
                      font = QStringLiteral("font"), bold = QStringLiteral("bold"),
                      align = QStringLiteral("align"), height = QStringLiteral("height");
        r.OnlyKeys({QStringLiteral("type"), QStringLiteral("text"), x, y, w, height, colour, outline, shadow,
                    font, bold, align});
        layer.Text = r.String(QStringLiteral("text"), kMaxTemplateTextChars);
        layer.Colour = r.Colour(colour);
        if (r.Has(outline))
            layer.Outline = r.Colour(outline);
        if (r.Has(shadow))
            layer.Shadow = r.Colour(shadow);
        layer.Font = kDefaultFont;
        if (r.Has(font)) {
            layer.Font = r.String(font, kMaxFontChars);
            if (layer.Font.trimmed().isEmpty())
                r.Bad(QStringLiteral("\"font\" is empty"));
        }
        if (r.Has(bold)) {
            const QJsonValue b = obj.value(bold);
            if (!b.isBool())
                r.Bad(QStringLiteral("\"bold\" must be true or false"));
            layer.Bold = b.toBool();
        }
        if (r.Has(align)) {
            const QString a = r.String(align, 10);
            if (a == QStringLiteral("left"))
                layer.Align = TTextAlign::Left;
            else if (a == QStringLiteral("centre") || a == QStringLiteral("center"))
                layer.Align = TTextAlign::Centre;
            else if (a == QStringLiteral("right"))
                layer.Align = TTextAlign::Right;
            else
                r.Bad(QStringLiteral("\"align\" must be \"left\", \"centre\" or \"right\""));
        }
        // Text layers use "height" for their line instead of "h", so they return here, before the
        // shared reads below.
        layer.X = r.Fraction(x);
        layer.Y = r.Fraction(y);
        layer.H = r.Fraction(height);
        // Without a width the box runs to the frame's right edge.
        layer.W = r.Has(w) ? r.Fraction(w) : 1.0 - layer.X;
        return layer;
    }
    case TLayerType::Received:
        r.OnlyKeys({QStringLiteral("type"), x, y, w, h});
        break;
    case TLayerType::Image:
        r.OnlyKeys({QStringLiteral("type"), QStringLiteral("file"), x, y, w, h});
        layer.File = r.String(QStringLiteral("file"), kMaxFileChars);
        CheckRelativePath(r, layer.File);
        break;
    }
    // Rect, received and image layers all need all four of x, y, w and h.
    layer.X = r.Fraction(x);
    layer.Y = r.Fraction(y);
    layer.W = r.Fraction(w);
    layer.H = r.Fraction(h);
    return layer;
}

int LineOf(const QByteArray &bytes, int offset)
{
    offset = std::clamp(offset, 0, int(bytes.size()));
    return 1 + int(std::count(bytes.begin(), bytes.begin() + offset, '\n'));
}

// Reads at most limit bytes of a file; a larger file is refused whole.
QByteArray ReadBounded(const QString &path, qint64 limit, const QString &shownName, const QString &what)
{
    // Only plain files: opening a named pipe would wait for a writer.
    const QFileInfo info(path);
    // A missing path is let through to open, so it fails with Qt's error string.
    if (info.exists() && !info.isFile())
        Fail(shownName, QStringLiteral("%1 is not a plain file").arg(what));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        Fail(shownName, QStringLiteral("%1 cannot be read (%2)").arg(what, f.errorString()));
    const QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit)
        Fail(shownName, QStringLiteral("%1 is larger than %2 KiB").arg(what).arg(limit / 1024));
    // A read error part way through is reported instead of handing back a short file.
    if (f.error() != QFileDevice::NoError)
        Fail(shownName, QStringLiteral("%1 cannot be read (%2)").arg(what, f.errorString()));
    return bytes;
}

// A value from the network or the operator, made safe to draw as one line:
// control, format and separator characters (line breaks, bidirectional
// overrides) become blanks, broken surrogates become U+FFFD.
QString OneLine(const QString &value)
{
    // The text is cut to the limit first. Example: "A\nB" becomes "A B". A valid surrogate pair is
    // skipped as a whole, and only lone halves become U+FFFD.
    QString s = value.left(kMaxFilledTextChars);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph) {
            s[i] = QLatin1Char(' ');
        } else if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            s[i] = QChar::ReplacementCharacter;
        }
    }
    return s;
}

// Edges are rounded instead of sizes, so two boxes sharing a fractional edge meet with no gap.
// With width 320, x 0.1 and w 0.3: left 32, right 128, width 96.
QRect PixelBox(double x, double y, double w, double h, const QSize &frame)
{
    const int left = qRound(x * frame.width());
    const int top = qRound(y * frame.height());
    const int right = qRound((x + w) * frame.width());
    const int bottom = qRound((y + h) * frame.height());
    return QRect(left, top, right - left, bottom - top);
}

void DrawPicture(QPainter &p, const QImage &picture, const QRect &box, const QRect &frame)
{
    // x and w may each be up to 1, so a box can run past the frame. It is drawn only where it
    // meets the frame.
    if (picture.isNull() || box.isEmpty() || !box.intersects(frame))
        return;
    // Scaled to the box first, so every pixel of the box is the picture's
    // and nothing bleeds past its edges; in 32-bit, where the smooth scaler
    // keeps a flat colour exact (in 24-bit it dims the last column).
    QImage source = picture;
    // A picture far larger than its box is first thinned cheaply, so the
    // 32-bit copy stays small whatever size the picture came in.
    if (source.width() > 2 * box.width() || source.height() > 2 * box.height())
        source = source.scaled(std::min(source.width(), 2 * box.width()),
                               std::min(source.height(), 2 * box.height()), Qt::IgnoreAspectRatio,
                               Qt::FastTransformation);
    const QImage scaled = source.convertToFormat(QImage::Format_RGB32)
                              .scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The caller's save and restore undo this clip for the next layer.
    p.setClipRect(box & frame);
    p.drawImage(box.topLeft(), scaled);
}

// The font whose line (ascent plus descent) fits in cellHeight pixels.
QFont FitFont(const TTemplateLayer &layer, int cellHeight)
{
    // Starts at cellHeight pixels and, if the line is taller, scales by cellHeight/height. For a
    // cell of 30 and a line of 35 that gives 30*30/35 = 25 px. Then it steps down one pixel at a
    // time for at most 8 more tries, never below 1 px.
    QFont f(layer.Font);
    f.setBold(layer.Bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    int px = std::max(1, cellHeight);
    f.setPixelSize(px);
    int h = QFontMetrics(f).height();
    if (h > cellHeight && h > 0) {
        px = std::max(1, px * cellHeight / h);
        f.setPixelSize(px);
        for (int tries = 0; tries < 8 && px > 1 && QFontMetrics(f).height() > cellHeight; ++tries)
            f.setPixelSize(--px);
    }
    return f;
}

void DrawText(QPainter &p, const TTemplateLayer &layer, const TReplyContext &context, const QRect &frame)
{
    const QString text = FillReplyMacros(layer.Text, context);
    // The line's height comes from H alone; its left and right edges are rounded through PixelBox
    // with a zero height.
    const int lineHeight = qRound(layer.H * frame.height());
    const QRect box = PixelBox(layer.X, layer.Y, layer.W, 0, frame.size()).adjusted(0, 0, 0, lineHeight);
    if (text.isEmpty() || box.isEmpty() || !box.intersects(frame))
        return;
    // Outline and shadow are kept inside the line's box, so the letters
    // shrink to make room for them.
    const int outline = layer.Outline.isValid() ? std::max(1, lineHeight / 20) : 0;
    const int shadow = layer.Shadow.isValid() ? std::max(1, lineHeight / 16) : 0;
    const QFont font = FitFont(layer, lineHeight - 2 * outline - shadow);
    const QFontMetrics fm(font);
    const int advance = fm.horizontalAdvance(text);
    double left = box.left() + outline;
    if (layer.Align == TTextAlign::Right)
        left = box.right() + 1 - outline - shadow - advance;
    else if (layer.Align == TTextAlign::Centre)
        left = box.left() + (box.width() - advance - shadow) / 2.0;
    const QPointF origin(left, box.top() + outline + fm.ascent());

    QPainterPath path;
    path.addText(origin, font, text);
    p.setClipRect(box & frame);
    const auto stroke = [&](const QPainterPath &pp, const QColor &colour) {
        // The pen is twice the outline wide because half of a stroke falls inside the letters,
        // under the fill.
        QPen pen(colour, 2.0 * outline);
        pen.setJoinStyle(Qt::RoundJoin);
        p.strokePath(pp, pen);
    };
    // The shadow goes down first, with its own outline, then the outline, then the fill, so the
    // letters are on top.
    if (shadow > 0) {
        const QPainterPath shifted = path.translated(shadow, shadow);
        if (outline > 0)
            stroke(shifted, layer.Shadow);
        p.fillPath(shifted, layer.Shadow);
    }
    if (outline > 0)
        stroke(path, layer.Outline);
    p.fillPath(path, layer.Colour);
}
} // namespace

// The size is checked before parsing. The top level may hold only "version", "layers" and
// "description", and the version must equal kReplyTemplateVersion exactly. Layers are parsed in
// order, and the first bad one throws.
TReplyTemplate ParseReplyTemplate(const QByteArray &bytes, const QString &fileName)
{
    if (bytes.size() > kMaxTemplateFileBytes)
        Fail(fileName, QStringLiteral("the file is larger than %1 KiB").arg(kMaxTemplateFileBytes / 1024));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(fileName, QStringLiteral("not valid JSON (line %1: %2)")
                           .arg(LineOf(bytes, error.offset))
                           .arg(error.errorString()));
    if (!doc.isObject())
        Fail(fileName, QStringLiteral("the file must hold one JSON object"));
    const QJsonObject root = doc.object();
    for (const QString &key : root.keys())
        if (key != QStringLiteral("version") && key != QStringLiteral("layers")
            && key != QStringLiteral("description"))
            Fail(fileName, QStringLiteral("unknown key %1").arg(Quoted(key)));

    if (!root.contains(QStringLiteral("version")))
        Fail(fileName, QStringLiteral("\"version\" is missing"));
    const QJsonValue version = root.value(QStringLiteral("version"));
    // A version written as text, such as "1", is reported as "of this type" and not by value.
    if (!version.isDouble() || version.toDouble() != kReplyTemplateVersion)
        Fail(fileName, QStringLiteral("version %1 is not known (this program reads version %2)")
                           .arg(version.isDouble() ? QString::number(version.toDouble())
                                                   : QStringLiteral("of this type"))
                           .arg(kReplyTemplateVersion));

    TReplyTemplate tpl;
    if (root.contains(QStringLiteral("description"))) {
        const QJsonValue d = root.value(QStringLiteral("description"));
        // Only one line of text is accepted, with no control or separator characters.
        if (!d.isString() || d.toString().size() > kMaxDescriptionChars || HasControl(d.toString()))
            Fail(fileName, QStringLiteral("\"description\" must be one line of text of at most %1 characters")
                               .arg(kMaxDescriptionChars));
        tpl.Description = d.toString();
    }

    if (!root.contains(QStringLiteral("layers")))
        Fail(fileName, QStringLiteral("\"layers\" is missing"));
    const QJsonValue layers = root.value(QStringLiteral("layers"));
    if (!layers.isArray())
        Fail(fileName, QStringLiteral("\"layers\" must be a list"));
    const QJsonArray list = layers.toArray();
    if (list.size() > kMaxTemplateLayers)
        Fail(fileName, QStringLiteral("more than %1 layers").arg(kMaxTemplateLayers));
    for (qsizetype i = 0; i < list.size(); ++i)
        tpl.Layers.append(ParseLayer(list.at(i), fileName, int(i)));
    return tpl;
}

// Example: "Thanks 2" passes, while ".x" fails on its first character and "x." on its last.
// "con.backup" fails because the part before the first dot, trimmed and uppercased, is "CON".
bool IsSafeTemplateName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxTemplateNameChars)
        return false;
    if (!name.front().isLetterOrNumber())
        return false;
    if (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' '))
        return false;
    for (QChar c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char(' ') && c != QLatin1Char('-') && c != QLatin1Char('_')
            && c != QLatin1Char('.'))
            return false;
    // Device names that Windows reserves whatever the extension.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QSet<QString> reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    return !reserved.contains(base);
}

QString TemplateFilePath(const QString &name)
{
    // Example: "Thanks" gives "Templates/Thanks.json", with "/" whatever the platform.
    return kTemplatesFolder + QLatin1Char('/') + name + QStringLiteral(".json");
}

QStringList ListReplyTemplates(const QString &stationFolder)
{
    const QDir dir(QDir(stationFolder).filePath(kTemplatesFolder));
    QStringList names;
    const QStringList files = dir.entryList({QStringLiteral("*.json")},
                                            QDir::Files | QDir::Readable | QDir::CaseSensitive, QDir::Name);
    for (const QString &file : files) {
        // chopped(5) drops ".json". Files whose remaining name is not a safe name are not listed.
        const QString name = file.chopped(5);
        if (IsSafeTemplateName(name))
            names.append(name);
    }
    // By name, not by file name: "Thanks" before "Thanks 2".
    std::sort(names.begin(), names.end());
    return names;
}

// Canonical paths resolve links and "..", and an empty one means the file is missing. The trailing
// '/' on the prefix keeps a station at "/st/A" from accepting "/st/AB/x". Returns the picture's
// canonical path.
QString ResolveStationFile(const QString &stationFolder, const QString &relative, const QString &templateFile)
{
    const QString root = QFileInfo(stationFolder).canonicalFilePath();
    const QFileInfo target(QDir(stationFolder).filePath(relative));
    const QString resolved = target.canonicalFilePath();
    if (root.isEmpty() || resolved.isEmpty() || !target.isFile())
        Fail(templateFile, QStringLiteral("picture file %1 not found").arg(Quoted(relative)));
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!resolved.startsWith(prefix))
        Fail(templateFile, QStringLiteral("picture file %1 lies outside the station folder").arg(Quoted(relative)));
    return resolved;
}

// The name is checked before the path is built; the pictures are read before the template is
// returned.
TReplyTemplate LoadReplyTemplate(const QString &stationFolder, const QString &name)
{
    if (!IsSafeTemplateName(name))
        throw TError(QStringLiteral("%1 is not a usable template name").arg(Quoted(name)));
    const QString shown = TemplateFilePath(name);
    const QByteArray bytes =
        ReadBounded(QDir(stationFolder).filePath(shown), kMaxTemplateFileBytes, shown, QStringLiteral("the file"));
    TReplyTemplate tpl = ParseReplyTemplate(bytes, shown);
    LoadTemplatePictures(stationFolder, shown, tpl);
    return tpl;
}

void LoadTemplatePictures(const QString &stationFolder, const QString &shown, TReplyTemplate &tpl)
{
    // Every picture is read before the template is handed out, so a missing
    // one fails the whole template rather than leaving a hole in the reply.
    for (TTemplateLayer &layer : tpl.Layers) {
        if (layer.Type != TLayerType::Image)
            continue;
        const QString path = ResolveStationFile(stationFolder, layer.File, shown);
        const QString what = QStringLiteral("picture file %1").arg(Quoted(layer.File));
        const QByteArray picture = ReadBounded(path, kMaxTemplateImageBytes, shown, what);
        QImage image = ReadPicture(picture, path);
        if (image.isNull())
            Fail(shown, what + QStringLiteral(" is not a picture this program reads"));
        // Each axis is capped on its own without keeping the aspect: 1024×384 becomes 512×384.
        if (image.width() > kLargestPageWidth || image.height() > kLargestPageHeight)
            image = image.scaled(std::min(image.width(), kLargestPageWidth),
                                 std::min(image.height(), kLargestPageHeight), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        layer.Picture = image;
    }
}

// 4 to 11 gives "GM" and 12 to 17 gives "GA". Every other hour, 18 to 23 and 0 to 3, gives "GE".
QString GreetingForUtcHour(int hour)
{
    if (hour >= 4 && hour <= 11)
        return QStringLiteral("GM");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("GA");
    return QStringLiteral("GE");
}

// Example: "%g %c" at 13:00 UTC with TheirCall "X1" gives "GA X1". An invalid time leaves %t, %d
// and %g empty, and a trailing '%' is kept as it is.
QString FillReplyMacros(const QString &templateText, const TReplyContext &context)
{
    const QDateTime utc = context.Utc.toUTC();
    // The template's own text is held to one line as well, for callers
    // that fill texts which were never parsed.
    const QString text = OneLine(templateText);
    QString out;
    // The size check bounds the work, but one value can push out past the limit; that is why it is
    // cut below.
    for (qsizetype i = 0; i < text.size() && out.size() < kMaxFilledTextChars; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('%') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        QString value;
        switch (text[i + 1].unicode()) {
        case 'c': value = OneLine(context.TheirCall); break;
        case 'm': value = OneLine(context.MyCall); break;
        case 'i': value = OneLine(context.TheirInfo); break;
        case 'r': value = OneLine(context.Report); break;
        case 't': value = utc.isValid() ? utc.toString(QStringLiteral("HH:mm")) : QString(); break;
        case 'd': value = utc.isValid() ? utc.toString(QStringLiteral("yyyy-MM-dd")) : QString(); break;
        case 'g': value = utc.isValid() ? GreetingForUtcHour(utc.time().hour()) : QString(); break;
        case 'n': value = QString::number(context.Serial); break;
        case '%': value = QStringLiteral("%"); break;
        default:
            // Not a macro: the percent sign stays and the next character is
            // read as ordinary text.
            out += c;
            continue;
        }
        out += value;
        // Skips the letter after '%', which the value has replaced.
        ++i;
    }
    if (out.size() > kMaxFilledTextChars) {
        out.truncate(kMaxFilledTextChars);
        // A cut between the halves of a surrogate pair would leave a lone high half.
        if (out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

void RenderReplyTemplate(const TReplyTemplate &tpl, const TReplyContext &context, QImage &page)
{
    // A null page draws nothing.
    if (page.isNull())
        return;
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect frame = page.rect();
    // Later layers are drawn over earlier ones. save and restore keep one layer's clip from
    // reaching the next.
    for (const TTemplateLayer &layer : tpl.Layers) {
        p.save();
        const QRect box = PixelBox(layer.X, layer.Y, layer.W, layer.H, frame.size());
        switch (layer.Type) {
        case TLayerType::Rect:
            if (!box.isEmpty())
                p.fillRect(box & frame, layer.Colour);
            break;
        case TLayerType::Text: DrawText(p, layer, context, frame); break;
        case TLayerType::Received: DrawPicture(p, context.Received, box, frame); break;
        case TLayerType::Image: DrawPicture(p, layer.Picture, box, frame); break;
        }
        p.restore();
    }
}
