// The station's templates as files and its reply settings: what is kept,
// what an edit may change, and that a broken edit never reaches the file.
#include "errorof.h"

#include "base/errors.h"
#include "templates/replystore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives back an empty array when the file cannot be opened, so a comparison with the expected
// bytes fails plainly. The tests use it to show that a file on disk kept every byte after a
// refused edit.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, because a fresh QTemporaryDir has no Templates folder. If the
// open fails, QVERIFY returns from this helper only; the failure is still recorded against the
// running test.
void Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A text layer with keys the window does not show, after a rect.
const QByteArray kTemplate = R"({"version": 1, "description": "two layers", "layers": [
  {"type": "rect", "x": 0, "y": 0.8, "w": 1, "h": 0.2, "colour": "#000080"},
  {"type": "text", "text": "de %m", "x": 0.1, "y": 0.82, "height": 0.15, "colour": "#FFFF00",
   "outline": "#000000", "bold": true, "align": "centre"}
]})";
// An image layer naming a picture that no test writes beside it, so saving this template has to
// fail on the missing file.
const QByteArray kLogoTemplate =
    R"({"version": 1, "layers": [{"type": "image", "file": "logo.png", "x": 0, "y": 0, "w": 0.2, "h": 0.2}]})";
// Spells the key "color" where the parser knows only "colour", so reading it must stop on an
// unknown key.
const QByteArray kMisspelt =
    R"({"version": 1, "layers": [{"type": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "color": "#000000"}]})";
// A version the parser does not know; it is refused even though its layer list is empty.
const QByteArray kLaterVersion = R"({"version": 2, "layers": []})";
// A valid template with no layers, whose byte size differs from kTemplate's; the cache test relies
// on that difference.
const QByteArray kNoLayers = R"({"version": 1, "layers": []})";
} // namespace

