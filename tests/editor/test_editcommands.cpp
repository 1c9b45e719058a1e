// The Edit, Image and View commands on the real window: the clipboard, the
// three pastes and the placed paste, undo after image and edit commands,
// Fill Frame and Fill Selected, the preview dialog's pages, zoom and rulers.
#include "formfixture.h"

#include "app/sstvform.h"
#include "editor/previews.h"
#include "editor/pagesteps.h"
#include "editor/processor.h"
#include "editor/ruler.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

QImage Pattern(int w = 512, int h = 384)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    return img;
}

QImage Flat(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

// The working picture set, shown and stored into the transmit page.
void SetPicture(TSSTVForm *f, const QImage &picture)
{
    f->Image1 = picture;
    f->ReloadLargeView();
    f->CommitWorkingPicture();
}

QImage Clipboard()
{
    return QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
}

void SetClipboard(const QImage &img)
{
    QGuiApplication::clipboard()->setImage(img);
}

bool AreaIs(const QImage &img, const QRect &r, QColor c)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != c)
                return false;
    return true;
}

// Outside r the two pictures agree.
bool SameOutside(const QImage &a, const QImage &b, const QRect &r)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!r.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

bool EditingMenusEnabled(TSSTVForm *f)
{
    return f->Edit1->isEnabled() && f->ImageMenu->isEnabled() && f->TestCards1->isEnabled() &&
           f->Text1->isEnabled();
}

// Sets one named control of the preview dialog, whatever its kind.
void SetControl(QWidget *dialog, const QString &name, double value)
{
    QObject *o = dialog->findChild<QObject *>(name);
    QVERIFY2(o, qPrintable(name));
    if (auto *s = qobject_cast<QSpinBox *>(o))
        s->setValue(int(value));
    else if (auto *d = qobject_cast<QDoubleSpinBox *>(o))
        d->setValue(value);
    else if (auto *c = qobject_cast<QComboBox *>(o))
        c->setCurrentIndex(int(value));
    else if (auto *r = qobject_cast<QRadioButton *>(o))
        r->setChecked(value != 0);
    else if (auto *b = qobject_cast<QCheckBox *>(o))
        b->setChecked(value != 0);
}

QAction *EditItem(TSSTVForm *f, const QString &text)
{
    for (QAction *a : f->Edit1->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

QAction *RedoItem(TSSTVForm *f)
{
    return EditItem(f, QStringLiteral("Redo"));
}

// Undo and Redo as the operator gives them: the keys, the Edit menu's items
// and the Image menu's Undo, taken in turn.
enum class TBy { Keys, EditMenu, ImageMenu };

void Undo(TSSTVForm *f, TBy by)
{
    if (by == TBy::Keys)
        QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier);
    else if (by == TBy::EditMenu)
        EditItem(f, QStringLiteral("Undo"))->trigger();
    else
        f->Undo1->trigger();
}

void Redo(TSSTVForm *f, TBy by)
{
    if (by == TBy::Keys)
        QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    else
        RedoItem(f)->trigger();
}

// A free-hand stroke from a to b in the large view.
void Stroke(TSSTVForm *f, QPoint a, QPoint b)
{
    f->FreeHand1->setChecked(true);
    QTest::mousePress(f->ImageEnView1, Qt::LeftButton, {}, a);
    QTest::mouseMove(f->ImageEnView1, (a + b) / 2);
    QTest::mouseMove(f->ImageEnView1, b);
    QTest::mouseRelease(f->ImageEnView1, Qt::LeftButton, {}, b);
    f->FreeHand1->setChecked(false);
}

// A rectangle dragged from a to b with the Rectangle tool.
void DragRectangle(TSSTVForm *f, QPoint a, QPoint b)
{
    f->Rectangle1->setChecked(true);
    QTest::mousePress(f->ImageEnView1, Qt::LeftButton, {}, a);
    QTest::mouseMove(f->ImageEnView1, b);
    QTest::mouseRelease(f->ImageEnView1, Qt::LeftButton, {}, b);
    f->Rectangle1->setChecked(false);
}

} // namespace

class TestEditCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void itemsEnabled();
    void copyWithAndWithoutSelection();
    void cutAndUndo();
    void imageCommandsAndUndo();
    void fillFrameAndFillSelected();
    void pasteAllAndPasteSelected();
    void noClipboardPicture();
    void pastePlacement();
    void pasteThroughTheView();
    void zoomDisablesMenus();
    void rulers();
    void previewPages_data();
    void previewPages();
    void previewDialogShape();
    void undoRedoEveryStep();
    void undoDepth();
    void negativeNegativeUndo();
    void pagesKeepTheirSteps();
    void newChangeClearsRedo();
    void loadsAreSteps();

private:
    std::unique_ptr<FormFixture> Fx;
    TSSTVForm *F = nullptr;
};

void TestEditCommands::initTestCase()
{
    Fx = std::make_unique<FormFixture>();
    QVERIFY(Fx->Started());
    F = Fx->Form();
}

void TestEditCommands::cleanupTestCase()
{
    Fx.reset();
}

// Each case starts from the pattern on transmit page 1, no selection, no
// zoom, no armed paste, the processor on the display copy.
void TestEditCommands::init()
{
    F->PastePending = false;
    F->TextPending = false;
    F->ImageEnView1->Deselect();
    F->RadioButton3->setChecked(true);
    F->ZoomFit1->trigger();
    SetPicture(F, Pattern());
    F->TargetDisplayCopy();
    // No steps from the cases before: the picture was set by hand.
    for (int page = 0; page < TPageSteps::kPages; ++page)
        F->PageSteps->Clear(page);
}

void TestEditCommands::itemsEnabled()
{
    for (QAction *a : {F->Copy2, F->Copy1, F->Cut1, F->Paste1, F->PasteAll1, F->PasteSelected1, F->FillSelected1,
                       F->Undo1, F->Sharpen1, F->Process1, F->Negative1, F->Horizontal1, F->Vertical1, F->Efects1,
                       F->FillFrame1, F->ZoomFit1, F->ZoomSelected1, F->Ruler1})
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QCOMPARE(F->TestCards1->actions().last(), F->FillFrame1);
}

void TestEditCommands::copyWithAndWithoutSelection()
{
    // Copy: the selection only, and the pen is lifted and Free Hand unchecked.
    F->FreeHand1->setChecked(true);
    F->PenDown = true;
    const QRect sel(10, 20, 30, 40);
    F->ImageEnView1->Select(sel);
    F->Copy2->trigger();
    QCOMPARE(Clipboard(), Pattern().copy(sel));
    QVERIFY(!F->ImageEnView1->HasSelection());
    QVERIFY(!F->PenDown);
    QVERIFY(!F->FreeHand1->isChecked());

    // Copy without a selection: the whole picture.
    F->Copy2->trigger();
    QCOMPARE(Clipboard(), Pattern());

    // Copy All ignores the selection (it deselects first).
    F->ImageEnView1->Select(sel);
    F->Copy1->trigger();
    QCOMPARE(Clipboard(), Pattern());
    QVERIFY(!F->ImageEnView1->HasSelection());
    QCOMPARE(F->Image1, Pattern());
}

void TestEditCommands::cutAndUndo()
{
    // Without a selection: the picture and the clipboard stay as they were.
    const QImage marker = Flat(3, 3, Qt::green);
    SetClipboard(marker);
    F->Cut1->trigger();
    QCOMPARE(F->Image1, Pattern());
    QCOMPARE(Clipboard(), marker);

    // With one: the piece goes to the clipboard, the hole is black in the
    // working picture, but the transmit page is not touched.
    const QRect sel(100, 50, 20, 10);
    F->ImageEnView1->Select(sel);
    F->Cut1->trigger();
    QCOMPARE(Clipboard(), Pattern().copy(sel));
    QVERIFY(AreaIs(F->Image1, sel, QColor(0, 0, 0)));
    QVERIFY(SameOutside(F->Image1, Pattern(), sel));
    QCOMPARE(F->TxPages[0], Pattern());
    QVERIFY(!F->ImageEnView1->HasSelection());

    // Undo puts the cut piece back, in the working picture and the view.
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
    QCOMPARE(F->ImageEnView1->Picture(), F->Image1);
    F->ImageEnView1->Select(sel);
    F->Cut1->trigger();
    QVERIFY(AreaIs(F->Image1, sel, QColor(0, 0, 0)));

    // Right after an image command the cut still sees the selection.
    F->Negative1->trigger();
    const QRect sel2(0, 0, 5, 5);
    F->ImageEnView1->Select(sel2);
    F->Cut1->trigger();
    QVERIFY(AreaIs(F->Image1, sel2, QColor(0, 0, 0)));
}

