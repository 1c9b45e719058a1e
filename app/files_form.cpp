// Picture files, thumbnails and capture: the File menu's load and save
// commands are built here.
#include "app/sstvform.h"

#include "app/autosaves.h"
#include "app/backgroundwork.h"
#include "pictures/capture.h"
#include "history/gallery.h"
#include "app/guard.h"
#include "base/inifile.h"
#include "pictures/pictureio.h"
#include "pictures/savenumbers.h"
#include "app/setupdlg.h"
#include "app/stationstatus.h"
#include "app/thumbs.h"
#include "editor/pagesteps.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>

#include <functional>
#include <limits>

namespace {

// Description, then patterns; the first entry is the default.
const char *const kOpenFilters[][2] = {
    {"All graphics", "*.tif *.tiff *.jpg *.jpeg *.jpe *.pcx *.bmp *.dib *.rle *.ico *.cur *.png *.wmf *.emf "
                     "*.tga *.targa *.vda *.icb *.vst *.pix *.pxm *.ppm *.pgm *.pbm *.avi"},
    {"TIFF Bitmap (TIF;TIFF)", "*.tif *.tiff"},
    {"JPEG Bitmap (JPG;JPEG;JPE)", "*.jpg *.jpeg *.jpe"},
    {"PaintBrush (PCX)", "*.pcx"},
    {"Windows Bitmap (BMP;DIB;RLE)", "*.bmp *.dib *.rle"},
    {"Windows Icon (ICO)", "*.ico"},
    {"Windows Cursor (CUR)", "*.cur"},
    {"Portable Network Graphics (PNG)", "*.png"},
    {"Windows Metafile (WMF)", "*.wmf"},
    {"Enhanced Windows Metafile (EMF)", "*.emf"},
    {"Targa Bitmap (TGA;TARGA;VDA;ICB;VST;PIX)", "*.tga *.targa *.vda *.icb *.vst *.pix"},
    {"Portable Pixmap, GreyMap, BitMap (PXM;PPM;PGM;PBM)", "*.pxm *.ppm *.pgm *.pbm"},
    {"Video for Windows (AVI)", "*.avi"},
};

const char *const kSaveFilters[][2] = {
    {"JPEG Bitmap (JPG)", "*.jpg"},
    {"TIFF Bitmap (TIF)", "*.tif"},
    {"PaintBrush (PCX)", "*.pcx"},
    {"Portable Network Graphics (PNG)", "*.png"},
    {"Windows Bitmap (BMP)", "*.bmp"},
    {"OS/2 Bitmap (BMP)", "*.bmp"},
    {"Targa Bitmap (TGA)", "*.tga"},
    {"Portable PixMap (PXM)", "*.pxm"},
    {"Portable PixMap (PPM)", "*.ppm"},
    {"Portable GreyMap (PGM)", "*.pgm"},
    {"Portable Bitmap (PBM)", "*.pbm"},
};

template <size_t N>
QStringList NameFilters(const char *const (&filters)[N][2])
{
    QStringList list;
    for (const auto &f : filters)
        list << QStringLiteral("%1 (%2)").arg(QLatin1String(f[0]), QLatin1String(f[1]));
    return list;
}

// A callsign or caption from a peer becomes one plain file name part: no
// folder separators, drive colons or control characters, so a hostile
// callsign such as "../x" cannot place a file outside the save folder.
QString SafeNamePart(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
            c == u'>' || c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    // Nor a hidden file (a leading dot) or a name that starts blank.
    if (!out.isEmpty() && (out[0] == u'.' || out[0].isSpace()))
        out[0] = u'_';
    return out;
}

QString SavePath()
{
    return SetupDlg ? SetupDlg->EditPath->text() : QString();
}

void SetTextGreen(QLineEdit *edit)
{
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Text, QColor(0, 128, 0));
    pal.setColor(QPalette::WindowText, QColor(0, 128, 0));
    edit->setPalette(pal);
}

// The dialogs are only hidden when they close: a name-completion list
// still open then would stay on screen and take the next click. It goes
// with its dialog.
void HideCompletionOnClose(QFileDialog *dialog)
{
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (QCompleter *completer : dialog->findChildren<QCompleter *>())
            if (QAbstractItemView *list = completer->popup(); list && list->isVisible())
                list->hide();
    });
}

} // namespace

