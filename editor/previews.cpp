/*
 * Builds a modal dialog that previews one picture adjustment at a time. The constructor converts
 * the source to RGB888 once and builds one tab per adjustment. AddPage pairs each tab with a
 * function that reads that tab's widgets when called, so tab indices and PageList indices agree.
 * Every setting change goes through SettingChanged, which refreshes the result thumbnail while
 * Lock preview is on, and Result applies only the current tab's function. TSpectrumView draws the
 * FFT spectrum and turns mouse drags into spectrum rectangles, which the FFT tab writes back into
 * its four spin boxes.
 */
#include "editor/previews.h"

#include "editor/adjust.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// Size of both thumbnails and of the spectrum view. Thumbnails keep their aspect ratio inside it,
// so a 320 by 256 source shows as 240 by 192.
constexpr QSize kThumb(256, 192);

QPixmap Thumb(const QImage &img)
{
    // A null picture gives an empty pixmap, which leaves the label blank.
    if (img.isNull())
        return {};
    return QPixmap::fromImage(img.scaled(kThumb, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
} // namespace

TSpectrumView::TSpectrumView(QWidget *parent) : QLabel(parent)
{
    // The fixed size makes ToSpectrum and paintEvent scale from a 256 by 192 widget.
    setFixedSize(kThumb);
    setCursor(Qt::CrossCursor);
}

void TSpectrumView::SetSpectrum(const QImage &spectrum)
{
    Spectrum = spectrum;
    update();
}

void TSpectrumView::SetRegion(const QRect &region)
{
    Region = region;
    update();
}

QPoint TSpectrumView::ToSpectrum(QPoint v) const
{
    if (Spectrum.isNull())
        return {};
    // Integer scaling from widget pixels to spectrum pixels. With a 512 by 384 spectrum, a point
    // at (128, 96) maps to (256, 192).
    return QPoint(v.x() * Spectrum.width() / width(), v.y() * Spectrum.height() / height());
}

void TSpectrumView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (Spectrum.isNull())
        return;
    // The spectrum is stretched over the whole widget, so the region is drawn with the same
    // widget-per-spectrum-pixel factors.
    p.drawImage(rect(), Spectrum);
    const double sx = double(width()) / Spectrum.width(), sy = double(height()) / Spectrum.height();
    p.setPen(QPen(Qt::yellow, 1, Qt::DashLine));
    p.drawRect(QRectF(Region.x() * sx, Region.y() * sy, Region.width() * sx, Region.height() * sy));
}

void TSpectrumView::mousePressEvent(QMouseEvent *e)
{
    // Only the start is recorded; a region is emitted while moving, so a click without a drag
    // changes nothing.
    DragStart = ToSpectrum(e->position().toPoint());
}

void TSpectrumView::mouseMoveEvent(QMouseEvent *e)
{
    if (!(e->buttons() & Qt::LeftButton) || Spectrum.isNull())
        return;
    // normalized lets the drag run in any direction, and the intersection keeps the rectangle on
    // the spectrum even when the mouse leaves the widget.
    const QRect r = QRect(DragStart, ToSpectrum(e->position().toPoint())).normalized().intersected(Spectrum.rect());
    if (!r.isEmpty())
        emit RegionDragged(r);
}

TPreviews::TPreviews(TPreviewSet set, const QImage &source, QWidget *parent)
    : QDialog(parent), Source(source.convertToFormat(QImage::Format_RGB888))
{
    setWindowTitle(QStringLiteral("Previews"));
    setModal(true);

    auto *pictures = new QGridLayout;
    pictures->addWidget(new QLabel(QStringLiteral("Source:")), 0, 0);
    pictures->addWidget(new QLabel(QStringLiteral("Result:")), 0, 1);
    SourceView = new QLabel;
    ResultView = new QLabel;
    for (QLabel *l : {SourceView, ResultView}) {
        l->setFixedSize(kThumb);
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
    }
    SourceView->setPixmap(Thumb(Source));
    pictures->addWidget(SourceView, 1, 0);
    pictures->addWidget(ResultView, 1, 1);

    Pages = new QTabWidget;
    if (set == TPreviewSet::Process)
        BuildProcessPages();
    else
        BuildEffectsPages();
    AppliesLabel = new QLabel;
    AppliesLabel->setObjectName(QStringLiteral("AppliesLabel"));
    AppliesLabel->setWordWrap(true);
    // The note names the current tab's title and is rebuilt on every tab change.
    auto showApplied = [this] {
        AppliesLabel->setText(
            QStringLiteral("OK applies the \u201c%1\u201d page only; settings on the other pages are not used.")
                .arg(Pages->tabText(Pages->currentIndex())));
    };
    showApplied();
    // A tab change also refreshes the result, because Result follows the current tab.
    connect(Pages, &QTabWidget::currentChanged, this, [this, showApplied] {
        showApplied();
        SettingChanged();
    });

    LockPreview = new QCheckBox(QStringLiteral("Lock preview"));
    LockPreview->setChecked(true);
    PreviewButton = new QPushButton(QStringLiteral("Preview"));
    PreviewButton->setEnabled(false);
    // While the lock is off, only the Preview button refreshes; turning the lock back on refreshes
    // at once, so the thumbnail catches up with settings changed in between.
    connect(LockPreview, &QCheckBox::toggled, this, [this](bool on) {
        PreviewButton->setEnabled(!on);
        if (on)
            Refresh();
    });
    connect(PreviewButton, &QPushButton::clicked, this, &TPreviews::Refresh);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(LockPreview);
    bottom->addWidget(PreviewButton);
    bottom->addStretch();
    bottom->addWidget(buttons);

    auto *main = new QVBoxLayout(this);
    main->addLayout(pictures);
    main->addWidget(Pages);
    main->addWidget(AppliesLabel);
    main->addLayout(bottom);
    // Runs after Pages, ResultView and every page exist, so it shows the first tab's result.
    Refresh();
}

void TPreviews::AddPage(const QString &title, QWidget *page, std::function<QImage(const QImage &)> apply)
{
    Pages->addTab(page, title);
    // Tabs and PageList grow together, which is what lets Result and ShowPage use one index for
    // both.
    PageList.push_back({title, std::move(apply)});
}

QImage TPreviews::Result() const
{
    const int i = Pages->currentIndex();
    // With no current tab (-1) or an index past PageList, the result is the unchanged source.
    if (i < 0 || size_t(i) >= PageList.size())
        return Source;
    // Each call works on the full source; the thumbnail is scaled down only afterwards in Thumb.
    return PageList[size_t(i)].Apply(Source);
}

void TPreviews::Refresh()
{
    ResultView->setPixmap(Thumb(Result()));
}

bool TPreviews::ShowPage(const QString &title)
{
    for (size_t i = 0; i < PageList.size(); ++i)
        if (PageList[i].Title == title) {
            // A change of index emits currentChanged, which updates the note and refreshes through
            // the handler set in the constructor.
            Pages->setCurrentIndex(int(i));
            return true;
        }
    return false;
}

void TPreviews::SettingChanged()
{
    // LockPreview is created after the pages, so a change signalled before then does nothing.
    if (LockPreview && LockPreview->isChecked())
        Refresh();
}

namespace {
// A named setting on a page's form; every change reaches the dialog.
template <class Box, class V>
Box *Setting(QFormLayout *form, const QString &name, const QString &label, V min, V max, V value,
             const std::function<void()> &changed)
{
    auto *box = new Box;
    box->setObjectName(name);
    box->setRange(min, max);
    // The value is set before the connect, so the starting value triggers no refresh.
    box->setValue(value);
    // The lambda copies the function, because the reference passed in belongs to the caller's
    // frame.
    QObject::connect(box, &Box::valueChanged, box, [changed] { changed(); });
    form->addRow(label, box);
    return box;
}
} // namespace

void TPreviews::BuildProcessPages()
{
    const auto changed = [this] { SettingChanged(); };
    // The source size bounds the FFT region's spin boxes.
    const int w = Source.width(), h = Source.height();
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *c = Setting<QSpinBox>(form, "Contrast", "Contrast (%)", -100, 100, 0, changed);
        auto *b = Setting<QSpinBox>(form, "Brightness", "Brightness", -255, 255, 0, changed);
        // Each apply function captures widget pointers owned by its page and reads their values at
        // call time.
        AddPage("Contrast", page, [c, b](const QImage &s) { return AdjustContrast(s, c->value(), b->value()); });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *hue = Setting<QSpinBox>(form, "HsvHue", "Hue (degrees)", -180, 180, 0, changed);
        auto *sat = Setting<QSpinBox>(form, "HsvSaturation", "Saturation (%)", -100, 100, 0, changed);
        auto *val = Setting<QSpinBox>(form, "HsvValue", "Value (%)", -100, 100, 0, changed);
        AddPage("HSV", page,
                [hue, sat, val](const QImage &s) { return AdjustHsv(s, hue->value(), sat->value(), val->value()); });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *hue = Setting<QSpinBox>(form, "HslHue", "Hue (degrees)", -180, 180, 0, changed);
        auto *sat = Setting<QSpinBox>(form, "HslSaturation", "Saturation (%)", -100, 100, 0, changed);
        auto *lum = Setting<QSpinBox>(form, "HslLightness", "Lightness (%)", -100, 100, 0, changed);
        AddPage("HSL", page,
                [hue, sat, lum](const QImage &s) { return AdjustHsl(s, hue->value(), sat->value(), lum->value()); });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *r = Setting<QSpinBox>(form, "Red", "Red", -255, 255, 0, changed);
        auto *g = Setting<QSpinBox>(form, "Green", "Green", -255, 255, 0, changed);
        auto *b = Setting<QSpinBox>(form, "Blue", "Blue", -255, 255, 0, changed);
        AddPage("RGB", page, [r, g, b](const QImage &s) { return AdjustRgb(s, r->value(), g->value(), b->value()); });
    }
    {
        auto *page = new QWidget;
        auto *grid = new QGridLayout;
        std::array<QSpinBox *, 9> cells{};
        for (int i = 0; i < 9; ++i) {
            auto *cell = new QSpinBox;
            cell->setObjectName(QStringLiteral("Kernel%1").arg(i));
            cell->setRange(-99, 99);
            // Only the centre cell, index 4 (row 1, column 1), starts at 1; the rest start at 0.
            cell->setValue(i == 4 ? 1 : 0);
            connect(cell, &QSpinBox::valueChanged, this, changed);
            // i / 3 and i % 3 lay the cells out row by row, and the same order fills k at apply
            // time.
            grid->addWidget(cell, i / 3, i % 3);
            cells[size_t(i)] = cell;
        }
        auto *outer = new QVBoxLayout(page);
        outer->addWidget(new QLabel(QStringLiteral("Kernel:")));
        outer->addLayout(grid);
        auto *form = new QFormLayout;
        outer->addLayout(form);
        auto *div = Setting<QSpinBox>(form, "Divisor", "Divisor", -999, 999, 1, changed);
        auto *bias = Setting<QSpinBox>(form, "Bias", "Bias", -255, 255, 0, changed);
        AddPage("User filter", page, [cells, div, bias](const QImage &s) {
            std::array<int, 9> k{};
            for (size_t i = 0; i < 9; ++i)
                k[i] = cells[i]->value();
            return UserFilter(s, k, div->value(), bias->value());
        });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *lum = new QCheckBox(QStringLiteral("Luminance only"));
        lum->setObjectName("LuminanceOnly");
        connect(lum, &QCheckBox::toggled, this, changed);
        form->addRow(lum);
        AddPage("Equalization", page, [lum](const QImage &s) { return Equalize(s, lum->isChecked()); });
    }
    {
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        SpectrumView = new TSpectrumView;
        SpectrumView->SetSpectrum(FftSpectrum(Source));
        row->addWidget(SpectrumView);
        auto *form = new QFormLayout;
        row->addLayout(form);
        // A centred quarter kept: the low frequencies, a gentle blur.
        auto *left = Setting<QSpinBox>(form, "RegionLeft", "Left", 0, std::max(0, w - 1), w * 3 / 8, changed);
        // The defaults centre a quarter-size region: with a 320 by 256 source, left 120, top 96,
        // width 80, height 64.
        auto *top = Setting<QSpinBox>(form, "RegionTop", "Top", 0, std::max(0, h - 1), h * 3 / 8, changed);
        // std::max keeps every range and default valid even for an empty source.
        auto *width = Setting<QSpinBox>(form, "RegionWidth", "Width", 1, std::max(1, w), std::max(1, w / 4), changed);
        auto *height = Setting<QSpinBox>(form, "RegionHeight", "Height", 1, std::max(1, h), std::max(1, h / 4), changed);
        auto *keep = new QRadioButton(QStringLiteral("Keep region"));
        auto *remove = new QRadioButton(QStringLiteral("Remove region"));
        keep->setObjectName("KeepRegion");
        remove->setObjectName("RemoveRegion");
        keep->setChecked(true);
        // Only keep is connected: the two buttons share one parent and are auto-exclusive, so any
        // switch toggles keep as well.
        connect(keep, &QRadioButton::toggled, this, changed);
        form->addRow(keep);
        form->addRow(remove);
        auto region = [left, top, width, height] {
            return QRect(left->value(), top->value(), width->value(), height->value());
        };
        auto show = [this, region] { SpectrumView->SetRegion(region()); };
        // Box changes move the dashed rectangle, and the Setting connection refreshes the result
        // separately.
        for (QSpinBox *b : {left, top, width, height})
            connect(b, &QSpinBox::valueChanged, this, show);
        show();
        // Each setValue is limited by its box's range and emits valueChanged, so one drag event
        // can refresh the result up to four times while Lock preview is on.
        connect(SpectrumView, &TSpectrumView::RegionDragged, this, [left, top, width, height](const QRect &r) {
            left->setValue(r.left());
            top->setValue(r.top());
            width->setValue(r.width());
            height->setValue(r.height());
        });
        AddPage("FFT", page, [region, keep](const QImage &s) { return FftFilter(s, region(), keep->isChecked()); });
    }
}

