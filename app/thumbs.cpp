/*
 * Shows a folder's pictures as a grid of thumbnails and lets a click load one into the transmit
 * target. TThumbView keeps one entry per file and lays the entries out in as many 76 by 60 cells
 * as fit the viewport width. It paints only the rows a paint request touches and reports hover and
 * press as entry indices. TThumbs pairs a folder tree, built on first use, with the view: choosing
 * a folder clears the view and starts the thumbnailer, whose Listed signal appends entries and
 * whose ThumbnailReady signal fills them by index. The status bar shows progress, or the file name
 * while the pointer rests on an entry.
 */
#include "app/thumbs.h"

#include "app/guard.h"
#include "pictures/thumbnailer.h"
#include "pictures/transmittarget.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTreeView>

TThumbs *Thumbs = nullptr;

namespace {
// Each entry: the 64 by 48 thumbnail with room around it for the frame.
constexpr int kMargin = 6;
constexpr int kBoxW = 64, kBoxH = 48;
// A cell is 76 by 60: the 64 by 48 box plus a 6-pixel margin on each side, which leaves room for
// the 3-pixel frame.
constexpr int kCellW = kBoxW + 2 * kMargin, kCellH = kBoxH + 2 * kMargin;
constexpr int kFrame = 3;
} // namespace

// ---------------------------------------------------------------- view

TThumbView::TThumbView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(pal);
    // A wheel or arrow step scrolls a third of a cell row, 20 pixels.
    verticalScrollBar()->setSingleStep(kCellH / 3);
}

void TThumbView::Clear()
{
    Entries.clear();
    SelectedIndex = -1;
    HoveredIndex = -1;
    // Scrolls back to the top before the range shrinks, so the next folder starts at its first
    // row.
    verticalScrollBar()->setValue(0);
    UpdateScrollRange();
    viewport()->update();
}

void TThumbView::Append(const QString &fileName)
{
    // A new entry has no thumbnail and Made false, so it paints as the light placeholder until
    // SetThumbnail reaches it.
    Entries.push_back({fileName, QImage(), false});
    UpdateScrollRange();
    // Only the new cell is repainted, because appending at the end moves no earlier cell.
    viewport()->update(EntryRect(Count() - 1));
}

void TThumbView::SetThumbnail(int index, const QImage &thumbnail)
{
    // An index outside the entries, such as one that arrives after Clear, is ignored.
    if (index < 0 || index >= Count())
        return;
    Entry &e = Entries[size_t(index)];
    // Kept in the screen's own form, so painting needs no conversion.
    e.Thumbnail = thumbnail.isNull() ? QImage() : thumbnail.convertToFormat(QImage::Format_RGB32);
    // Made is set even for a null thumbnail, which then paints as the darker grey box instead of
    // the light placeholder.
    e.Made = true;
    const QRect r = EntryRect(index);
    // Cells scrolled out of sight are not repainted now; they paint from the stored thumbnail when
    // they come into view.
    if (r.intersects(viewport()->rect()))
        viewport()->update(r);
}

QString TThumbView::FileName(int index) const
{
    return index >= 0 && index < Count() ? Entries[size_t(index)].FileName : QString();
}

bool TThumbView::HasThumbnail(int index) const
{
    return index >= 0 && index < Count() && !Entries[size_t(index)].Thumbnail.isNull();
}

int TThumbView::Columns() const
{
    // At least one column, so a viewport narrower than a cell still lays out and divisions by the
    // column count stay valid. For example, a 240-pixel viewport gives 3 columns.
    return std::max(1, viewport()->width() / kCellW);
}

QRect TThumbView::EntryRect(int index) const
{
    const int cols = Columns();
    // Row and column come from the index, and the scroll value shifts the row into viewport
    // coordinates. For example, with 3 columns, index 7 is row 2, column 1: x 76, y 120 minus the
    // scroll value.
    return QRect((index % cols) * kCellW, (index / cols) * kCellH - verticalScrollBar()->value(), kCellW, kCellH);
}