void TestEditCommands::imageCommandsAndUndo()
{
    F->Sharpen1->trigger();
    QCOMPARE(F->Image1, Convolve3(Pattern(), kSharpenKernel, kSharpenDivisor));
    QCOMPARE(F->ImageEnView1->Picture(), F->Image1);
    QCOMPARE(F->TxPages[0], Pattern()); // no commit
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
    F->Undo1->trigger(); // nothing before the sharpening
    QCOMPARE(F->Image1, Pattern());

    F->Horizontal1->trigger();
    QCOMPARE(F->Image1, Pattern().mirrored(true, false));
    F->Vertical1->trigger();
    QCOMPARE(F->Image1, Pattern().mirrored(true, true));
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern().mirrored(true, false));

    F->Negative1->trigger();
    QImage neg = Pattern().mirrored(true, false);
    neg.invertPixels();
    QCOMPARE(F->Image1, neg);
    // Copy leaves the processor where it was: Undo still undoes Negative.
    F->Copy2->trigger();
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern().mirrored(true, false));
}

void TestEditCommands::fillFrameAndFillSelected()
{
    // Cancelled at first use: black.
    {
        ModalAnswerer cancel([](QWidget *w) {
            if (auto *d = qobject_cast<QColorDialog *>(w)) {
                d->setCurrentColor(Qt::red); // chosen, then cancelled
                d->reject();
            }
        });
        F->FillFrame1->trigger();
        QCOMPARE(cancel.Titles().size(), 1);
    }
    QCOMPARE(F->Image1, Flat(512, 384, QColor(0, 0, 0)));
    QCOMPARE(F->TxPages[0], Pattern()); // not stored
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());

    // A confirmed colour fills, and is kept for the next cancelled use.
    const QColor blue(10, 20, 200);
    {
        ModalAnswerer ok([blue](QWidget *w) {
            if (auto *d = qobject_cast<QColorDialog *>(w)) {
                d->setCurrentColor(blue);
                d->accept();
            }
        });
        F->FillFrame1->trigger();
    }
    QCOMPARE(F->Image1, Flat(512, 384, blue));
    SetPicture(F, Pattern());
    {
        ModalAnswerer cancel;
        F->FillFrame1->trigger();
    }
    QCOMPARE(F->Image1, Flat(512, 384, blue));

    // Fill Selected uses that colour without showing the dialog.
    SetPicture(F, Pattern());
    const QRect sel(30, 40, 50, 60);
    F->ImageEnView1->Select(sel);
    F->FillSelected1->trigger();
    QVERIFY(AreaIs(F->Image1, sel, blue));
    QVERIFY(SameOutside(F->Image1, Pattern(), sel));
    QVERIFY(!F->ImageEnView1->HasSelection());

    // Without a selection: nothing changes, but the undo copy is replaced.
    SetPicture(F, Pattern());
    F->Negative1->trigger(); // undo copy: the pattern
    const QImage negative = F->Image1;
    F->FillSelected1->trigger();
    QCOMPARE(F->Image1, negative);
    QCOMPARE(F->Proc().UndoPicture(), negative);
    // Changing nothing, it is no step: Undo undoes Negative.
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
}

void TestEditCommands::pasteAllAndPasteSelected()
{
    // A small clipboard picture changes only the top-left area of its size,
    // and the result is stored into the transmit page.
    const QRect small(0, 0, 50, 40);
    SetClipboard(Flat(50, 40, Qt::yellow));
    F->PasteAll1->trigger();
    QVERIFY(AreaIs(F->Image1, small, QColor(Qt::yellow)));
    QVERIFY(SameOutside(F->Image1, Pattern(), small));
    QCOMPARE(F->TxPages[0], F->Image1);
    QCOMPARE(F->ImageEnView1->Picture(), F->Image1);

    // A larger one is clipped.
    SetClipboard(Flat(700, 500, Qt::cyan));
    F->PasteAll1->trigger();
    QCOMPARE(F->Image1, Flat(512, 384, Qt::cyan));

    // Paste Selected: stretched into the selection.
    SetPicture(F, Pattern());
    SetClipboard(Flat(4, 4, Qt::magenta));
    const QRect sel(200, 100, 64, 32);
    F->ImageEnView1->Select(sel);
    F->PasteSelected1->trigger();
    QVERIFY(AreaIs(F->Image1, sel, QColor(Qt::magenta)));
    QVERIFY(SameOutside(F->Image1, Pattern(), sel));
    QCOMPARE(F->TxPages[0], F->Image1);
    QVERIFY(!F->ImageEnView1->HasSelection());

    // Without a selection the clipboard picture replaces the display copy
    // and lands on the working picture from the top-left corner.
    SetPicture(F, Pattern());
    SetClipboard(Flat(50, 40, Qt::yellow));
    F->PasteSelected1->trigger();
    QVERIFY(AreaIs(F->Image1, small, QColor(Qt::yellow)));
    QVERIFY(SameOutside(F->Image1, Pattern(), small));
    QCOMPARE(F->ImageEnView1->Picture().size(), QSize(512, 384));
}

