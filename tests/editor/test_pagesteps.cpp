// The steps of the transmit pages: changed rectangles, undo and redo pixel
// for pixel, the depth, pages kept apart, and steps that no longer fit the
// picture.
#include "editor/pagesteps.h"

#include <QPainter>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

QImage Pattern(int w = 64, int h = 48)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    return img;
}

void FillArea(QImage &img, QRect r, QColor c)
{
    QPainter(&img).fillRect(r, c);
}

// One change made as the window makes it: step opened, picture changed,
// step closed.
bool Change(TPageSteps &steps, int page, QImage &picture, const std::function<void(QImage &)> &change)
{
    steps.Begin(page, QStringLiteral("change"));
    change(picture);
    return steps.End();
}

} // namespace

class TestPageSteps : public QObject {
    Q_OBJECT
private slots:
    void changedArea_data();
    void changedArea();
    void undoAndRedoEveryStep();
    void depth();
    void pagesKeptApart();
    void newChangeDropsRedo();
    void unchangedPictureMakesNoStep();
    void staleStepsAreDropped();
    void sizeChange();
    void givenPictureBefore();
    void openStepClosedByUndo();
};

void TestPageSteps::changedArea_data()
{
    QTest::addColumn<QImage>("after");
    QTest::addColumn<QRect>("expected");
    const QImage base = Pattern();
    auto with = [&](std::initializer_list<QPoint> points) {
        QImage img = base;
        for (QPoint p : points)
            img.setPixelColor(p, Qt::white);
        return img;
    };
    QTest::newRow("equal") << base << QRect();
    QTest::newRow("one pixel") << with({{5, 7}}) << QRect(5, 7, 1, 1);
    QTest::newRow("corners") << with({{0, 0}, {63, 47}}) << QRect(0, 0, 64, 48);
    // The later row reaches further left and right than the first.
    QTest::newRow("spread rows") << with({{30, 2}, {3, 9}, {60, 20}}) << QRect(QPoint(3, 2), QPoint(60, 20));
    QTest::newRow("last column") << with({{63, 10}}) << QRect(63, 10, 1, 1);
    QTest::newRow("other size") << Pattern(10, 70) << QRect(0, 0, 64, 70);
    QTest::newRow("other format") << base.convertToFormat(QImage::Format_RGB32) << QRect(0, 0, 64, 48);
}

void TestPageSteps::changedArea()
{
    QFETCH(QImage, after);
    QFETCH(QRect, expected);
    QCOMPARE(ChangedArea(Pattern(), after), expected);
}

void TestPageSteps::undoAndRedoEveryStep()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    const std::vector<std::function<void(QImage &)>> changes = {
        [](QImage &p) { FillArea(p, QRect(2, 3, 5, 4), Qt::red); },
        [](QImage &p) { p.invertPixels(); },
        [](QImage &p) { FillArea(p, QRect(60, 40, 10, 10), Qt::green); }, // clipped at the corner
        [](QImage &p) { p = p.mirrored(true, false); },
        [](QImage &p) { p.setPixelColor(31, 17, Qt::blue); },
    };
    std::vector<QImage> seen{picture};
    for (const auto &change : changes) {
        QVERIFY(Change(steps, 2, picture, change));
        seen.push_back(picture);
    }
    for (size_t i = seen.size() - 1; i > 0; --i) {
        QVERIFY(steps.Undo(2));
        QCOMPARE(picture, seen[i - 1]);
    }
    QVERIFY(!steps.CanUndo(2));
    QVERIFY(!steps.Undo(2));
    QCOMPARE(picture, seen.front());
    for (size_t i = 1; i < seen.size(); ++i) {
        QVERIFY(steps.Redo(2));
        QCOMPARE(picture, seen[i]);
    }
    QVERIFY(!steps.CanRedo(2));
    QVERIFY(!steps.Redo(2));
}

void TestPageSteps::depth()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    const int made = TPageSteps::kDepth + 5;
    std::vector<QImage> seen{picture};
    for (int i = 0; i < made; ++i) {
        Change(steps, 0, picture, [i](QImage &p) { p.setPixelColor(i, i, QColor(i, 255 - i, 9)); });
        seen.push_back(picture);
    }
    QVERIFY(TPageSteps::kDepth >= 20);
    int undone = 0;
    while (steps.Undo(0))
        ++undone;
    QCOMPARE(undone, TPageSteps::kDepth);
    QCOMPARE(picture, seen[size_t(made - TPageSteps::kDepth)]);
}