int TThumbView::EntryAt(const QPoint &point) const
{
    const int cols = Columns();
    // Points right of the last full column fall in the unused strip and hit nothing.
    if (point.x() < 0 || point.y() < 0 || point.x() >= cols * kCellW)
        return -1;
    // Adding the scroll value turns viewport y into content y. For example, y 10 at scroll 100 is
    // content y 110, row 1; x 80 with 3 columns is column 1, so the point is index 4.
    const int row = (point.y() + verticalScrollBar()->value()) / kCellH;
    const int index = row * cols + point.x() / kCellW;
    // Points below the last entry, including the gap after a short last row, give -1.
    return index < Count() ? index : -1;
}

void TThumbView::UpdateScrollRange()
{
    // Rows round up: 7 entries in 3 columns need 3 rows.
    const int rows = (Count() + Columns() - 1) / Columns();
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is the content height less one page and never negative, so a folder that fits has
    // no scroll travel. For example, 3 rows of 60 in a 250-high viewport give a range of 0.
    verticalScrollBar()->setRange(0, std::max(0, rows * kCellH - viewport()->height()));
}

void TThumbView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Width changes the column count and height changes the page, so the range is recomputed on
    // every resize.
    UpdateScrollRange();
}

void TThumbView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const int cols = Columns();
    const int top = verticalScrollBar()->value() + event->rect().top();
    const int bottom = verticalScrollBar()->value() + event->rect().bottom();
    // The paint rectangle is turned into content rows and then into the first and last index to
    // draw. The last is clamped to the final entry, so an empty view draws nothing.
    const int first = std::max(0, top / kCellH) * cols;
    const int last = std::min(Count() - 1, (bottom / kCellH + 1) * cols - 1);
    for (int i = first; i <= last; ++i) {
        const QRect cell = EntryRect(i);
        const QRect box(cell.x() + kMargin, cell.y() + kMargin, kBoxW, kBoxH);
        const Entry &e = Entries[size_t(i)];
        if (e.Thumbnail.isNull()) {
            // With no thumbnail, the box is darker grey once the thumbnailer has answered for the
            // entry and lighter while it is still pending.
            p.fillRect(box, e.Made ? QColor(160, 160, 160) : QColor(224, 224, 224));
        } else {
            const QSize s = e.Thumbnail.size();
            // A thumbnail smaller than the box is centred in it.
            p.drawImage(box.x() + (kBoxW - s.width()) / 2, box.y() + (kBoxH - s.height()) / 2, e.Thumbnail);
        }
        if (i == SelectedIndex) {
            // The frame is the box grown by 3 pixels on each side. It is drawn as four filled
            // strips, so the thumbnail inside is left untouched.
            const QRect f = box.adjusted(-kFrame, -kFrame, kFrame, kFrame);
            p.fillRect(f.x(), f.y(), f.width(), kFrame, Qt::red);
            p.fillRect(f.x(), f.bottom() - kFrame + 1, f.width(), kFrame, Qt::red);
            p.fillRect(f.x(), f.y(), kFrame, f.height(), Qt::red);
            p.fillRect(f.right() - kFrame + 1, f.y(), kFrame, f.height(), Qt::red);
        }
    }
}

void TThumbView::mouseMoveEvent(QMouseEvent *event)
{
    const int index = EntryAt(event->position().toPoint());
    // The signal fires only when the entry under the pointer changes, including moves onto gaps,
    // which give -1.
    if (index != HoveredIndex) {
        HoveredIndex = index;
        emit EntryHovered(index);
    }
}

void TThumbView::leaveEvent(QEvent *event)
{
    QAbstractScrollArea::leaveEvent(event);
    // Leaving the viewport clears the hover, so the status bar returns to progress.
    if (HoveredIndex != -1) {
        HoveredIndex = -1;
        emit EntryHovered(-1);
    }
}

void TThumbView::mousePressEvent(QMouseEvent *event)
{
    const int index = EntryAt(event->position().toPoint());
    // A click on empty space keeps the selection and emits nothing.
    if (index < 0)
        return;
    if (index != SelectedIndex) {
        const int old = SelectedIndex;
        SelectedIndex = index;
        // Only the old and new cells are repainted, so the frame moves without redrawing the whole
        // view.
        if (old >= 0)
            viewport()->update(EntryRect(old));
        viewport()->update(EntryRect(index));
    }
    // Emitted on every press of an entry, also when it is already selected, so clicking it again
    // loads the file again.
    emit EntryPressed(index);
}

// ---------------------------------------------------------------- window

