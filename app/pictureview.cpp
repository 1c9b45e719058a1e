/*
 * Shows a picture at a zoom and an origin, with a selection drawn as a marching dashed border.
 * Origin is the picture pixel at the view's top-left and the scale is ZoomPercent/100;
 * ViewToPicture and PictureToView convert between the two. The left button creates, moves or
 * resizes the selection when MouseSelects is set, and the middle button pans. Every selection
 * change goes through Select, which clips it, starts or stops the dash timer and emits
 * SelectionChanged.
 */
#include "app/pictureview.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kGripSize = 6;
}

TPictureView::TPictureView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    RestoreSelectingCursor();
    // Each 150 ms tick shifts the dash offset by one of eight steps, matching the 4-on 4-off
    // pattern; the timer runs only while a selection exists.
    Marching.setInterval(150);
    connect(&Marching, &QTimer::timeout, this, [this] {
        DashOffset = (DashOffset + 1) % 8;
        update();
    });
}

void TPictureView::Assign(const QImage &picture)
{
    Display = picture.convertToFormat(QImage::Format_RGB888);
    // A smaller new picture shrinks the selection to fit, without emitting SelectionChanged.
    Selection = Clip(Selection);
    update();
}

void TPictureView::SetZoom(double percent)
{
    ZoomPercent = std::clamp(percent, 1.0, 10000.0);
    SetViewOrigin(Origin);
    update();
}

QPoint TPictureView::MaxOrigin() const
{
    const double scale = ZoomPercent / 100.0;
    // Example: picture 512 wide, view 256 wide, zoom 200%: 128 picture pixels are visible, so the
    // largest x is 384; a view showing the whole width gives 0.
    return QPoint(std::max(0, int(std::ceil(Display.width() - width() / scale))),
                  std::max(0, int(std::ceil(Display.height() - height() / scale))));
}

void TPictureView::SetViewOrigin(QPoint origin)
{
    const QPoint max = MaxOrigin();
    Origin = QPoint(std::clamp(origin.x(), 0, max.x()), std::clamp(origin.y(), 0, max.y()));
    update();
}

bool TPictureView::Scrollable() const
{
    const QPoint max = MaxOrigin();
    return max.x() > 0 || max.y() > 0;
}

void TPictureView::RestoreSelectingCursor()
{
    setCursor(Qt::CrossCursor);
}

QRect TPictureView::Clip(const QRect &r) const
{
    return r.normalized().intersected(Display.rect());
}

void TPictureView::Select(const QRect &rect)
{
    Selection = Clip(rect);
    if (Selection.isEmpty())
        Marching.stop();
    else
        Marching.start();
    update();
    emit SelectionChanged();
}

void TPictureView::Deselect()
{
    Select(QRect());
}

bool TPictureView::ZoomToSelection()
{
    const QRect sel = Selection;
    // Needs a selection of at least 2 by 2 inside the picture; on false nothing changes.
    if (sel.isEmpty() || sel.left() < 0 || sel.top() < 0 || sel.width() < 2 || sel.height() < 2)
        return false;
    Deselect();
    // The smaller ratio makes the whole selection fit. Example: view 512 by 384, selection 128 by
    // 64: 600% by height, 400% by width, so 400%; the origin then centres the selection, clamped
    // by SetViewOrigin.
    const double z = std::min(100.0 * height() / sel.height(), 100.0 * width() / sel.width());
    ZoomPercent = z;
    const double scale = z / 100.0;
    const QPointF centre = QRectF(sel).center();
    SetViewOrigin(QPoint(int(std::lround(centre.x() - width() / scale / 2)),
                         int(std::lround(centre.y() - height() / scale / 2))));
    return true;
}

QPoint TPictureView::ViewToPicture(QPoint v) const
{
    const double scale = ZoomPercent / 100.0;
    // Floor maps each view pixel to the picture pixel it covers: at 200%, view x 5 gives 2 plus
    // the origin.
    return QPoint(int(std::floor(v.x() / scale)) + Origin.x(),
                  int(std::floor(v.y() / scale)) + Origin.y());
}

QPoint TPictureView::PictureToView(QPoint p) const
{
    const double scale = ZoomPercent / 100.0;
    return QPoint(int(std::lround((p.x() - Origin.x()) * scale)),
                  int(std::lround((p.y() - Origin.y()) * scale)));
}

QRect TPictureView::ViewRectOf(const QRect &r) const
{
    // Mapping bottomRight plus one takes the far edge of the last pixel, so at 400% a single
    // picture pixel becomes a rectangle 4 view pixels wide.
    return QRect(PictureToView(r.topLeft()), PictureToView(r.bottomRight() + QPoint(1, 1)) - QPoint(1, 1));
}

QImage TPictureView::Rendered() const
{
    if (Display.isNull())
        return Display;
    // Unzoomed and unscrolled gives a plain copy; otherwise it gives the view's content at picture
    // size, with the area past the picture black.
    if (std::abs(ZoomPercent - 100.0) < 1e-9 && Origin.isNull())
        return Display.copy();
    QImage out(Display.size(), QImage::Format_RGB888);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = ZoomPercent / 100.0;
    p.scale(scale, scale);
    p.translate(-Origin);
    p.drawImage(0, 0, Display);
    return out;
}