// Each test makes its own QTemporaryDir and uses it as the station folder, so no test sees
// another's Telvoria.ini or Templates.
class TestReplyStore : public QObject {
    Q_OBJECT
private slots:
    // In the file, pages are numbered 1 to 4 and they read back as 0 to 3; "Sequential" reads back
    // as kSequentialReplyPage; 0, 5 and text give -1. AutoRespond is true for "true" and "TRUE"
    // but not for "yes". A quoted name loses its blanks. A name that leaves the folder, or a
    // device name, reads back empty. A file with a 70000-character line is ignored whole, so its
    // AutoRespond=true is not read.
    void settingsRead_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("autoRespond");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("no section") << QByteArray("[Network]\nPortMapping=false\n") << false << -1 << "";
        QTest::newRow("page 1") << QByteArray("[Reply]\nAutoRespond=true\nPage=1\nTemplate=Thanks\n") << true << 0
                                << "Thanks";
        QTest::newRow("page 4") << QByteArray("[Reply]\nAutoRespond=TRUE\nPage=4\n") << true << 3 << "";
        QTest::newRow("sequential") << QByteArray("[Reply]\nAutoRespond=false\nPage=Sequential\n") << false
                                    << kSequentialReplyPage << "";
        QTest::newRow("pages out of range") << QByteArray("[Reply]\nAutoRespond=yes\nPage=5\n") << false << -1 << "";
        QTest::newRow("page zero") << QByteArray("[Reply]\nPage=0\n") << false << -1 << "";
        QTest::newRow("page not a number") << QByteArray("[Reply]\nPage=two\n") << false << -1 << "";
        QTest::newRow("name leaving the folder") << QByteArray("[Reply]\nTemplate=../Config\n") << false << -1 << "";
        QTest::newRow("device name") << QByteArray("[Reply]\nTemplate=CON\n") << false << -1 << "";
        QTest::newRow("blanks around a name") << QByteArray("[Reply]\nTemplate=\" Greeting 2 \"\n") << false << -1
                                              << "Greeting 2";
        QTest::newRow("oversized file") << QByteArray("[Reply]\nAutoRespond=true\n;" + QByteArray(70000, 'x') + "\n")
                                        << false << -1 << "";
    }
    // ReadReplySettings is given the folder and finds Telvoria.ini inside it. The row's values are
    // fetched after the read because only the read depends on the ini column.
    void settingsRead()
    {
        QFETCH(QByteArray, ini);
        QTemporaryDir dir;
        Write(dir.filePath("Telvoria.ini"), ini);
        const TReplySettings s = ReadReplySettings(dir.path());
        QFETCH(bool, autoRespond);
        QFETCH(int, page);
        QFETCH(QString, name);
        QCOMPARE(s.AutoRespond, autoRespond);
        QCOMPARE(s.Page, page);
        QCOMPARE(s.Template, name);
    }

    // Each row is written over a file that already holds Page=3, so a row with page -1 shows that
    // the old page is removed rather than left in place.
    void settingsWrittenBackKeepOtherKeys_data()
    {
        QTest::addColumn<bool>("autoRespond");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("page 2 with a template") << true << 1 << "Greeting 2";
        QTest::newRow("sequential without one") << true << kSequentialReplyPage << "";
        QTest::newRow("nothing chosen") << false << -1 << "";
    }
    // Round-trips through the file: the values written must read back unchanged, and a key of
    // another section (Network/PortMapping) must survive the rewrite.
    void settingsWrittenBackKeepOtherKeys()
    {
        QFETCH(bool, autoRespond);
        QFETCH(int, page);
        QFETCH(QString, name);
        QTemporaryDir dir;
        // A page chosen before is taken away when none is chosen now.
        Write(dir.filePath("Telvoria.ini"), "[Network]\nPortMapping=false\n[Reply]\nPage=3\n");
        // The brace list fills AutoRespond, Page and Template in that order, the same fields that
        // are compared below.
        WriteReplySettings(dir.path(), {autoRespond, page, name});
        const TReplySettings s = ReadReplySettings(dir.path());
        QCOMPARE(s.AutoRespond, autoRespond);
        QCOMPARE(s.Page, page);
        QCOMPARE(s.Template, name);
        QCOMPARE(QSettings(dir.filePath("Telvoria.ini"), QSettings::IniFormat).value("Network/PortMapping").toString(),
                 QString("false"));
    }

    // A folder sits where the ini file would go, so creating the file fails. The thrown message
    // must start with "Cannot create file " and name the file.
    void unwritableSettingsSaySo()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("Telvoria.ini")); // a folder where the file should be
        const QString error = ErrorOf([&] { WriteReplySettings(dir.path(), {true, 0, QString()}); });
        QVERIFY2(error.startsWith("Cannot create file ") && error.contains("Telvoria.ini"), qPrintable(error));
    }

    // The draft gives and takes every value as a string. " 0.75 " is stored as 0.75, so blanks
    // around a number are dropped. The description, the outline, bold and align are not touched by
    // the edits, yet they must come back unchanged after the save.
    void editedTemplateKeepsWhatTheEditorDoesNotShow()
    {
        QTemporaryDir dir;
        Write(dir.filePath("Templates/Card.json"), kTemplate);
        TTemplateDraft d = TTemplateDraft::Read(dir.path(), "Card");
        QCOMPARE(d.LayerCount(), 2);
        QCOMPARE(d.LayerType(1), QString("text"));
        QCOMPARE(d.Value(1, "height"), QString("0.15"));
        d.SetValue(1, "text", "ur %r de %m");
        d.SetValue(1, "colour", "#00FF00");
        d.SetValue(0, "y", " 0.75 ");
        d.SetValue(0, "h", "0.25");
        // SaveTemplateFile takes the folder, the template name and the draft's bytes, and writes
        // Templates/Card.json.
        SaveTemplateFile(dir.path(), "Card", d.ToBytes());

        const TReplyTemplate t = LoadReplyTemplate(dir.path(), "Card");
        QCOMPARE(t.Description, QString("two layers"));
        QCOMPARE(t.Layers[0].Y, 0.75);
        QCOMPARE(t.Layers[0].H, 0.25);
        QCOMPARE(t.Layers[1].Text, QString("ur %r de %m"));
        QCOMPARE(t.Layers[1].Colour, QColor(0, 255, 0));
        QCOMPARE(t.Layers[1].Outline, QColor(0, 0, 0));
        QVERIFY(t.Layers[1].Bold);
        QCOMPARE(t.Layers[1].Align, TTextAlign::Centre);

        // An emptied optional key is gone; a required one stays to be refused.
        d.SetValue(1, "outline", "");
        // Check validates the draft with the given file path and returns the parsed template
        // without writing anything. The emptied outline comes back as an invalid QColor, which
        // means no outline.
        QVERIFY(d.Check("Templates/Card.json").Layers[1].Outline == QColor());
    }

    // SetValue numbers layers from 0, while messages count from 1, so layer 0 is reported as
    // "layer 1 (rect)". An emptied colour is refused because the rect needs one; a CR LF in text
    // is refused as two lines.
    void brokenEditNeverReachesTheFile_data()
    {
        QTest::addColumn<int>("layer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("place past the page") << 0 << "x" << "1.5" << "layer 1 (rect): \"x\" must be a number from 0 to 1";
        QTest::newRow("place not a number") << 0 << "w" << "half" << "layer 1 (rect): \"w\" must be a number";
        QTest::newRow("colour by name") << 1 << "colour" << "red"
                                        << "layer 2 (text): \"colour\" must be a colour written #RRGGBB";
        QTest::newRow("required colour emptied") << 0 << "colour" << ""
                                                 << "layer 1 (rect): \"colour\" must be a colour written #RRGGBB";
        QTest::newRow("text of two lines") << 1 << "text" << "de\r\n%m"
                                           << "layer 2 (text): \"text\" must be one line without control characters";
    }
    // Check and SaveTemplateFile must throw the same message, prefixed with the file's path.
    // Afterwards the file must still hold kTemplate byte for byte, so a refused save writes
    // nothing at all.
    void brokenEditNeverReachesTheFile()
    {
        QFETCH(int, layer);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, error);
        QTemporaryDir dir;
        Write(dir.filePath("Templates/Card.json"), kTemplate);
        TTemplateDraft d = TTemplateDraft::Read(dir.path(), "Card");
        d.SetValue(layer, key, value);
        QCOMPARE(ErrorOf([&] { d.Check("Templates/Card.json"); }), "Templates/Card.json: " + error);
        QCOMPARE(ErrorOf([&] { SaveTemplateFile(dir.path(), "Card", d.ToBytes()); }),
                 "Templates/Card.json: " + error);
        QCOMPARE(ReadAll(dir.filePath("Templates/Card.json")), kTemplate);
    }

    // Saving checks that each image layer's picture exists in the station folder; here none does.
    // The message names the picture, and no template file is created.
    void savedPictureMustLieInTheFolder()
    {
        QTemporaryDir dir;
        const QByteArray bytes = kLogoTemplate;
        const QString error = ErrorOf([&] { SaveTemplateFile(dir.path(), "Logo", bytes); });
        QCOMPARE(error, QString("Templates/Logo.json: picture file \"logo.png\" not found"));
        QVERIFY(!QFile::exists(dir.filePath("Templates/Logo.json")));
    }

    // Only the start of the message is compared, so a message may carry further detail after the
    // expected text.
    void readingSaysWhichFileIsBroken_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"version\": 1,") << "Templates/T.json: not valid JSON";
        QTest::newRow("misspelt key")
            << kMisspelt
            << "Templates/T.json: layer 1 (rect): unknown key \"color\"";
        QTest::newRow("later version") << kLaterVersion
                                       << "Templates/T.json: version 2 is not known";
    }
    void readingSaysWhichFileIsBroken()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QTemporaryDir dir;
        Write(dir.filePath("Templates/T.json"), bytes);
        const QString got = ErrorOf([&] { TTemplateDraft::Read(dir.path(), "T"); });
        QVERIFY2(got.startsWith(error), qPrintable(got));
    }

    // CreateFromStock returns the name it used. A second "Greeting" becomes "Greeting 2" instead
    // of replacing the edited first copy. ListReplyTemplates returns all three names in sorted
    // order. A name that is not in the stock list is refused with a message quoting it.
    void stockCopiesNeverOverwrite()
    {
        QTemporaryDir dir;
        QCOMPARE(CreateFromStock(dir.path(), "Greeting"), QString("Greeting"));
        // The operator's edit of the first copy stays as it is.
        TTemplateDraft d = TTemplateDraft::Read(dir.path(), "Greeting");
        d.SetValue(1, "text", "mine");
        SaveTemplateFile(dir.path(), "Greeting", d.ToBytes());
        const QByteArray edited = ReadAll(dir.filePath("Templates/Greeting.json"));
        QCOMPARE(CreateFromStock(dir.path(), "Greeting"), QString("Greeting 2"));
        QCOMPARE(CreateFromStock(dir.path(), "Thanks"), QString("Thanks"));
        QCOMPARE(ReadAll(dir.filePath("Templates/Greeting.json")), edited);
        QCOMPARE(ListReplyTemplates(dir.path()), (QStringList{"Greeting", "Greeting 2", "Thanks"}));
        // Loads every listed template, both the untouched stock copies and the edited one, so each
        // must still parse and load.
        for (const QString &name : ListReplyTemplates(dir.path()))
            LoadReplyTemplate(dir.path(), name);
        QCOMPARE(ErrorOf([&] { CreateFromStock(dir.path(), "../Config"); }),
                 QString("\"../Config\" is not a stock template"));
    }

    // The cache is asked by folder and name. A rewrite with a different size makes it read the
    // file again: 2 layers, then 0. A broken file throws on both calls, so no earlier result is
    // served after a failure.
    void cacheFollowsTheFile()
    {
        QTemporaryDir dir;
        Write(dir.filePath("Templates/Card.json"), kTemplate);
        TTemplateCache cache;
        QCOMPARE(cache.Get(dir.path(), "Card").Layers.size(), 2);
        // Rewritten with another size: read again, and a broken file fails
        // every time rather than serving the old template.
        Write(dir.filePath("Templates/Card.json"), kNoLayers);
        QCOMPARE(cache.Get(dir.path(), "Card").Layers.size(), 0);
        Write(dir.filePath("Templates/Card.json"), "{");
        for (int i = 0; i < 2; ++i)
            QVERIFY(ErrorOf([&] { cache.Get(dir.path(), "Card"); }).startsWith("Templates/Card.json: not valid JSON"));
    }
};

// Runs with a core application only; nothing in these tests draws or shows a window.
QTEST_GUILESS_MAIN(TestReplyStore)
#include "test_replystore.moc"
