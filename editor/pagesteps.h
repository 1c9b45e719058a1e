#pragma once
// The changes of each transmit page, step by step, for Undo and Redo. It
// knows no widget: the window opens a step before a change of its working
// picture and closes it after; the step keeps only the rectangle that
// changed, as it was before and after.
//
// Memory bound: a step keeps its rectangle twice, at most a whole 512 by 384
// page of 3 bytes a pixel (576 KB) each time, so the four pages hold at most
// 4 x kDepth x 1.15 MB (about 110 MB) when every step repaints the whole
// page; a stroke, a line or a line of text keeps a few kilobytes.
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <memory>

class QUndoStack;

// The smallest rectangle outside which the two pictures agree; empty when
// they are equal. Pictures of different size or format differ everywhere:
// the whole of the larger one.
QRect ChangedArea(const QImage &before, const QImage &after);

class TPageSteps {
public:
    static constexpr int kPages = 4;
    // Steps kept per page; the oldest goes when a newer one comes.
    static constexpr int kDepth = 24;

    // The steps act on *picture, the working picture, which must outlive
    // this object.
    explicit TPageSteps(QImage *picture);
    ~TPageSteps();
    TPageSteps(const TPageSteps &) = delete;
    TPageSteps &operator=(const TPageSteps &) = delete;

    // Opens a step of transmit page `page` (0 to 3) before a change of the
    // picture; any other number (a receive page) records nothing. A step
    // still open is closed first.
    void Begin(int page, const QString &name);
    // The same for a change whose picture before is not the picture at hand
    // (a picture put into the page while another page is shown).
    void Begin(int page, const QString &name, const QImage &before);
    // Closes the open step. A changed picture makes the page's newest step
    // and drops what could be redone; an unchanged one makes no step.
    // Returns whether a step was made.
    bool End();
    bool IsOpen() const { return OpenPage >= 0; }

    bool CanUndo(int page) const;
    bool CanRedo(int page) const;
    // Puts the picture back as it was before the page's last step (Redo:
    // after the next one) and returns whether it did. Steps that no longer
    // describe the picture (it was changed some other way meanwhile) are
    // dropped instead of painting stale pieces over it. An open step is
    // closed first.
    bool Undo(int page);
    bool Redo(int page);
    // Steps of the page, undone ones included.
    int Count(int page) const;
    void Clear(int page);

private:
    QUndoStack *Stack(int page) const;

    QImage *Picture;
    std::array<std::unique_ptr<QUndoStack>, kPages> Stacks;
    int OpenPage = -1;
    QString OpenName;
    QImage Before;
};
