// Reply templates: files checked whole, macros filled once, network text kept
// to one clipped line, layers drawn where the fractions put them.
#include "errorof.h"

#include "base/errors.h"
#include "pictures/pictureio.h"
#include "templates/replytemplate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Every test page starts filled with this black, so any pixel of another colour counts as drawn by
// a layer.
const QColor kPage(0, 0, 0);

// Builds a version 1 document around a comma-separated layer list; Wrap("") gives a template with
// an empty list.
QByteArray Wrap(const QByteArray &layers)
{
    return "{\"version\": 1, \"layers\": [" + layers + "]}";
}

// The message of the TError the call throws; empty when it throws none.

TReplyContext Context()
{
    // Fixed values make every macro result exact. The time 07:05:09 gives "%t" as "07:05" and "%g"
    // as "GM", because hour 7 lies in 4 to 11. Serial 42 gives "#%n" as "#42".
    TReplyContext c;
    c.TheirCall = QStringLiteral("N0KIM");
    c.MyCall = QStringLiteral("W1AW");
    c.TheirInfo = QStringLiteral("Kim in Kansas");
    c.Report = QStringLiteral("595");
    c.Utc = QDateTime(QDate(2026, 12, 11), QTime(7, 5, 9), Qt::UTC);
    c.Serial = 42;
    return c;
}

// A blank page of the given size in RGB888, the same format RenderReplyTemplate is given in every
// test here.
QImage Page(QSize size)
{
    QImage page(size, QImage::Format_RGB888);
    page.fill(kPage);
    return page;
}

// Pixels that differ from the blank page and lie outside box.
int ChangedOutside(const QImage &page, const QRect &box)
{
    int n = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (!box.contains(x, y) && page.pixelColor(x, y) != kPage)
                ++n;
    return n;
}

// The area is cut to the page with &, so a box reaching past the frame counts only the pixels that
// exist. The loops run to bottom() and right() because QRect makes them inclusive.
int CountColour(const QImage &page, const QRect &area, const QColor &colour)
{
    int n = 0;
    const QRect r = area & page.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (page.pixelColor(x, y) == colour)
                ++n;
    return n;
}

// Returns false instead of failing inside the helper, so each caller wraps it in QVERIFY and the
// test stops at the line that failed.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A small one-colour PNG, 16x12 by default, so that an image layer has to stretch it to fill its
// box.
QByteArray SolidPng(const QColor &colour, QSize size = QSize(16, 12))
{
    QImage img(size, QImage::Format_RGB888);
    img.fill(colour);
    return EncodePng(img);
}
} // namespace

// Tests the template core directly: parsing, naming, macro filling, drawing, and loading files
// from a station folder.
class TestReplyTemplate : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void parsedValues();
    void stockTemplatesParse();
    void safeNames_data();
    void safeNames();
    void macros_data();
    void macros();
    void greetingByHour();
    void networkText_data();
    void networkText();
    void renderLayers_data();
    void renderLayers();
    void textStaysInItsBox_data();
    void textStaysInItsBox();
    void loadFromStationFolder();
    void imagePathsStayInStationFolder();
    void listTemplates();
};