TThumbs::TThumbs(TTransmitPageTarget *target, QWidget *parent) : QDialog(parent), Target(target)
{
    setWindowTitle(QStringLiteral("Load Thumbnails"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(430, 306);
    move(330, 236);

    GroupBox1 = new QGroupBox(QStringLiteral(" Thumbnails directory "), this);
    // The bottom 19 pixels of the fixed 430 by 306 window are left for the status bar.
    GroupBox1->setGeometry(0, 0, 164, 306 - 19);
    DriveComboBox1 = new QComboBox(GroupBox1);
    DriveComboBox1->setGeometry(8, 19, 145, 19);
    DirectoryListBox1 = new QTreeView(GroupBox1);
    DirectoryListBox1->setGeometry(8, 40, 145, 241);
    DirectoryListBox1->setHeaderHidden(true);

    ImageEnMView1 = new TThumbView(this);
    ImageEnMView1->setGeometry(164, 0, 430 - 164, 306 - 19);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, 306 - 19, 430, 19);
    StatusBar1->setSizeGripEnabled(false);

    Thumbnailer = new TThumbnailer(this);
    // ThumbnailReady's index is used directly as a view entry index, so it must match the order in
    // which Listed appends the files.
    connect(Thumbnailer, &TThumbnailer::Listed, this, [this](const QStringList &files) {
        for (const QString &f : files)
            ImageEnMView1->Append(f);
        ShowProgress();
    });
    connect(Thumbnailer, &TThumbnailer::ThumbnailReady, this, [this](int index, const QImage &thumbnail) {
        ImageEnMView1->SetThumbnail(index, thumbnail);
        // Made counts the entries answered so far for the progress text, null thumbnails included.
        ++Made;
        ShowProgress();
    });
    connect(Thumbnailer, &TThumbnailer::Finished, this, [this] { ShowProgress(); });

    connect(DriveComboBox1, &QComboBox::activated, this, [this](int index) { Guarded([&] { DriveChange(index); }); });
    connect(ImageEnMView1, &TThumbView::EntryHovered, this, [this](int index) { ImageEnMView1MouseMove(index); });
    connect(ImageEnMView1, &TThumbView::EntryPressed, this,
            [this](int index) { Guarded([&] { ImageEnMView1MouseDown(index); }); });
}

TThumbs::~TThumbs() = default;

void TThumbs::showEvent(QShowEvent *event)
{
    // The folder model is built at the first show, not in the constructor; later shows find it
    // made and return at once.
    StartFolders();
    QDialog::showEvent(event);
}

// The folder tree reads the disk on a thread of its own and fills in on the
// window's: begun when the browser is first used, not at the program's start.
void TThumbs::StartFolders()
{
    // Built once; both each show and SelectFolder call this.
    if (Folders)
        return;
    Folders = new QFileSystemModel(this);
    Folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    DirectoryListBox1->setModel(Folders);
    // Only the model's name column is shown.
    for (int c = 1; c < Folders->columnCount(); ++c)
        DirectoryListBox1->hideColumn(c);

    // The folder list starts at the current directory; the view stays empty
    // until the operator changes the folder.
    FillVolumes();
    const QString start = QDir::currentPath();
    const QString volume = QStorageInfo(start).rootPath();
    // Picks the volume that holds the start folder in the combo box; without a match, the box
    // keeps the first entry it got when filled.
    for (int i = 0; i < DriveComboBox1->count(); ++i)
        if (DriveComboBox1->itemData(i).toString() == volume)
            DriveComboBox1->setCurrentIndex(i);
    Folders->setRootPath(volume);
    // Rooting at the volume's parent makes the volume itself the tree's top item.
    DirectoryListBox1->setRootIndex(Folders->index(volume).parent());
    // The current index is set before currentChanged is connected below, so opening the browser
    // does not start reading thumbnails.
    DirectoryListBox1->setCurrentIndex(Folders->index(start));
    DirectoryListBox1->scrollTo(Folders->index(start));

    // The folders load in the background: keep the current one in sight while
    // the folders above it arrive.
    connect(Folders, &QFileSystemModel::directoryLoaded, this, [this](const QString &path) {
        const QString current = Folders->filePath(DirectoryListBox1->currentIndex());
        // A loaded folder that is the current one or one of its ancestors may have shifted rows,
        // so the current item is brought back into view. The trailing-slash test keeps /data from
        // matching /data2/x.
        if (current == path || current.startsWith(path.endsWith(u'/') ? path : path + u'/'))
            DirectoryListBox1->scrollTo(DirectoryListBox1->currentIndex());
    });
    connect(DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    Guarded([&] { DirectoryListBox1Change(Folders->filePath(current)); });
            });
}