// The file dialogs read their folder and its file types when made, which
// costs more than the whole main window: each is made when first asked for,
// and then lives for the whole run, keeping the folder last used.
QFileDialog *TSSTVForm::OpenFileDialog()
{
    if (OpenImageEnDialog1)
        return OpenImageEnDialog1;
    OpenImageEnDialog1 = new QFileDialog(this, QStringLiteral("Open"));
    OpenImageEnDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenImageEnDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenImageEnDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenImageEnDialog1->setNameFilters(NameFilters(kOpenFilters));
    HideCompletionOnClose(OpenImageEnDialog1);
    return OpenImageEnDialog1;
}

QFileDialog *TSSTVForm::SaveFileDialog()
{
    if (SaveImageEnDialog1)
        return SaveImageEnDialog1;
    SaveImageEnDialog1 = new QFileDialog(this, QStringLiteral("Save As"));
    SaveImageEnDialog1->setOption(QFileDialog::DontUseNativeDialog);
    // An existing file is replaced without asking.
    SaveImageEnDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    SaveImageEnDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveImageEnDialog1->setFileMode(QFileDialog::AnyFile);
    SaveImageEnDialog1->setNameFilters(NameFilters(kSaveFilters));
    AddSaveDialogOptions();
    HideCompletionOnClose(SaveImageEnDialog1);
    return SaveImageEnDialog1;
}

void TSSTVForm::BindFiles()
{
    connect(LoadPict1, &QAction::triggered, this, Handler(this, &TSSTVForm::LoadPict1Click));
    connect(LoadThumbs1, &QAction::triggered, this, Handler(this, &TSSTVForm::LoadThumbs1Click));
    connect(Reload1, &QAction::triggered, this, Handler(this, &TSSTVForm::Reload1Click));
    connect(Save1, &QAction::triggered, this, Handler(this, &TSSTVForm::Save1Click));
    connect(SaveAs1, &QAction::triggered, this, Handler(this, &TSSTVForm::SaveAs1Click));
    connect(AquireSource1, &QAction::triggered, this, Handler(this, &TSSTVForm::AquireSource1Click));
    connect(Capture1, &QAction::triggered, this, Handler(this, &TSSTVForm::Capture1Click));
    // "Reload" waits for the first load.
    for (QAction *a : {LoadPict1, LoadThumbs1, Save1, SaveAs1, AquireSource1, Capture1})
        a->setEnabled(true);
    // A load or capture under way holds back every command that would read
    // another picture over it.
    BusyWork = new TBusyWork(StationStatus, {LoadPict1, Reload1, AquireSource1, Capture1}, this);
}

QImage &TSSTVForm::AttachShownPage()
{
    if (!TxPageShown) {
        RxPageCaption = RxButtons[RxPageIndex & 3]->text();
        AttachedPage = &RxPages[RxPageIndex & 3];
    } else {
        AttachedPage = &TxPages[TxPageIndex & 3];
    }
    return *AttachedPage;
}

namespace {

// Reads the picture and enlarges it smoothly to the working picture's size,
// as the transmit page takes a file or a capture: a photograph of many
// megapixels costs its reading and scaling here, on the worker, and the
// window only copies the result.
QImage ReadForTransmitPage(bool fromFile, const QString &name, QString device, QSize size)
{
    QImage picture;
    if (fromFile) {
        picture = ReadPictureFileAtLeast(name, size);
        if (picture.isNull())
            return {};
    } else {
        if (device.isEmpty()) {
            const QList<TCaptureDevice> devices = ListCaptureDevices();
            if (devices.isEmpty())
                throw TError(QStringLiteral("No scanner or camera was found."));
            device = devices.first().Name;
        }
        picture = AcquirePicture(device);
    }
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
}

} // namespace