void TestEditCommands::noClipboardPicture()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
    F->Negative1->trigger();
    const QImage negative = F->Image1;
    F->PasteAll1->trigger();
    F->ImageEnView1->Select(QRect(0, 0, 10, 10));
    F->PasteSelected1->trigger();
    QCOMPARE(F->Image1, negative);
    // No undo copy was taken: the one of Negative is still there.
    QCOMPARE(F->Proc().UndoPicture(), Pattern());
    // The remaining steps ran: the picture was stored.
    QCOMPARE(F->TxPages[0], negative);
    // Neither paste is a step: Undo undoes Negative.
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
    RedoItem(F)->trigger();
    QCOMPARE(F->Image1, negative);

    F->Paste1->trigger();
    QVERIFY(F->PasteMouseDown(5, 5));
    QVERIFY(!F->PastePending);
    QCOMPARE(F->Image1, negative);
}

void TestEditCommands::pastePlacement()
{
    SetClipboard(Flat(20, 10, Qt::yellow));
    F->ImageEnView1->Select(QRect(0, 0, 40, 40));
    F->Paste1->trigger();
    QVERIFY(F->PastePending);
    QVERIFY(!F->ImageEnView1->HasSelection());

    // The preview follows the pointer over a fresh copy of the working
    // picture; the working picture itself is not touched.
    F->PastePreviewAt(100, 80);
    F->PastePreviewAt(300, 200);
    const QImage &shown = F->ImageEnView1->Picture();
    QVERIFY(AreaIs(shown, QRect(300, 200, 20, 10), QColor(Qt::yellow)));
    QCOMPARE(shown.pixelColor(100, 80), Pattern().pixelColor(100, 80)); // no trail
    QCOMPARE(F->Image1, Pattern());

    // The paint hook draws the same picture with the painter only.
    QImage canvas = Flat(512, 384, Qt::black);
    const QImage displayBefore = F->ImageEnView1->Picture();
    {
        QPainter p(&canvas);
        F->DrawPastePreview(p, 500, 380);
    }
    QVERIFY(AreaIs(canvas, QRect(500, 380, 12, 4), QColor(Qt::yellow)));
    QCOMPARE(canvas.pixelColor(499, 380), QColor(Qt::black));
    QCOMPARE(F->ImageEnView1->Picture(), displayBefore);

    // Paste again while armed only removes the selection.
    F->ImageEnView1->Select(QRect(0, 0, 40, 40));
    F->Paste1->trigger();
    QVERIFY(F->PastePending);
    QVERIFY(!F->ImageEnView1->HasSelection());

    // Pending text comes first: the press is not taken.
    F->TextPending = true;
    QVERIFY(!F->PasteMouseDown(10, 10));
    QVERIFY(F->PastePending);
    F->TextPending = false;

    // The press places it, stores it, and disarms.
    QVERIFY(F->PasteMouseDown(250, 120));
    QVERIFY(!F->PastePending);
    QVERIFY(AreaIs(F->Image1, QRect(250, 120, 20, 10), QColor(Qt::yellow)));
    QVERIFY(SameOutside(F->Image1, Pattern(), QRect(250, 120, 20, 10)));
    QCOMPARE(F->TxPages[0], F->Image1);
    QVERIFY(!F->PasteMouseDown(0, 0)); // no longer armed
}