void TPreviews::BuildEffectsPages()
{
    const auto changed = [this] { SettingChanged(); };
    const int w = Source.width(), h = Source.height();
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *az = Setting<QSpinBox>(form, "Azimuth", "Light from (degrees)", 0, 359, 135, changed);
        auto *el = Setting<QSpinBox>(form, "Elevation", "Light height (degrees)", 1, 90, 45, changed);
        auto *depth = Setting<QSpinBox>(form, "Depth", "Depth", 1, 20, 4, changed);
        AddPage("Bump map", page,
                [az, el, depth](const QImage &s) { return BumpMap(s, az->value(), el->value(), depth->value()); });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        // Defaults put the lens in the middle with a radius of a third of the shorter side: 160,
        // 128 and 85 for a 320 by 256 source.
        auto *x = Setting<QSpinBox>(form, "LensX", "Centre X", 0, std::max(0, w - 1), w / 2, changed);
        auto *y = Setting<QSpinBox>(form, "LensY", "Centre Y", 0, std::max(0, h - 1), h / 2, changed);
        auto *r = Setting<QSpinBox>(form, "LensRadius", "Radius", 1, std::max(1, std::max(w, h)),
                                    std::max(1, std::min(w, h) / 3), changed);
        auto *refr = Setting<QDoubleSpinBox>(form, "Refraction", "Refraction", 1.0, 5.0, 2.0, changed);
        refr->setSingleStep(0.1);
        AddPage("Lens", page,
                [x, y, r, refr](const QImage &s) { return Lens(s, x->value(), y->value(), r->value(), refr->value()); });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *amp = Setting<QSpinBox>(form, "Amplitude", "Amplitude", 0, 50, 5, changed);
        auto *len = Setting<QSpinBox>(form, "Wavelength", "Wave length", 2, 400, 40, changed);
        auto *phase = Setting<QSpinBox>(form, "Phase", "Phase (degrees)", 0, 359, 0, changed);
        auto *hor = new QCheckBox(QStringLiteral("Horizontal"));
        auto *ver = new QCheckBox(QStringLiteral("Vertical"));
        hor->setObjectName("Horizontal");
        ver->setObjectName("Vertical");
        hor->setChecked(true);
        for (QCheckBox *b : {hor, ver}) {
            connect(b, &QCheckBox::toggled, this, changed);
            form->addRow(b);
        }
        AddPage("Wave", page, [amp, len, phase, hor, ver](const QImage &s) {
            return Wave(s, amp->value(), len->value(), phase->value(), hor->isChecked(), ver->isChecked());
        });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *op = new QComboBox;
        op->setObjectName("Operation");
        // The item index is cast straight to TMorphOp at apply time, so the item order is the
        // order of its values.
        op->addItems({QStringLiteral("Erode"), QStringLiteral("Dilate"), QStringLiteral("Open"), QStringLiteral("Close")});
        connect(op, &QComboBox::currentIndexChanged, this, changed);
        form->addRow(QStringLiteral("Filter"), op);
        auto *size = Setting<QSpinBox>(form, "WindowSize", "Window (pixels)", 1, 31, 3, changed);
        // A step of 2 keeps the window odd when the arrows are used from 3; typed values can still
        // be even.
        size->setSingleStep(2);
        auto *iter = Setting<QSpinBox>(form, "Iterations", "Iterations", 1, 20, 1, changed);
        AddPage("Morph filters", page, [op, size, iter](const QImage &s) {
            return Morph(s, TMorphOp(op->currentIndex()), size->value(), iter->value());
        });
    }
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        auto *angle = Setting<QDoubleSpinBox>(form, "Angle", "Angle (degrees)", -360.0, 360.0, 0.0, changed);
        auto *bg = new QComboBox;
        bg->setObjectName("Background");
        bg->addItems({QStringLiteral("Black"), QStringLiteral("White")});
        connect(bg, &QComboBox::currentIndexChanged, this, changed);
        form->addRow(QStringLiteral("Background"), bg);
        AddPage("Rotate", page, [angle, bg](const QImage &s) {
            // Index 0 fills the uncovered corners with black, and any other index fills them with
            // white.
            return Rotate(s, angle->value(), bg->currentIndex() == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        });
    }
}