// The error column is a part of the message, not all of it; an empty one means the JSON must
// parse. Every failing message must also begin with the file path passed to the parser.
void TestReplyTemplate::parse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // part of the message; empty: valid

    // A rect with every required key and a text layer with only its required keys; the other rows
    // are built from these.
    const QByteArray rect = R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 0.5, "colour": "#ff8000"})";
    const QByteArray text = R"({"type": "text", "text": "de %m", "x": 0.1, "y": 0.9, "height": 0.1, "colour": "#FFFFFF"})";
    QTest::newRow("no layers") << Wrap("") << "";
    QTest::newRow("rect") << Wrap(rect) << "";
    QTest::newRow("text, least keys") << Wrap(text) << "";
    QTest::newRow("text, every key")
        << Wrap(R"({"type": "text", "text": "x", "x": 0, "y": 0, "w": 0.5, "height": 1, "colour": "#000000",
                    "outline": "#FFFFFF", "shadow": "#808080", "font": "Liberation Serif", "bold": true,
                    "align": "right"})")
        << "";
    QTest::newRow("received") << Wrap(R"({"type": "received", "x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5})") << "";
    QTest::newRow("image in a folder") << Wrap(R"({"type": "image", "file": "pics/logo.png", "x": 0, "y": 0, "w": 1, "h": 1})") << "";
    QTest::newRow("version written 1.0") << QByteArray(R"({"version": 1.0, "layers": []})") << "";
    QTest::newRow("description") << QByteArray(R"({"version": 1, "description": "Mine", "layers": []})") << "";
    // 63 copies with commas plus one more make exactly 64 layers, which are accepted; the 65-layer
    // row below is refused, so the limit is 64.
    QTest::newRow("64 layers") << Wrap((rect + ",").repeated(63) + rect) << "";

    QTest::newRow("not JSON") << QByteArray("{\"version\": 1,\n \"layers\": [") << "not valid JSON (line 2";
    QTest::newRow("a list") << QByteArray("[]") << "one JSON object";
    // An empty file is reported as not valid JSON rather than as a missing key.
    QTest::newRow("empty file") << QByteArray() << "not valid JSON";
    QTest::newRow("no version") << QByteArray(R"({"layers": []})") << "\"version\" is missing";
    QTest::newRow("version 2") << QByteArray(R"({"version": 2, "layers": []})") << "version 2 is not known";
    // The string "1" is refused as an unknown version, while the number 1.0 is accepted above: the
    // version must be the number 1.
    QTest::newRow("version as text") << QByteArray(R"({"version": "1", "layers": []})") << "is not known";
    QTest::newRow("no layers key") << QByteArray(R"({"version": 1})") << "\"layers\" is missing";
    QTest::newRow("layers not a list") << QByteArray(R"({"version": 1, "layers": {}})") << "\"layers\" must be a list";
    QTest::newRow("unknown top key") << QByteArray(R"({"version": 1, "layers": [], "colour": 1})") << "unknown key \"colour\"";
    QTest::newRow("65 layers") << Wrap((rect + ",").repeated(64) + rect) << "more than 64 layers";
    // The blanks alone exceed 256 KiB, so the file is refused for its size even though its JSON
    // would be valid.
    QTest::newRow("too large") << Wrap(rect + "," + QByteArray(256 * 1024, ' ') + rect) << "larger than 256 KiB";
    // Layers are counted from 1, so the bare 3 after the rect is reported as layer 2.
    QTest::newRow("layer not an object") << Wrap(rect + ", 3") << "layer 2 is not an object";
    QTest::newRow("no type") << Wrap(R"({"x": 0})") << "layer 1: \"type\" is missing";
    QTest::newRow("unknown type") << Wrap(rect + R"(, {"type": "circle"})") << "layer 2: unknown layer type \"circle\"";
    QTest::newRow("misspelt key") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "color": "#000000"})")
                                  << "layer 1 (rect): unknown key \"color\"";
    QTest::newRow("missing h") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "colour": "#000000"})") << "\"h\" is missing";
    QTest::newRow("x as text") << Wrap(R"({"type": "received", "x": "0", "y": 0, "w": 1, "h": 1})") << "\"x\" must be a number";
    QTest::newRow("x below 0") << Wrap(R"({"type": "received", "x": -0.01, "y": 0, "w": 1, "h": 1})") << "\"x\" must be a number from 0 to 1";
    QTest::newRow("w above 1") << Wrap(R"({"type": "received", "x": 0, "y": 0, "w": 1.01, "h": 1})") << "\"w\" must be a number from 0 to 1";
    // The expected message is the JSON one, not the range one: 1e999 fails in the reader, before
    // the range check is reached.
    QTest::newRow("y not finite") << Wrap(R"({"type": "received", "x": 0, "y": 1e999, "w": 1, "h": 1})") << "not valid JSON";
    QTest::newRow("height above 1") << Wrap(R"({"type": "text", "text": "a", "x": 0, "y": 0, "height": 2, "colour": "#000000"})")
                                    << "\"height\" must be a number from 0 to 1";
    // Only #RRGGBB is a colour: a name, a three-digit form, non-hex digits and a bare number are
    // all refused in the rows below.
    QTest::newRow("colour by name") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "colour": "red"})") << "\"colour\" must be a colour";
    QTest::newRow("colour short") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "colour": "#FFF"})") << "\"colour\" must be a colour";
    QTest::newRow("colour not hex") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "colour": "#GG0000"})") << "\"colour\" must be a colour";
    QTest::newRow("colour number") << Wrap(R"({"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "colour": 255})") << "\"colour\" must be a colour";
    QTest::newRow("bad outline") << Wrap(R"({"type": "text", "text": "a", "x": 0, "y": 0, "height": 1, "colour": "#000000", "outline": "#12345"})")
                                 << "\"outline\" must be a colour";
    QTest::newRow("text a number") << Wrap(R"({"type": "text", "text": 5, "x": 0, "y": 0, "height": 1, "colour": "#000000"})") << "\"text\" must be a text";
    QTest::newRow("text two lines") << Wrap(R"({"type": "text", "text": "a\nb", "x": 0, "y": 0, "height": 1, "colour": "#000000"})") << "\"text\" must be one line";
    // 501 characters are refused, so text may be at most 500 characters long.
    QTest::newRow("text too long") << Wrap(R"({"type": "text", "text": ")" + QByteArray(501, 'a') + R"(", "x": 0, "y": 0, "height": 1, "colour": "#000000"})")
                                   << "\"text\" is longer than 500";
    // A font of one blank counts as empty, so the name is trimmed before it is checked.
    QTest::newRow("font empty") << Wrap(R"({"type": "text", "text": "a", "x": 0, "y": 0, "height": 1, "colour": "#000000", "font": " "})") << "\"font\" is empty";
    QTest::newRow("bold as text") << Wrap(R"({"type": "text", "text": "a", "x": 0, "y": 0, "height": 1, "colour": "#000000", "bold": "yes"})") << "\"bold\" must be true or false";
    QTest::newRow("align unknown") << Wrap(R"({"type": "text", "text": "a", "x": 0, "y": 0, "height": 1, "colour": "#000000", "align": "middle"})") << "\"align\" must be";
    // Ends inside the "file" string; each row below appends the path and the closing quote and
    // brace.
    const QByteArray image = R"({"type": "image", "x": 0, "y": 0, "w": 1, "h": 1, "file": ")";
    // An absolute path, "..", a subfolder path that climbs out, a drive letter and a backslash are
    // all refused as leaving the station folder.
    QTest::newRow("image absolute") << Wrap(image + R"(/etc/passwd"})") << "\"file\" must be a path inside";
    QTest::newRow("image up") << Wrap(image + R"(../logo.png"})") << "\"file\" must be a path inside";
    QTest::newRow("image up inside") << Wrap(image + R"(pics/../../logo.png"})") << "\"file\" must be a path inside";
    QTest::newRow("image drive") << Wrap(image + R"(C:/logo.png"})") << "\"file\" must be a path inside";
    QTest::newRow("image backslash") << Wrap(image + R"(pics\\logo.png"})") << "\"file\" must be a path inside";
    QTest::newRow("image empty") << Wrap(image + R"("})") << "\"file\" is empty";
    QTest::newRow("image no file") << Wrap(R"({"type": "image", "x": 0, "y": 0, "w": 1, "h": 1})") << "\"file\" is missing";
}