void TestPageSteps::pagesKeptApart()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    // The window shows one page at a time: the picture is that page's.
    QImage pages[2] = {Pattern(), Pattern()};
    picture = pages[0];
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 4, 4), Qt::red); });
    pages[0] = picture;
    picture = pages[1];
    Change(steps, 1, picture, [](QImage &p) { FillArea(p, QRect(10, 10, 4, 4), Qt::blue); });
    Change(steps, 1, picture, [](QImage &p) { FillArea(p, QRect(20, 10, 4, 4), Qt::blue); });
    pages[1] = picture;
    QCOMPARE(steps.Count(0), 1);
    QCOMPARE(steps.Count(1), 2);
    QVERIFY(!steps.CanUndo(3));

    // Undoing page 1 leaves page 0's step where it was.
    QVERIFY(steps.Undo(1));
    QVERIFY(steps.Undo(1));
    QCOMPARE(picture, Pattern());
    QVERIFY(!steps.Undo(1));
    picture = pages[0];
    QVERIFY(steps.Undo(0));
    QCOMPARE(picture, Pattern());

    // Receive pages and numbers beyond the four record nothing: the change
    // stays, and no page gains a step.
    for (int page : {-1, 4, 100}) {
        QImage inverted = picture;
        inverted.invertPixels();
        QVERIFY(!Change(steps, page, picture, [](QImage &p) { p.invertPixels(); }));
        QVERIFY(!steps.CanUndo(page));
        QVERIFY(!steps.Undo(page));
        QCOMPARE(picture, inverted);
    }
    QCOMPARE(steps.Count(0), 1);
    QCOMPARE(steps.Count(1), 2);
    QCOMPARE(steps.Count(2) + steps.Count(3), 0);
}

void TestPageSteps::newChangeDropsRedo()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 8, 8), Qt::red); });
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(8, 0, 8, 8), Qt::green); });
    QVERIFY(steps.Undo(0));
    QVERIFY(steps.CanRedo(0));
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(30, 30, 3, 3), Qt::blue); });
    QVERIFY(!steps.CanRedo(0));
    QVERIFY(!steps.Redo(0));
    QImage expected = Pattern();
    FillArea(expected, QRect(0, 0, 8, 8), Qt::red);
    FillArea(expected, QRect(30, 30, 3, 3), Qt::blue);
    QCOMPARE(picture, expected);
}

void TestPageSteps::unchangedPictureMakesNoStep()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    QVERIFY(Change(steps, 0, picture, [](QImage &p) { p.invertPixels(); }));
    // A change that puts back the same pixels is no step: Undo still
    // undoes the one before.
    QVERIFY(!Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(1, 1, 1, 1), p.pixelColor(1, 1)); }));
    QVERIFY(!steps.End()); // nothing open
    QCOMPARE(steps.Count(0), 1);
    QVERIFY(steps.Undo(0));
    QCOMPARE(picture, Pattern());
}

void TestPageSteps::staleStepsAreDropped()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 8, 8), Qt::red); });
    // Changed where the step is, without a step: undoing would paint an old
    // piece over a picture it never saw.
    FillArea(picture, QRect(4, 4, 20, 20), Qt::yellow);
    const QImage now = picture;
    QVERIFY(!steps.Undo(0));
    QCOMPARE(picture, now);
    QVERIFY(!steps.CanUndo(0));

    // The same for redo, and for a picture that changed its size. A change
    // away from the step's rectangle leaves the step usable.
    picture = Pattern();
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 8, 8), Qt::red); });
    QVERIFY(steps.Undo(0));
    picture.setPixelColor(30, 30, Qt::cyan);
    QVERIFY(steps.Redo(0));
    QVERIFY(steps.Undo(0));
    FillArea(picture, QRect(6, 6, 4, 4), Qt::cyan);
    const QImage then = picture;
    QVERIFY(!steps.Redo(0));
    QCOMPARE(picture, then);
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 8, 8), Qt::red); });
    picture = picture.copy(0, 0, 32, 24);
    QVERIFY(!steps.Undo(0));
    QCOMPARE(picture.size(), QSize(32, 24));
}

void TestPageSteps::sizeChange()
{
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    Change(steps, 1, picture, [](QImage &p) { p = Pattern(20, 10); });
    Change(steps, 1, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 3, 3), Qt::red); });
    QImage last = picture;
    QVERIFY(steps.Undo(1));
    QVERIFY(steps.Undo(1));
    QCOMPARE(picture, Pattern());
    QVERIFY(steps.Redo(1));
    QVERIFY(steps.Redo(1));
    QCOMPARE(picture, last);
}

void TestPageSteps::givenPictureBefore()
{
    // Put into page 3 while another picture was at hand: the step starts
    // from the page's own picture.
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    QImage page(64, 48, QImage::Format_RGB888);
    page.fill(Qt::black);
    steps.Begin(3, QStringLiteral("load"), page);
    picture = Pattern(64, 48).mirrored(false, true);
    QVERIFY(steps.End());
    QVERIFY(steps.Undo(3));
    QCOMPARE(picture, page);
}

void TestPageSteps::openStepClosedByUndo()
{
    // A stroke still under way when Undo comes is a step of its own.
    QImage picture = Pattern();
    TPageSteps steps(&picture);
    Change(steps, 0, picture, [](QImage &p) { FillArea(p, QRect(0, 0, 8, 8), Qt::red); });
    const QImage afterFirst = picture;
    steps.Begin(0, QStringLiteral("stroke"));
    picture.setPixelColor(40, 40, Qt::white);
    QVERIFY(steps.IsOpen());
    QVERIFY(steps.Undo(0));
    QVERIFY(!steps.IsOpen());
    QCOMPARE(picture, afterFirst);
    QVERIFY(steps.Redo(0));
    QCOMPARE(picture.pixelColor(40, 40), QColor(Qt::white));
}

QTEST_APPLESS_MAIN(TestPageSteps)
#include "test_pagesteps.moc"
