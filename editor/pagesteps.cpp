/*
 * Records the changes of each transmit page as undo steps that hold only the changed rectangle.
 * Begin copies the working picture, and End compares the picture with that copy through
 * ChangedArea and pushes a TPictureStep onto the page's QUndoStack. Undo and Redo first check with
 * Describes that the picture still matches the step, then let the stack paint the saved piece
 * back. One step is open at a time across all pages, tracked by OpenPage.
 */
#include "editor/pagesteps.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cstring>

QRect ChangedArea(const QImage &before, const QImage &after)
{
    if (before.size() != after.size() || before.format() != after.format())
        return QRect(0, 0, std::max(before.width(), after.width()), std::max(before.height(), after.height()));
    if (before.isNull())
        return {};
    // Bytes per pixel, at least 1; a 32-bit picture gives 4, so a byte offset divided by bpp is a
    // column.
    const int bpp = std::max(1, before.depth() / 8);
    const qsizetype rowBytes = qsizetype(before.width()) * bpp;
    int top = -1, bottom = -1, left = before.width(), right = -1;
    for (int y = 0; y < before.height(); ++y) {
        const uchar *a = before.constScanLine(y), *b = after.constScanLine(y);
        if (std::memcmp(a, b, size_t(rowBytes)) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        // Only the columns outside the span found so far need a look.
        qsizetype first = 0;
        // Scans from the front only up to the bytes of the current left column. With bpp 3 and the
        // first difference at byte 7, first stops at 7 and left becomes column 2, so the next
        // differing row scans only bytes 0 to 5.
        while (first < qsizetype(left) * bpp && a[first] == b[first])
            ++first;
        left = std::min(left, int(first / bpp));
        qsizetype last = rowBytes - 1;
        // The mirror scan runs from the row's end down to the byte after the current right column,
        // so right can only grow.
        while (last >= qsizetype(right + 1) * bpp && a[last] == b[last])
            --last;
        right = std::max(right, int(last / bpp));
    }
    if (top < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

namespace {

// One change of the picture: the changed rectangle before and after, or the
// whole picture twice when the change altered its size or format.
class TPictureStep : public QUndoCommand {
public:
    TPictureStep(QImage *picture, const QString &name, const QImage &before, const QImage &after)
        : QUndoCommand(name), Picture(picture), SizeSeen(after.size())
    {
        Whole = before.size() != after.size() || before.format() != after.format();
        if (Whole) {
            Before = before;
            After = after;
        } else {
            Area = ChangedArea(before, after);
            Before = before.copy(Area);
            After = after.copy(Area);
        }
    }

    void undo() override { Put(Before); }
    void redo() override
    {
        // The change itself was made before the step was pushed.
        if (Pushed)
            Put(After);
        // QUndoStack::push calls redo at once; that first call only sets Pushed, since the picture
        // already holds After.
        Pushed = true;
    }

    // Whether the picture is as this step left it (undoing) or found it
    // (redoing).
    bool Describes(bool undoing) const
    {
        const QImage &expected = undoing ? After : Before;
        if (Whole)
            return *Picture == expected;
        // A partial step is checked only against a picture of the size and format it was cut from,
        // and then only within its area.
        return Picture->size() == SizeSeen && Picture->format() == expected.format() &&
               Picture->copy(Area) == expected;
    }

private:
    void Put(const QImage &part)
    {
        if (Whole) {
            *Picture = part.copy();
            return;
        }
        // Writes the piece back row by row; the size and format match checked by Describes keeps
        // each row's bytes inside the picture.
        const int bpp = Picture->depth() / 8;
        for (int y = 0; y < Area.height(); ++y)
            std::memcpy(Picture->scanLine(Area.top() + y) + qsizetype(Area.left()) * bpp, part.constScanLine(y),
                        size_t(Area.width()) * size_t(bpp));
    }

    QImage *Picture;
    QSize SizeSeen;
    bool Whole = false;
    bool Pushed = false;
    QRect Area;
    QImage Before, After;
};

const TPictureStep *StepAt(const QUndoStack &stack, int index)
{
    // The cast holds because End is the only place that pushes onto these private stacks, and it
    // pushes TPictureStep objects.
    return static_cast<const TPictureStep *>(stack.command(index));
}

} // namespace

TPageSteps::TPageSteps(QImage *picture) : Picture(picture)
{
    for (auto &stack : Stacks) {
        stack = std::make_unique<QUndoStack>();
        // QUndoStack accepts an undo limit only while it is empty, hence it is set here.
        stack->setUndoLimit(kDepth);
    }
}

TPageSteps::~TPageSteps() = default;

QUndoStack *TPageSteps::Stack(int page) const
{
    // Any number outside 0 to kPages - 1, such as the -1 of a receive page, yields null, so
    // nothing is recorded.
    return page >= 0 && page < kPages ? Stacks[size_t(page)].get() : nullptr;
}

void TPageSteps::Begin(int page, const QString &name)
{
    Begin(page, name, *Picture);
}

void TPageSteps::Begin(int page, const QString &name, const QImage &before)
{
    End();
    if (!Stack(page))
        return;
    OpenPage = page;
    OpenName = name;
    Before = before.copy();
}

bool TPageSteps::End()
{
    if (OpenPage < 0)
        return false;
    QUndoStack *stack = Stack(OpenPage);
    OpenPage = -1;
    const QImage before = std::move(Before);
    Before = QImage();
    if (ChangedArea(before, *Picture).isEmpty())
        return false;
    stack->push(new TPictureStep(Picture, OpenName, before, *Picture));
    return true;
}

bool TPageSteps::CanUndo(int page) const
{
    const QUndoStack *stack = Stack(page);
    return stack && stack->canUndo();
}

bool TPageSteps::CanRedo(int page) const
{
    const QUndoStack *stack = Stack(page);
    return stack && stack->canRedo();
}

bool TPageSteps::Undo(int page)
{
    End();
    QUndoStack *stack = Stack(page);
    if (!stack || !stack->canUndo())
        return false;
    // The step to undo sits just below the index and must find the picture as it left it;
    // otherwise the whole page's steps are dropped.
    if (!StepAt(*stack, stack->index() - 1)->Describes(true)) {
        stack->clear();
        return false;
    }
    stack->undo();
    return true;
}

bool TPageSteps::Redo(int page)
{
    End();
    QUndoStack *stack = Stack(page);
    if (!stack || !stack->canRedo())
        return false;
    // The step to redo sits at the index itself and must find the picture as it was before that
    // step.
    if (!StepAt(*stack, stack->index())->Describes(false)) {
        stack->clear();
        return false;
    }
    stack->redo();
    return true;
}

int TPageSteps::Count(int page) const
{
    const QUndoStack *stack = Stack(page);
    return stack ? stack->count() : 0;
}

void TPageSteps::Clear(int page)
{
    if (QUndoStack *stack = Stack(page))
        stack->clear();
}