// ErrorOf returns an empty string when the call throws nothing, so a valid row must give exactly
// QString().
void TestReplyTemplate::parse()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const QString message = ErrorOf([&] { ParseReplyTemplate(json, QStringLiteral("Templates/T.json")); });
    if (error.isEmpty()) {
        QCOMPARE(message, QString());
    } else {
        QVERIFY2(message.startsWith(QStringLiteral("Templates/T.json: ")), qPrintable(message));
        QVERIFY2(message.contains(error), qPrintable(message));
    }
}

// "center" is taken as TTextAlign::Centre, and the font defaults to "Arial". With no width, W
// becomes 1 - x: 1 - 0.25 = 0.75. Absent outline and shadow stay invalid colours. Parsing alone
// leaves an image layer's Picture null.
void TestReplyTemplate::parsedValues()
{
    const TReplyTemplate tpl = ParseReplyTemplate(
        Wrap(R"({"type": "text", "text": "ur %r", "x": 0.25, "y": 0.5, "height": 0.1, "colour": "#0080FF", "align": "center"},
                {"type": "image", "file": "logo.png", "x": 0, "y": 0.75, "w": 0.25, "h": 0.25})"),
        QStringLiteral("T.json"));
    QCOMPARE(tpl.Layers.size(), 2);
    const TTemplateLayer &text = tpl.Layers[0];
    QCOMPARE(text.Type, TLayerType::Text);
    QCOMPARE(text.Text, QStringLiteral("ur %r"));
    QCOMPARE(text.Colour, QColor(0, 0x80, 0xFF));
    QCOMPARE(text.Font, QStringLiteral("Arial"));
    QCOMPARE(text.Align, TTextAlign::Centre);
    QCOMPARE(text.W, 0.75); // to the right edge when no width is given
    QVERIFY(!text.Outline.isValid());
    QVERIFY(!text.Shadow.isValid());
    QCOMPARE(tpl.Layers[1].File, QStringLiteral("logo.png"));
    QVERIFY(tpl.Layers[1].Picture.isNull());
}