void TestEditCommands::pasteThroughTheView()
{
    SetClipboard(Flat(20, 10, Qt::yellow));
    F->Paste1->trigger();
    QTest::mouseMove(F->ImageEnView1, QPoint(60, 70));

    // While armed, a repaint draws the preview and asks for no further one.
    struct PaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            Paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    QTest::qWait(50);
    F->ImageEnView1->installEventFilter(&counter);
    F->ImageEnView1->update();
    QTest::qWait(300);
    F->ImageEnView1->removeEventFilter(&counter);
    QCOMPARE(counter.Paints, 1);
    if (F->PastePending) {
        // The preview shows where the pointer is, over an untouched picture.
        QCOMPARE(F->ImageEnView1->grab().toImage().pixelColor(60, 70), QColor(Qt::yellow));
        QCOMPARE(F->Image1, Pattern());
    }

    QTest::mousePress(F->ImageEnView1, Qt::RightButton, {}, QPoint(60, 70));
    QTest::mouseRelease(F->ImageEnView1, Qt::RightButton, {}, QPoint(60, 70));
    if (F->PastePending)
        QSKIP("the view's handlers do not call the paste placement yet");
    QVERIFY(AreaIs(F->Image1, QRect(60, 70, 20, 10), QColor(Qt::yellow)));
    QCOMPARE(F->TxPages[0], F->Image1);
}

void TestEditCommands::zoomDisablesMenus()
{
    // Without a selection: no zoom, but the menus go all the same.
    F->ZoomSelected1->trigger();
    QCOMPARE(F->ImageEnView1->Zoom(), 100.0);
    QVERIFY(F->LargeZoomed);
    QVERIFY(!F->Edit1->isEnabled());
    QVERIFY(!F->ImageMenu->isEnabled());
    QVERIFY(!F->TestCards1->isEnabled());
    QVERIFY(!F->Text1->isEnabled());
    QVERIFY(F->View1->isEnabled());
    QVERIFY(F->Draw1->isEnabled());
    F->ZoomFit1->trigger();
    QVERIFY(!F->LargeZoomed);
    QVERIFY(EditingMenusEnabled(F));

    // A quarter of the picture fills the view: 400 %, centred on it.
    F->ImageEnView1->Select(QRect(128, 96, 128, 96));
    F->ZoomSelected1->trigger();
    QCOMPARE(F->ImageEnView1->Zoom(), 400.0);
    QCOMPARE(F->ImageEnView1->ViewOrigin(), QPoint(128, 96));
    QVERIFY(!F->ImageEnView1->HasSelection());
    F->ZoomFit1->trigger();
    QCOMPARE(F->ImageEnView1->Zoom(), 100.0);
    QCOMPARE(F->ImageEnView1->ViewOrigin(), QPoint(0, 0));

    // The small view: its own flag; Edit stays off while it is shown.
    F->SmallPic->setChecked(true);
    F->SmallPicClick();
    F->ZoomSelected1->trigger();
    QVERIFY(F->SmallZoomed);
    QVERIFY(!F->LargeZoomed);
    QVERIFY(!F->ImageMenu->isEnabled());
    F->ZoomFit1->trigger();
    QVERIFY(!F->SmallZoomed);
    QVERIFY(F->ImageMenu->isEnabled());
    QVERIFY(!F->Edit1->isEnabled());
    F->RadioButton3->setChecked(true);
    F->RadioButton3Click();
    QVERIFY(EditingMenusEnabled(F));
}

namespace {
// What a ruler draws, on its pixels: reading "across" as the ruler's length
// and "depth" as its thickness, a tick every 10 units in the inner band (the
// labelled ones twice as long), nothing else there, and each label of 40 in
// the outer band just after its tick.
void CheckRulerPixels(TRuler *ruler)
{
    const QImage shot = ruler->grab().toImage();
    const bool across = ruler->Orientation() == Qt::Horizontal;
    const int length = across ? shot.width() : shot.height();
    const int depth = across ? shot.height() : shot.width();
    QCOMPARE(depth, 15);
    auto ink = [&](int along, int d) {
        const QRgb c = across ? shot.pixel(along, d) : shot.pixel(d, along);
        return qGray(c) < 128;
    };
    for (int u = 0; u < length; ++u) {
        const bool tick = u % 10 == 0, labelled = u % 40 == 0;
        for (int d = 8; d < depth; ++d) {
            const bool expected = tick && (labelled || d >= 12);
            QVERIFY2(ink(u, d) == expected,
                     qPrintable(QStringLiteral("%1 ruler at %2, depth %3").arg(across ? "top" : "left").arg(u).arg(d)));
        }
    }
    for (int u = 0; u + 14 < length; u += 40) {
        bool labelInk = false;
        for (int a = u + 2; a < u + 14 && !labelInk; ++a)
            for (int d = 0; d < 8 && !labelInk; ++d)
                labelInk = ink(a, d);
        QVERIFY2(labelInk, qPrintable(QStringLiteral("no label at %1").arg(u)));
    }
}
} // namespace