void TSSTVForm::LoadWorkingPicture(const QString &name)
{
    const bool fromFile = LoadSourceIsFile;
    LoadPicture([fromFile, name, device = CaptureDevice,
                 size = Image1.size()] { return ReadForTransmitPage(fromFile, name, device, size); },
                fromFile ? TPictureOrigin::FromFile(name) : TPictureOrigin::FromCapture(),
                fromFile ? QStringLiteral("Cannot open file %1").arg(name)
                         : QStringLiteral("The scanner or camera sent no picture."));
}

void TSSTVForm::LoadPicture(std::function<QImage()> read, const TPictureOrigin &origin, const QString &failure)
{
    // The picture is read on a worker before the page is touched, so a
    // failure leaves the page as it was; the commands that would load over
    // it wait meanwhile.
    BusyWork->Run(
        this,
        [read = std::move(read), failure] {
            return Outcome([&] {
                QImage picture = read();
                if (picture.isNull())
                    throw TError(failure);
                return picture;
            });
        },
        [this, origin](const TOutcome<QImage> &loaded) {
            if (!loaded.Error.isEmpty()) {
                ShowErrorBox(loaded.Error);
                return;
            }
            Guarded([&] { PutIntoTransmitPage(loaded.Value, origin); });
        });
}

void TSSTVForm::PutIntoTransmitPage(const QImage &picture, const TPictureOrigin &origin)
{
    using TKind = TPictureOrigin::TKind;
    const bool operatorsOwn = origin.Kind == TKind::File || origin.Kind == TKind::Capture;
    QImage &page = TxPages[TxPageIndex & 3];
    // One step of the page: it starts from the page as it is, which is the
    // working picture only while the page is shown.
    if (PageSteps)
        PageSteps->Begin(TxPageIndex & 3, QStringLiteral("Load"), TxPageShown ? Image1 : page);
    AttachedPage = &page;
    page = picture;
    // A file or a capture is enlarged smoothly; a picture kept in the
    // history, as it went over the air, and a template are not.
    FitPageToWorkingPicture(page, operatorsOwn);
    ReloadLargeView();
    PictureLoaded = true;
    LoadSourceIsFile = origin.Kind != TKind::Capture;
    // Only the operator's own file is written back by "Save": never a
    // picture in the history. "Reload" reads the file or captures again;
    // the history and the templates give nothing to read again.
    LastLoadedFile = origin.Kind == TKind::File ? origin.Path : QString();
    Reload1->setEnabled(operatorsOwn);
    UpdateViewSize();
    ReleaseRxButtons();
    EndPageStep();
}

void TSSTVForm::ChooseFileSource()
{
    LoadSourceIsFile = true;
}

void TSSTVForm::LoadPictureFile(const QString &path)
{
    ChooseFileSource();
    LoadWorkingPicture(path);
}

void TSSTVForm::LoadPict1Click()
{
    QFileDialog *dialog = OpenFileDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString file = dialog->selectedFiles().first();
    ChooseFileSource();
    LoadWorkingPicture(file);
    QCoreApplication::processEvents();
}

void TSSTVForm::LoadThumbs1Click()
{
    Thumbs->show();
    Thumbs->raise();
}

void TSSTVForm::Reload1Click()
{
    // Putting the picture in place shows it and releases the receive page.
    LoadWorkingPicture(LastLoadedFile);
}

QString TSSTVForm::ReceivePageSaveName() const
{
    return SavePath() + QDir::separator() + SafeNamePart(RxPageCaption) + u'-' +
           QString::number(int(RxPageIndex) + 1) + QStringLiteral(".JPG");
}

namespace {
// The last number there is stays the last: the next save under it finds
// the name taken and fails, instead of the count running over.
void CountSave(int32_t &counter)
{
    if (counter < std::numeric_limits<int32_t>::max())
        ++counter;
}

// A save by hand is encoded and written on the window's worker, in its turn
// among the loads: the window goes on meanwhile, and a failure is shown in
// the error box as before. written() follows a save that succeeded.
void WriteOnWorker(TSSTVForm &form, std::function<void()> write, std::function<void()> written = {})
{
    form.BusyWork->Run(
        &form,
        [write = std::move(write)] {
            return Outcome([&] {
                write();
                return true;
            });
        },
        [written = std::move(written)](const TOutcome<bool> &saved) {
            if (!saved.Error.isEmpty())
                ShowErrorBox(saved.Error);
            else if (written)
                Guarded(written);
        });
}
} // namespace