// There are at least three stock templates, and each has a name that IsSafeTemplateName accepts
// and JSON that parses under its own file path. At least one has a received inset. The first is
// "Greeting" and holds the "%c", "ur %r" and "de %m" texts.
void TestReplyTemplate::stockTemplatesParse()
{
    const QList<TStockTemplate> stock = StockReplyTemplates();
    QVERIFY(stock.size() >= 3);
    bool inset = false;
    for (const TStockTemplate &s : stock) {
        QVERIFY2(IsSafeTemplateName(s.Name), qPrintable(s.Name));
        const QString message = ErrorOf([&] {
            const TReplyTemplate tpl = ParseReplyTemplate(s.Json, TemplateFilePath(s.Name));
            for (const TTemplateLayer &l : tpl.Layers)
                inset = inset || l.Type == TLayerType::Received;
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
    }
    QVERIFY(inset);
    QCOMPARE(stock[0].Name, QStringLiteral("Greeting"));
    QVERIFY(stock[0].Json.contains("\"%c\"") && stock[0].Json.contains("\"ur %r\"") && stock[0].Json.contains("\"de %m\""));
}

// A name may be up to 64 characters and may hold letters of any script. Refused: a leading dot or
// blank, a trailing dot or blank, slashes, a colon, control characters, and a device name even
// with an extension. "CONSOLE" only begins with a device name, so it is accepted.
void TestReplyTemplate::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("word") << "Greeting" << true;
    QTest::newRow("blanks and marks") << "Thanks 2_b-c.d" << true;
    QTest::newRow("letters of other scripts") << QStringLiteral("Grüße") << true;
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
    QTest::newRow("hidden") << ".x" << false;
    QTest::newRow("leading blank") << " x" << false;
    QTest::newRow("trailing dot") << "x." << false;
    QTest::newRow("trailing blank") << "x " << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("up") << ".." << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("control") << "a\tb" << false;
    QTest::newRow("device") << "con" << false;
    QTest::newRow("device with extension") << "LPT1.old" << false;
    QTest::newRow("longer than a device") << "CONSOLE" << true;
}

void TestReplyTemplate::safeNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(IsSafeTemplateName(name), safe);
}

// "%%" gives one percent sign and consumes the following character, so "%%c" stays "%c" and "%%%c"
// is a percent sign before their callsign. Unknown codes, including the capital "%C", and a
// trailing "%" are kept as written. "%%%z%m" gives "%", then "%z" unchanged, then my callsign.
void TestReplyTemplate::macros_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filled");
    QTest::newRow("their callsign") << "%c" << "N0KIM";
    QTest::newRow("my callsign") << "de %m" << "de W1AW";
    QTest::newRow("their information") << "%i" << "Kim in Kansas";
    QTest::newRow("report") << "ur %r" << "ur 595";
    // Only hours and minutes are shown; the context's 9 seconds are dropped.
    QTest::newRow("time") << "%t UTC" << "07:05 UTC";
    QTest::newRow("date") << "%d" << "2026-12-11";
    QTest::newRow("greeting") << "%g" << "GM";
    QTest::newRow("serial") << "#%n" << "#42";
    QTest::newRow("percent") << "100%%" << "100%";
    QTest::newRow("percent then code") << "%%c" << "%c";
    QTest::newRow("percent then macro") << "%%%c" << "%N0KIM";
    QTest::newRow("unknown code") << "%x %C" << "%x %C";
    QTest::newRow("percent at the end") << "100%" << "100%";
    QTest::newRow("unknown before macro") << "%%%z%m" << "%%zW1AW";
    QTest::newRow("all in a row") << "%c%m%r" << "N0KIMW1AW595";
}