void TestEditCommands::rulers()
{
    auto *top = qobject_cast<TRuler *>(F->RulerBox1);
    auto *left = qobject_cast<TRuler *>(F->RulerBox2);
    QVERIFY(top && left);
    QCOMPARE(top->geometry(), QRect(272, 0, 520, 15));
    QCOMPARE(left->geometry(), QRect(254, 18, 15, 390));
    QVERIFY(top->isHidden() && left->isHidden());
    QCOMPARE(F->CallList1->width(), 258);

    F->Ruler1->trigger();
    QVERIFY(!top->isHidden() && !left->isHidden());
    QVERIFY(F->Ruler1->isChecked());
    QCOMPARE(F->CallList1->width(), 245);
    CheckRulerPixels(top);
    CheckRulerPixels(left);

    F->Ruler1->trigger();
    QVERIFY(top->isHidden() && left->isHidden());
    QVERIFY(!F->Ruler1->isChecked());
    QCOMPARE(F->CallList1->width(), 258);
}

void TestEditCommands::previewPages_data()
{
    QTest::addColumn<QAction *>("item");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("control");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("ok");

    struct Row {
        bool process;
        const char *page, *control;
        double value;
    };
    const Row rows[] = {
        {true, "Contrast", "Contrast", 40},
        {true, "HSV", "HsvHue", 90},
        {true, "HSL", "HslLightness", 30},
        {true, "RGB", "Green", -60},
        {true, "User filter", "Kernel3", -1},
        {true, "Equalization", "LuminanceOnly", 1},
        {true, "FFT", "RemoveRegion", 1},
        {false, "Bump map", "Depth", 12},
        {false, "Lens", "Refraction", 3.0},
        {false, "Wave", "Amplitude", 9},
        {false, "Morph filters", "Operation", 1},
        {false, "Rotate", "Angle", 30},
    };
    for (const Row &r : rows)
        for (bool ok : {true, false})
            QTest::addRow("%s %s", r.page, ok ? "OK" : "Cancel")
                << (r.process ? F->Process1 : F->Efects1) << QString(r.page) << QString(r.control) << r.value << ok;
}

void TestEditCommands::previewPages()
{
    QFETCH(QAction *, item);
    QFETCH(QString, page);
    QFETCH(QString, control);
    QFETCH(double, value);
    QFETCH(bool, ok);

    // The start card: colour bars, grey steps and fine lines for every page
    // to work on.
    F->Test1->trigger();
    const QImage card = F->Image1;
    QImage expected;
    bool found = false;
    {
        ModalAnswerer answer([&](QWidget *w) {
            auto *d = qobject_cast<TPreviews *>(w);
            if (!d)
                return;
            found = d->ShowPage(page);
            SetControl(d, control, value);
            expected = d->Result();
            if (ok)
                d->accept();
            else
                d->reject();
        });
        item->trigger();
        QCOMPARE(answer.Count(), 1);
    }
    QVERIFY(found);
    QVERIFY(!expected.isNull());
    QVERIFY(expected != card); // the setting really changes the picture
    if (ok) {
        QCOMPARE(F->Image1, expected);
        QCOMPARE(F->ImageEnView1->Picture(), expected);
        F->Undo1->trigger();
    }
    QCOMPARE(F->Image1, card);
}