void TThumbs::FillVolumes()
{
    DriveComboBox1->clear();
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady())
            continue;
        const QString root = v.rootPath();
        const QString name = v.displayName();
        // Each item shows the root, with its display name in brackets when they differ, and
        // carries the root path as item data, which the volume lookups compare against.
        DriveComboBox1->addItem(name == root ? root : QStringLiteral("%1 [%2]").arg(root, name), root);
    }
}

void TThumbs::DriveChange(int index)
{
    const QString root = DriveComboBox1->itemData(index).toString();
    if (root.isEmpty())
        return;
    Folders->setRootPath(root);
    DirectoryListBox1->setRootIndex(Folders->index(root).parent());
    const QModelIndex at = Folders->index(root);
    // Setting the index that is already current would raise no currentChanged, so the folder is
    // reloaded by calling the handler directly.
    if (DirectoryListBox1->currentIndex() == at)
        DirectoryListBox1Change(root);
    else
        DirectoryListBox1->setCurrentIndex(at);
}

void TThumbs::SelectFolder(const QString &folder)
{
    StartFolders();
    const QString path = QDir(folder).absolutePath();
    const QString volume = QStorageInfo(path).rootPath();
    // The tree is only re-rooted when the folder lies on a volume other than the one shown.
    if (DirectoryListBox1->rootIndex() != Folders->index(volume).parent()) {
        for (int i = 0; i < DriveComboBox1->count(); ++i)
            if (DriveComboBox1->itemData(i).toString() == volume)
                DriveComboBox1->setCurrentIndex(i);
        Folders->setRootPath(volume);
        DirectoryListBox1->setRootIndex(Folders->index(volume).parent());
    }
    const QModelIndex at = Folders->index(path);
    // As in DriveChange, an unchanged current index is reloaded directly.
    if (DirectoryListBox1->currentIndex() == at)
        DirectoryListBox1Change(path);
    else
        DirectoryListBox1->setCurrentIndex(at);
    DirectoryListBox1->scrollTo(at);
}

QString TThumbs::CurrentFolder() const
{
    return Folder;
}

bool TThumbs::Loading() const
{
    return Thumbnailer->Busy();
}

void TThumbs::DirectoryListBox1Change(const QString &folder)
{
    if (Target)
        Target->ChooseFileSource();
    ImageEnMView1->Clear();
    // The view and the count are reset before Start, so the progress that the thumbnailer's
    // signals build begins from zero for the new folder.
    Made = 0;
    Folder = folder;
    StatusBar1->showMessage(QStringLiteral("Reading %1").arg(QDir::toNativeSeparators(folder)));
    Thumbnailer->Start(folder);
}

void TThumbs::ShowProgress()
{
    if (ImageEnMView1->Hovered() >= 0)
        return; // the name under the pointer stays
    // While busy, it shows answered of listed, for example "Loading thumbnails: 12 of 40"; once
    // done, it shows the total.
    if (Thumbnailer->Busy())
        StatusBar1->showMessage(QStringLiteral("Loading thumbnails: %1 of %2").arg(Made).arg(ImageEnMView1->Count()));
    else
        StatusBar1->showMessage(QStringLiteral("%1 pictures").arg(ImageEnMView1->Count()));
}

void TThumbs::ImageEnMView1MouseMove(int index)
{
    if (index >= 0)
        StatusBar1->showMessage(QDir::toNativeSeparators(ImageEnMView1->FileName(index)));
    else
        ShowProgress();
}

void TThumbs::ImageEnMView1MouseDown(int index)
{
    // A negative index or no target leaves the browser only showing.
    if (index < 0 || !Target)
        return;
    // Read on a worker, as File > Load reads: a photograph of many
    // megapixels does not hold up the windows.
    Target->LoadPictureFile(ImageEnMView1->FileName(index));
}