void TestReplyTemplate::macros()
{
    QFETCH(QString, text);
    QFETCH(QString, filled);
    QCOMPARE(FillReplyMacros(text, Context()), filled);
}

// Hours 4 to 11 give GM, 12 to 17 give GA, and 18 to 3 give GE; the list checks both ends of each
// range.
void TestReplyTemplate::greetingByHour()
{
    const QList<QPair<int, QString>> hours = {{0, "GE"},  {3, "GE"},  {4, "GM"},  {11, "GM"},
                                              {12, "GA"}, {17, "GA"}, {18, "GE"}, {23, "GE"}};
    for (const auto &[hour, greeting] : hours)
        QCOMPARE(GreetingForUtcHour(hour), greeting);

    // A time given in another zone is shown as UTC.
    TReplyContext c = Context();
    // 01:30 at UTC+3 is 22:30 UTC on the day before. The date follows the conversion, and hour 22
    // gives GE.
    c.Utc = QDateTime(QDate(2026, 12, 11), QTime(1, 30), Qt::OffsetFromUTC, 3 * 3600);
    QCOMPARE(FillReplyMacros(QStringLiteral("%d %t %g"), c), QStringLiteral("2026-12-10 22:30 GE"));
    // No report typed and no time known: the macros are empty.
    c.Report.clear();
    c.Utc = QDateTime();
    // An empty report and a null time give empty text for %r, %t, %d and %g, so only the literal
    // text and the bars remain.
    QCOMPARE(FillReplyMacros(QStringLiteral("ur %r|%t|%d|%g"), c), QStringLiteral("ur |||"));
}

// Their callsign and information are put in once and never scanned for macros again. CR and LF
// each become a blank, so "N0\r\nKIM" gets two. Tab, other controls, DEL, the right-to-left
// override and the line separator become blanks. 300 characters come through whole, and a lone
// surrogate becomes the replacement character.
void TestReplyTemplate::networkText_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("filled"); // of "%c|%i"
    QTest::newRow("macros in their text stay") << "%m%c%%" << "100% %i" << "%m%c%%|100% %i";
    QTest::newRow("CR LF and controls become blanks")
        << "N0\r\nKIM" << QStringLiteral("a\tb\x01" "c\x7f" "d\u202e" "e\u2028" "f") << "N0  KIM|a b c d e f";
    QTest::newRow("300 characters") << QString(300, QLatin1Char('W')) << ""
                                    << QString(300, QLatin1Char('W')) + QLatin1Char('|');
    QTest::newRow("broken surrogate") << QString(QChar(0xD800)) << "ok"
                                      << QString(QChar::ReplacementCharacter) + QStringLiteral("|ok");
}

void TestReplyTemplate::networkText()
{
    QFETCH(QString, call);
    QFETCH(QString, info);
    QFETCH(QString, filled);
    TReplyContext c = Context();
    c.TheirCall = call;
    c.TheirInfo = info;
    QCOMPARE(FillReplyMacros(QStringLiteral("%c|%i"), c), filled);

    // However often it is named, the filled text stays bounded.
    c.TheirInfo = QString(300, QLatin1Char('x'));
    // Ten copies of a 300-character text run past the cap, and the result is cut to exactly
    // kMaxFilledTextChars.
    QCOMPARE(FillReplyMacros(QStringLiteral("%i").repeated(10), c).size(), kMaxFilledTextChars);
}

void TestReplyTemplate::renderLayers_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("large") << QSize(512, 384);
    QTest::newRow("small") << QSize(320, 256);
}