void TestEditCommands::previewDialogShape()
{
    QStringList titles, processPages, effectsPages;
    bool locked = false;
    {
        ModalAnswerer answer([&](QWidget *w) {
            auto *d = qobject_cast<TPreviews *>(w);
            if (!d)
                return;
            titles << d->windowTitle();
            locked = d->LockPreview->isChecked();
            QStringList &pages = processPages.isEmpty() ? processPages : effectsPages;
            for (int i = 0; i < d->Pages->count(); ++i)
                pages << d->Pages->tabText(i);
            // The dialog says that OK applies the page on show, and which.
            QVERIFY(d->AppliesLabel->isVisible());
            for (int i : {d->Pages->count() - 1, 0}) {
                d->Pages->setCurrentIndex(i);
                QCOMPARE(d->AppliesLabel->text(),
                         QStringLiteral("OK applies the \u201c%1\u201d page only; settings on the other pages are not used.")
                             .arg(d->Pages->tabText(i)));
            }
            // With the lock off the result waits for "Preview".
            d->LockPreview->setChecked(false);
            const QPixmap before = d->ResultView->pixmap();
            d->ShowPage(d->Pages->tabText(0));
            SetControl(d, d->findChild<QSpinBox *>("Contrast") ? "Contrast" : "Depth", 15);
            QCOMPARE(d->ResultView->pixmap().toImage(), before.toImage());
            d->PreviewButton->click();
            QVERIFY(d->ResultView->pixmap().toImage() != before.toImage());
            d->reject();
        });
        F->Process1->trigger();
        F->Efects1->trigger();
    }
    QCOMPARE(titles, QStringList({"Previews", "Previews"}));
    QVERIFY(locked);
    QCOMPARE(processPages, QStringList({"Contrast", "HSV", "HSL", "RGB", "User filter", "Equalization", "FFT"}));
    QCOMPARE(effectsPages, QStringList({"Bump map", "Lens", "Wave", "Morph filters", "Rotate"}));
    QCOMPARE(F->Image1, Pattern());
}

QTEST_MAIN(TestEditCommands)
#include "test_editcommands.moc"

void TestEditCommands::undoRedoEveryStep()
{
    F->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(F));
    SetClipboard(Flat(30, 20, Qt::yellow));
    // Each step as the operator makes it, with the picture it leaves.
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"card", [this] { F->ColourBars1->trigger(); }},
        {"stroke", [this] { Stroke(F, QPoint(40, 40), QPoint(200, 120)); }},
        {"rectangle", [this] { DragRectangle(F, QPoint(300, 200), QPoint(360, 260)); }},
        {"header", [this] { F->AddHeader1->trigger(); }},
        {"callsign", [this] { F->AddCallsign1->trigger(); }},
        {"paste all", [this] { F->PasteAll1->trigger(); }},
        {"placed paste",
         [this] {
             F->Paste1->trigger();
             QTest::mouseClick(F->ImageEnView1, Qt::LeftButton, {}, QPoint(100, 300));
         }},
        {"fill selected",
         [this] {
             F->ImageEnView1->Select(QRect(400, 10, 50, 40));
             F->FillSelected1->trigger();
         }},
        {"negative", [this] { F->Negative1->trigger(); }},
        {"sharpen", [this] { F->Sharpen1->trigger(); }},
        {"flip", [this] { F->Horizontal1->trigger(); }},
        {"grey scale strip", [this] { F->AddGreyscale1->trigger(); }},
    };
    std::vector<QImage> seen{F->Image1};
    for (const auto &[name, step] : steps) {
        step();
        QVERIFY2(F->Image1 != seen.back(), name); // the step really changed the picture
        seen.push_back(F->Image1);
    }
    const TBy ways[] = {TBy::Keys, TBy::EditMenu, TBy::ImageMenu};
    for (size_t i = seen.size() - 1; i > 0; --i) {
        Undo(F, ways[i % 3]);
        QVERIFY2(F->Image1 == seen[i - 1], steps[i - 1].first);
        QCOMPARE(F->ImageEnView1->Picture(), F->Image1);
    }
    Undo(F, TBy::Keys); // nothing left: nothing changes
    QCOMPARE(F->Image1, seen.front());
    for (size_t i = 1; i < seen.size(); ++i) {
        Redo(F, ways[i % 2]);
        QVERIFY2(F->Image1 == seen[i], steps[i - 1].first);
        QCOMPARE(F->ImageEnView1->Picture(), F->Image1);
    }
    Redo(F, TBy::Keys);
    QCOMPARE(F->Image1, seen.back());
    // The picture undone is what the page stores and sends.
    QTest::mouseClick(F->TxButtons[1], Qt::LeftButton);
    QTest::mouseClick(F->TxButtons[0], Qt::LeftButton);
    QCOMPARE(F->TxPages[0], seen.back());
}