QString TSSTVForm::AutomaticSaveName() const
{
    return SavePath() + QDir::separator() + SafeNamePart(Connected->text()) + u'_' +
           QString::number(SaveCounter) + QStringLiteral(".JPG");
}

void TSSTVForm::ContinueSaveNumbers()
{
    const int highest = HighestSaveNumber(SavePath());
    if (highest > 0 && highest >= SaveCounter)
        SaveCounter = highest + 1;
}

void TSSTVForm::SaveAutomatically(const QImage &page)
{
    const TNumberedSave save = SaveNumbered(page, kAutomaticSaveQuality, SavePath(), SafeNamePart(Connected->text()), SaveCounter);
    SaveCounter = save.Counter;
    if (!ApplyAutomaticSave(save))
        throw TError(QStringLiteral("Cannot create file %1").arg(save.Name));
}

bool TSSTVForm::ApplyAutomaticSave(const TNumberedSave &save)
{
    // The status bar keeps the cause in view, once however many pictures
    // it refuses, until a save succeeds again; the box names the file.
    if (save.Saved)
        Gallery->SavingWorked(TGalleryHolder::TSaving::Automatic);
    else
        Gallery->SavingFailed(TGalleryHolder::TSaving::Automatic, save.Reason);
    return save.Saved;
}

void TSSTVForm::SaveAutomaticallyThen(const QImage &page, std::function<void()> then)
{
    const int32_t from = SaveCounter;
    AutoSaves->Start(page, SavePath(), SafeNamePart(Connected->text()), SaveCounter,
                     [this, from, then = std::move(then)](const TNumberedSave &save) {
                         // What the save used moves the counter on; a save by
                         // hand meanwhile keeps its own count.
                         SaveCounter = int32_t(std::clamp<qint64>(qint64(SaveCounter) + save.Counter - from, 0,
                                                                   std::numeric_limits<int32_t>::max()));
                         if (!ApplyAutomaticSave(save))
                             ReceiveErrors << QStringLiteral("Cannot create file %1").arg(save.Name);
                         then();
                     });
}

void TSSTVForm::Save1Click()
{
    if (!TxPageShown) {
        CommitWorkingPicture();
        TxPageShown = false;
        const QImage page = AttachShownPage();
        const QString name = ReceivePageSaveName();
        const auto write = [page, name] { SaveJpegPicture(page, name); };
        if (ConnectButton->isEnabled() || MonitorMode) {
            SetTextGreen(Connected);
            Connected->setText(QStringLiteral("Image"));
            WriteOnWorker(*this, write, [this] { CountSave(SaveCounter); });
        } else {
            WriteOnWorker(*this, write);
        }
    } else if (PictureLoaded) {
        const QImage page = AttachShownPage();
        // After a capture there is no file to write back to.
        if (!LastLoadedFile.isEmpty())
            WriteOnWorker(*this, [page, file = LastLoadedFile] { WritePictureFile(page, file); });
    }
}

void TSSTVForm::AddSaveDialogOptions()
{
    // Qt's own dialog lays its controls out on a grid: the preview takes a
    // column of its own at the right, the quality a row at the bottom.
    auto *grid = qobject_cast<QGridLayout *>(SaveImageEnDialog1->layout());
    if (!grid)
        return;
    SavePreview = new QLabel(SaveImageEnDialog1);
    SavePreview->setObjectName(QStringLiteral("SavePreview"));
    SavePreview->setFrameStyle(QFrame::Box | QFrame::Sunken);
    SavePreview->setFixedSize(kSavePreviewSize + QSize(2, 2));
    SavePreview->setAlignment(Qt::AlignCenter);
    grid->addWidget(SavePreview, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);

    auto *label = new QLabel(QStringLiteral("JPEG quality:"), SaveImageEnDialog1);
    SaveJpegQuality = new QSpinBox(SaveImageEnDialog1);
    SaveJpegQuality->setObjectName(QStringLiteral("SaveJpegQuality"));
    SaveJpegQuality->setRange(1, 100);
    SaveJpegQuality->setValue(ReadSavedJpegQuality());
    SaveJpegQuality->setToolTip(QStringLiteral("Used when the picture is saved as JPEG"));
    label->setBuddy(SaveJpegQuality);
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(SaveJpegQuality, row, 1, Qt::AlignLeft);
}