void TPictureView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!Display.isNull()) {
        p.save();
        const double scale = ZoomPercent / 100.0;
        // Linear filtering for zoomed display, as the view promises.
        p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale - 1.0) > 1e-9);
        p.scale(scale, scale);
        p.translate(-Origin);
        p.drawImage(0, 0, Display);
        p.restore();
    }
    if (!Selection.isEmpty()) {
        const QRect r = ViewRectOf(Selection);
        QPen black(Qt::black, 1, Qt::CustomDashLine);
        black.setDashPattern({4, 4});
        black.setDashOffset(DashOffset);
        // A solid white line under the black dashes gives an alternating border that shows on any
        // picture.
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(r);
        p.setPen(black);
        p.drawRect(r);
        p.setPen(Qt::black);
        for (const QPoint c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
            p.fillRect(QRect(c - QPoint(kGripSize / 2, kGripSize / 2), QSize(kGripSize, kGripSize)), Qt::white);
    }
    // The owner can draw over picture and selection with the same painter, in view coordinates.
    if (PaintHook)
        PaintHook(p);
}

int TPictureView::GripAt(QPoint v) const
{
    if (Selection.isEmpty())
        return -1;
    const QRect r = ViewRectOf(Selection);
    const QPoint corners[4] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
    for (int i = 0; i < 4; ++i)
        if ((v - corners[i]).manhattanLength() <= kGripSize)
            return i;
    return -1;
}

void TPictureView::mousePressEvent(QMouseEvent *e)
{
    const QPoint v = e->position().toPoint();
    // The middle button pans a view that can scroll, and does nothing else.
    if (e->button() == Qt::MiddleButton && Scrollable()) {
        Panning = true;
        PanStart = v;
        PanStartOrigin = Origin;
        return;
    }
    if (MouseSelects && e->button() == Qt::LeftButton) {
        DragStart = ViewToPicture(v);
        DragStartRect = Selection;
        DragGrip = GripAt(v);
        // A grip wins over moving, so a press on a corner resizes; a press outside the selection
        // starts a new one and drops the old.
        if (DragGrip >= 0)
            DragMode = Drag::Resize;
        else if (Selection.contains(DragStart))
            DragMode = Drag::Move;
        else {
            DragMode = Drag::Create;
            if (!Selection.isEmpty())
                Deselect();
        }
    }
    emit MouseDown(e->button(), e->modifiers(), v.x(), v.y());
}

void TPictureView::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint v = e->position().toPoint();
    if (Panning) {
        // The picture follows the pointer.
        const double scale = ZoomPercent / 100.0;
        // Dividing by the scale keeps the picture under the pointer: at 200%, a 10-pixel drag
        // moves the origin by 5.
        const QPointF moved = QPointF(v - PanStart) / scale;
        SetViewOrigin(PanStartOrigin - moved.toPoint());
        return;
    }
    if (DragMode != Drag::None && (e->buttons() & Qt::LeftButton)) {
        const QPoint p = ViewToPicture(v);
        switch (DragMode) {
        case Drag::Create:
            Select(QRect(DragStart, p));
            break;
        case Drag::Move: {
            QRect r = DragStartRect.translated(p - DragStart);
            // Keep the size while moving; the borders stop it.
            r.moveLeft(std::clamp(r.left(), 0, std::max(0, Display.width() - r.width())));
            r.moveTop(std::clamp(r.top(), 0, std::max(0, Display.height() - r.height())));
            Select(r);
            break;
        }
        case Drag::Resize: {
            QRect r = DragStartRect;
            // Only the dragged corner changes; dragging past the opposite corner is normalized by
            // Select.
            if (DragGrip == 0) r.setTopLeft(p);
            if (DragGrip == 1) r.setTopRight(p);
            if (DragGrip == 2) r.setBottomLeft(p);
            if (DragGrip == 3) r.setBottomRight(p);
            Select(r);
            break;
        }
        case Drag::None:
            break;
        }
    }
    emit MouseMove(e->modifiers(), v.x(), v.y());
}

void TPictureView::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint v = e->position().toPoint();
    if (Panning) {
        // Panning ends only on the middle button's release; other releases during a pan emit no
        // MouseUp.
        if (e->button() == Qt::MiddleButton)
            Panning = false;
        return;
    }
    if (DragMode == Drag::Create && Selection.width() < 2 && Selection.height() < 2)
        Deselect(); // a click without a drag leaves no selection
    DragMode = Drag::None;
    emit MouseUp(e->button(), e->modifiers(), v.x(), v.y());
}

void TPictureView::wheelEvent(QWheelEvent *e)
{
    // Ignored so the wheel event goes on to the parent.
    if (!Scrollable()) {
        e->ignore();
        return;
    }
    QPoint notches = e->angleDelta();
    if (e->modifiers() & Qt::ShiftModifier)
        notches = QPoint(notches.y(), notches.x());
    // One notch moves the view by 40 of its own pixels, and by at least one
    // picture pixel however far it is zoomed.
    const double step = 40.0 / (ZoomPercent / 100.0) / 120.0;
    auto along = [step](int angle) {
        const long moved = std::lround(angle * step);
        return int(moved != 0 || angle == 0 ? moved : (angle > 0 ? 1 : -1));
    };
    SetViewOrigin(Origin - QPoint(along(notches.x()), along(notches.y())));
    e->accept();
}