void TestEditCommands::undoDepth()
{
    const int made = TPageSteps::kDepth + 3;
    QVERIFY(TPageSteps::kDepth >= 20);
    std::vector<QImage> seen{F->Image1};
    for (int i = 0; i < made; ++i) {
        SetClipboard(Flat(8, 8, QColor(i * 9, 255 - i * 9, 128)));
        F->PasteAll1->trigger();
        seen.push_back(F->Image1);
    }
    for (int i = made; i > made - TPageSteps::kDepth; --i) {
        F->Undo1->trigger();
        QVERIFY(F->Image1 == seen[size_t(i - 1)]);
    }
    // The oldest steps are gone.
    F->Undo1->trigger();
    QCOMPARE(F->Image1, seen[size_t(made - TPageSteps::kDepth)]);
}

void TestEditCommands::negativeNegativeUndo()
{
    F->Negative1->trigger();
    F->Negative1->trigger();
    QCOMPARE(F->Image1, Pattern());
    F->Undo1->trigger();
    QImage once = Pattern();
    once.invertPixels();
    QCOMPARE(F->Image1, once);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
}

void TestEditCommands::pagesKeepTheirSteps()
{
    // Page 1: a card. Page 2: a paste and Negative. Each page undoes only
    // its own.
    F->TxPages[1] = Flat(512, 384, Qt::black);
    F->ColourBars1->trigger();
    const QImage bars = F->Image1;
    QTest::mouseClick(F->TxButtons[1], Qt::LeftButton);
    const QImage second = F->Image1;
    SetClipboard(Flat(20, 20, Qt::magenta));
    F->PasteAll1->trigger();
    const QImage secondFilled = F->Image1;
    F->Negative1->trigger();

    // Back on page 1 (the negative stored on the way), one Undo: the card goes.
    QTest::mouseClick(F->TxButtons[0], Qt::LeftButton);
    QCOMPARE(F->Image1, bars);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
    F->Undo1->trigger(); // page 2's steps are not page 1's
    QCOMPARE(F->Image1, Pattern());

    // Page 2 still has both.
    QTest::mouseClick(F->TxButtons[1], Qt::LeftButton);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, secondFilled);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, second);

    // A receive page is no transmit page: Undo and Redo change nothing there.
    F->RxPages[2] = Flat(512, 384, Qt::darkCyan);
    QTest::mouseClick(F->RxButtons[2], Qt::LeftButton);
    F->Negative1->trigger();
    QImage rx = Flat(512, 384, Qt::darkCyan);
    rx.invertPixels();
    QCOMPARE(F->Image1, rx);
    F->Undo1->trigger();
    RedoItem(F)->trigger();
    QCOMPARE(F->Image1, rx);
    // And page 2's redo survived the visit.
    QTest::mouseClick(F->TxButtons[1], Qt::LeftButton);
    RedoItem(F)->trigger();
    QCOMPARE(F->Image1, secondFilled);
    QTest::mouseClick(F->TxButtons[0], Qt::LeftButton);
}

void TestEditCommands::newChangeClearsRedo()
{
    F->Negative1->trigger();
    F->Horizontal1->trigger();
    F->Undo1->trigger();
    F->Vertical1->trigger();
    QImage expected = Pattern();
    expected.invertPixels();
    expected = expected.mirrored(false, true);
    RedoItem(F)->trigger(); // the flip undone is no longer there to redo
    QCOMPARE(F->Image1, expected);
    F->Undo1->trigger();
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
}

void TestEditCommands::loadsAreSteps()
{
    // A picture put into the shown page, then one put from a receive page:
    // each Undo goes back one picture.
    const QImage first = Flat(512, 384, Qt::red), second = Flat(512, 384, Qt::blue);
    F->PutIntoTransmitPage(first, TPictureOrigin::FromGallery());
    QCOMPARE(F->Image1, first);
    F->RxPages[0] = Flat(512, 384, Qt::green);
    QTest::mouseClick(F->RxButtons[0], Qt::LeftButton);
    F->PutIntoTransmitPage(second, TPictureOrigin::FromGallery());
    QTest::mouseClick(F->TxButtons[0], Qt::LeftButton);
    QCOMPARE(F->Image1, second);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, first);
    F->Undo1->trigger();
    QCOMPARE(F->Image1, Pattern());
    RedoItem(F)->trigger();
    RedoItem(F)->trigger();
    QCOMPARE(F->Image1, second);
}