namespace {
constexpr const char *kJpegQualityKey = "Files/JpegQuality";
QString IniPath()
{
    return IniPathIn(QDir::currentPath());
}
} // namespace

int TSSTVForm::ReadSavedJpegQuality()
{
    if (!IniFileReadable(IniPath()))
        return kSaveJpegQuality;
    bool ok = false;
    const int q = QSettings(IniPath(), QSettings::IniFormat).value(QLatin1String(kJpegQualityKey)).toInt(&ok);
    return ok && q >= 1 && q <= 100 ? q : kSaveJpegQuality;
}

void TSSTVForm::SaveAs1Click()
{
    const bool receiveShown = !TxPageShown;
    CommitWorkingPicture();
    if (receiveShown)
        TxPageShown = false;
    QFileDialog *dialog = SaveFileDialog();
    if (SavePreview) {
        // The page that will be written: the one AttachShownPage picks.
        const QImage &shown = TxPageShown ? TxPages[TxPageIndex & 3] : RxPages[RxPageIndex & 3];
        SavePreview->setPixmap(QPixmap::fromImage(
            shown.scaled(kSavePreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const int quality = SaveJpegQuality ? SaveJpegQuality->value() : kSaveJpegQuality;
    if (quality != ReadSavedJpegQuality()) {
        try {
            WriteIni(IniPath(), [quality](QSettings &ini) { ini.setValue(QLatin1String(kJpegQualityKey), quality); });
        } catch (const TError &) {
            StationStatus->Notices().Set(TStationStatus::Topic::Settings,
                                         QStringLiteral("JPEG quality not kept: cannot write %1").arg(IniPath()),
                                         TStationStatus::Level::Warning);
        }
    }
    QString file = dialog->selectedFiles().first();
    const QString filter = dialog->selectedNameFilter();
    // A name typed without extension takes the one of the chosen type.
    if (QFileInfo(file).suffix().isEmpty()) {
        const qsizetype star = filter.lastIndexOf(QStringLiteral("*."));
        if (star >= 0)
            file += filter.mid(star + 1).chopped(1);
    }
    const QImage page = AttachShownPage();
    WriteOnWorker(*this, [page, file, os2 = filter.startsWith(QStringLiteral("OS/2")), quality] {
        WritePictureFile(page, file, os2, quality);
    });
}

void TSSTVForm::AquireSource1Click()
{
    // Scanner backends may take seconds to find their devices (USB and
    // network probing): the list is made on the loading worker, with the
    // commands that would use it held back, and the choice offered when it
    // is there.
    BusyWork->Run(
        this, [] { return Outcome(ListCaptureDevices); },
        [this](const TOutcome<QList<TCaptureDevice>> &found) {
            Guarded([&] {
                if (!found.Error.isEmpty())
                    throw TError(found.Error);
                const QList<TCaptureDevice> &devices = found.Value;
                if (devices.isEmpty())
                    throw TError(QStringLiteral("No scanner or camera was found."));
                QStringList items;
                int current = 0;
                for (int i = 0; i < devices.size(); ++i) {
                    items << QStringLiteral("%1 - %2").arg(devices[i].Name, devices[i].Description);
                    if (devices[i].Name == CaptureDevice)
                        current = i;
                }
                bool ok = false;
                const QString chosen = QInputDialog::getItem(this, QStringLiteral("Select Source"),
                                                             QStringLiteral("Scanner or camera:"), items, current,
                                                             false, &ok);
                if (!ok)
                    return;
                const qsizetype at = items.indexOf(chosen);
                if (at >= 0)
                    CaptureDevice = devices[at].Name;
            });
        });
}

void TSSTVForm::Capture1Click()
{
    LoadSourceIsFile = false;
    LoadWorkingPicture(QString());
}