// Places are fractions of the page. At 512x384 the red rect covers 128,192 to 256x96 and the inset
// 256,0 to 256x96. The blue rect starts at 384,288 and is cut at the frame to 128x96. A received
// picture of 77x31 or 4000x900 is stretched to fill the inset completely.
void TestReplyTemplate::renderLayers()
{
    QFETCH(QSize, size);
    const TReplyTemplate tpl = ParseReplyTemplate(
        Wrap(R"({"type": "rect", "x": 0.25, "y": 0.5, "w": 0.5, "h": 0.25, "colour": "#FF0000"},
                {"type": "received", "x": 0.5, "y": 0, "w": 0.5, "h": 0.25},
                {"type": "rect", "x": 0.75, "y": 0.75, "w": 0.5, "h": 0.5, "colour": "#0000FF"})"),
        QStringLiteral("T.json"));
    TReplyContext c = Context();
    // Of another shape, smaller and far larger than the inset: stretched over it.
    QImage page = Page(size);
    // Each pass draws on a fresh page, so after the loop the page holds the drawing made with the
    // 4000x900 picture.
    for (const QSize received : {QSize(77, 31), QSize(4000, 900)}) {
        c.Received = QImage(received, QImage::Format_RGB888);
        c.Received.fill(QColor(0, 255, 0));
        page = Page(size);
        RenderReplyTemplate(tpl, c, page);
        const QRect inset(size.width() / 2, 0, size.width() / 2, size.height() / 4);
        QCOMPARE(CountColour(page, inset, Qt::green), inset.width() * inset.height());
    }
    QCOMPARE(page.size(), size);

    const int w = size.width(), h = size.height();
    const QRect rect(w / 4, h / 2, w / 2, h / 4);
    const QRect inset(w / 2, 0, w / 2, h / 4);
    const QRect corner(w * 3 / 4, h * 3 / 4, w / 4, h / 4); // cut at the frame
    QCOMPARE(CountColour(page, rect, Qt::red), rect.width() * rect.height());
    QCOMPARE(CountColour(page, inset, Qt::green), inset.width() * inset.height());
    QCOMPARE(CountColour(page, corner, Qt::blue), corner.width() * corner.height());
    QCOMPARE(ChangedOutside(page, rect | inset | corner), 0);
    // The rect's edges are where the fractions put them.
    QCOMPARE(page.pixelColor(rect.left() - 1, rect.top()), kPage);
    QCOMPARE(page.pixelColor(rect.left(), rect.top() - 1), kPage);

    // Without a received picture the inset leaves the page as it was.
    QImage bare = Page(size);
    c.Received = QImage();
    RenderReplyTemplate(tpl, c, bare);
    QCOMPARE(CountColour(bare, inset, kPage), inset.width() * inset.height());
}

// The box column holds fractions of the page. For the row without "w", the width runs to the right
// frame edge (1 - 0.1), so bold long text must reach it. The "right, past the bottom" row is cut
// at the bottom: from y 0.9 only 0.1 of the page is left. The long callsigns hold "%c" and line
// breaks, which must be drawn as plain text on one line.
void TestReplyTemplate::textStaysInItsBox_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("layer");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QRectF>("box"); // in fractions
    QTest::addColumn<bool>("reachesRightEdge");

    const QString longCall = QStringLiteral("W\r\nM%c").repeated(75); // 300 characters with line breaks
    const QList<QPair<const char *, QSize>> sizes = {{"large", QSize(512, 384)}, {"small", QSize(320, 256)}};
    for (const auto &[name, size] : sizes) {
        QTest::addRow("%s, short", name)
            << size << QByteArray(R"({"type": "text", "text": "%c", "x": 0.1, "y": 0.2, "height": 0.2, "colour": "#FF0000"})")
            << "N0KIM" << QRectF(0.1, 0.2, 0.9, 0.2) << false;
        QTest::addRow("%s, 300 characters to the frame edge", name)
            << size << QByteArray(R"({"type": "text", "text": "%c", "x": 0.1, "y": 0.4, "height": 0.25, "colour": "#FF0000", "bold": true})")
            << QStringLiteral("M%c").repeated(100) << QRectF(0.1, 0.4, 0.9, 0.25) << true;
        QTest::addRow("%s, 300 characters with line breaks", name)
            << size << QByteArray(R"({"type": "text", "text": "%c", "x": 0, "y": 0.7, "height": 0.1, "colour": "#FF0000"})")
            << longCall << QRectF(0, 0.7, 1, 0.1) << false;
        QTest::addRow("%s, outline and shadow in a box", name)
            << size << QByteArray(R"({"type": "text", "text": "%c de %m", "x": 0.2, "y": 0.1, "w": 0.5, "height": 0.3,
                                      "colour": "#FF0000", "outline": "#FFFFFF", "shadow": "#00FF00"})")
            << longCall << QRectF(0.2, 0.1, 0.5, 0.3) << false;
        QTest::addRow("%s, centred", name)
            << size << QByteArray(R"({"type": "text", "text": "%c", "x": 0.25, "y": 0.5, "w": 0.5, "height": 0.15, "colour": "#FF0000", "align": "centre"})")
            << "N0KIM" << QRectF(0.25, 0.5, 0.5, 0.15) << false;
        QTest::addRow("%s, right, past the bottom", name)
            << size << QByteArray(R"({"type": "text", "text": "%c", "x": 0.5, "y": 0.9, "height": 0.3, "colour": "#FF0000", "align": "right"})")
            << "N0KIM" << QRectF(0.5, 0.9, 0.5, 0.1) << false;
    }
}

// The fraction box becomes pixels with qRound; at 512 wide, x 0.1 is 51. No pixel may change
// outside the box, and more than 20 pixels inside it must be pure red. For text that reaches the
// edge, some pixel in the rightmost 6 columns must not be black.
void TestReplyTemplate::textStaysInItsBox()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, layer);
    QFETCH(QString, call);
    QFETCH(QRectF, box);
    QFETCH(bool, reachesRightEdge);
    const TReplyTemplate tpl = ParseReplyTemplate(Wrap(layer), QStringLiteral("T.json"));
    TReplyContext c = Context();
    c.TheirCall = call;
    QImage page = Page(size);
    RenderReplyTemplate(tpl, c, page);

    const QRect pixels(qRound(box.x() * size.width()), qRound(box.y() * size.height()),
                       qRound(box.width() * size.width()), qRound(box.height() * size.height()));
    QCOMPARE(ChangedOutside(page, pixels), 0);
    // The letters are drawn, in their colour, solid in their strokes.
    QVERIFY(CountColour(page, pixels, Qt::red) > 20);
    if (reachesRightEdge) {
        const QRect edge(size.width() - 6, pixels.top(), 6, pixels.height());
        QVERIFY(edge.height() * edge.width() > CountColour(page, edge, kPage));
    }
}

// The image path is taken from the station root, not from the Templates folder. The 16x12 blue
// picture is stretched to half of 320x256, so 160x128 pixels are blue and nothing else changes.
void TestReplyTemplate::loadFromStationFolder()
{
    QTemporaryDir station;
    QVERIFY(station.isValid());
    const QString root = station.path();
    QVERIFY(WriteFile(root + "/pics/logo.png", SolidPng(QColor(0, 0, 255))));
    QVERIFY(WriteFile(root + "/Templates/Logo.json",
                      Wrap(R"({"type": "image", "file": "pics/logo.png", "x": 0, "y": 0, "w": 0.5, "h": 0.5})")));
    const TReplyTemplate tpl = LoadReplyTemplate(root, QStringLiteral("Logo"));
    QCOMPARE(tpl.Layers.size(), 1);
    QImage page = Page(QSize(320, 256));
    RenderReplyTemplate(tpl, Context(), page);
    QCOMPARE(CountColour(page, QRect(0, 0, 160, 128), Qt::blue), 160 * 128);
    QCOMPARE(ChangedOutside(page, QRect(0, 0, 160, 128)), 0);

    // Each failure names the template file and what is wrong with it.
    const auto failure = [&](const QString &name) {
        return ErrorOf([&] { LoadReplyTemplate(root, name); });
    };
    QVERIFY(WriteFile(root + "/Templates/Missing.json",
                      Wrap(R"({"type": "image", "file": "nothere.png", "x": 0, "y": 0, "w": 1, "h": 1})")));
    QVERIFY(WriteFile(root + "/notapicture.png", "hello"));
    QVERIFY(WriteFile(root + "/Templates/Junk.json",
                      Wrap(R"({"type": "image", "file": "notapicture.png", "x": 0, "y": 0, "w": 1, "h": 1})")));
    QVERIFY(WriteFile(root + "/Templates/Folder.json",
                      Wrap(R"({"type": "image", "file": "pics", "x": 0, "y": 0, "w": 1, "h": 1})")));
    // kMaxTemplateFileBytes blanks plus the wrapper go past the limit by the wrapper's length.
    QVERIFY(WriteFile(root + "/Templates/Big.json", Wrap(QByteArray(kMaxTemplateFileBytes, ' '))));
    QCOMPARE(failure("Missing"), QStringLiteral("Templates/Missing.json: picture file \"nothere.png\" not found"));
    QCOMPARE(failure("Junk"), QStringLiteral("Templates/Junk.json: picture file \"notapicture.png\" is not a picture this program reads"));
    // A folder given as the picture is reported as not found, the same as a missing file.
    QCOMPARE(failure("Folder"), QStringLiteral("Templates/Folder.json: picture file \"pics\" not found"));
    QCOMPARE(failure("Big"), QStringLiteral("Templates/Big.json: the file is larger than 256 KiB"));
    // A named pipe would block the reader for good.
    QCOMPARE(mkfifo(QFile::encodeName(root + "/Templates/Pipe.json").constData(), 0600), 0);
    QCOMPARE(failure("Pipe"), QStringLiteral("Templates/Pipe.json: the file is not a plain file"));
    // Only the start of the message is checked for a file that does not exist.
    QVERIFY(failure("Absent").startsWith(QStringLiteral("Templates/Absent.json: the file cannot be read")));
    // A name containing "../" is refused by the name check before any file is looked for.
    QVERIFY(failure("../Templates/Logo").contains(QStringLiteral("not a usable template name")));
}

// The picture's path text stays inside the folder in each case, but out.png links to a file
// outside and "away" links to a folder outside. Both are refused with the path as written.
// same.png links to a picture inside and is accepted, so the check goes by where a link leads.
void TestReplyTemplate::imagePathsStayInStationFolder()
{
    QTemporaryDir outside, station;
    QVERIFY(outside.isValid() && station.isValid());
    const QString root = station.path();
    QVERIFY(WriteFile(outside.path() + "/secret.png", SolidPng(Qt::red)));
    QVERIFY(WriteFile(root + "/pics/logo.png", SolidPng(Qt::blue)));
    QVERIFY(QFile::link(outside.path() + "/secret.png", root + "/out.png"));
    QVERIFY(QFile::link(outside.path(), root + "/away"));
    QVERIFY(QFile::link(root + "/pics/logo.png", root + "/same.png"));

    const QList<QPair<QString, bool>> cases = {
        {"out.png", false}, {"away/secret.png", false}, {"same.png", true}, {"pics/logo.png", true}};
    for (const auto &[file, inside] : cases) {
        QVERIFY(WriteFile(root + "/Templates/T.json",
                          Wrap(R"({"type": "image", "x": 0, "y": 0, "w": 1, "h": 1, "file": ")" + file.toUtf8() + "\"}")));
        const QString message = ErrorOf([&] { LoadReplyTemplate(root, QStringLiteral("T")); });
        if (inside)
            QVERIFY2(message.isEmpty(), qPrintable(message));
        else
            QCOMPARE(message, QStringLiteral("Templates/T.json: picture file \"%1\" lies outside the station folder").arg(file));
    }
}

// With no Templates folder the list is empty. Only names ending in lower-case ".json" count, so
// Upper.JSON, notes.txt, the hidden file, the device name and the folder are all left out. The
// names come back sorted. Listing does not parse the files, since "{}" would not pass as a
// template.
void TestReplyTemplate::listTemplates()
{
    QTemporaryDir station;
    QVERIFY(station.isValid());
    QCOMPARE(ListReplyTemplates(station.path()), QStringList());
    for (const char *file : {"Thanks.json", "Greeting.json", "Upper.JSON", ".hidden.json", "notes.txt", "CON.json"})
        QVERIFY(WriteFile(station.path() + "/Templates/" + file, "{}"));
    QDir(station.path()).mkpath("Templates/Folder.json");
    QCOMPARE(ListReplyTemplates(station.path()), QStringList({"Greeting", "Thanks"}));
}

// Runs with a full application object, unlike the store test, since these tests draw text with
// fonts.
QTEST_MAIN(TestReplyTemplate)
#include "test_replytemplate.moc"
