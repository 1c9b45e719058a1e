/*
 * Builds the picture gallery window and runs the holder that connects it to the main window and
 * the history. The window sets out a callsign filter, a UTC day range, a wrapping grid over a
 * TGalleryModel and the action buttons. Filter edits go to the model, and the model's reset,
 * insert, remove and FilterApplied signals refresh the count and the button states. Button work
 * runs inside Guarded and reports failures by throwing TError, while opening and blocking leave
 * the window as signals that the holder takes up. The holder owns the THistory, records each
 * non-empty picture sent or received after calling Start, keeps one failure reason per kind of
 * save for the status bar, and makes the window only when it is first shown.
 */
#include "history/gallery.h"

#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"
#include "pictures/transmittarget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// The default opens the folder through the desktop; ShowSelected throws when this returns false.
// It is static, so a replacement applies to every gallery window.
std::function<bool(const QUrl &)> TGalleryWindow::UrlOpener = [](const QUrl &url) {
    return QDesktopServices::openUrl(url);
};

// ExportLog asks only through this pointer, so a replacement skips both the date dialog and the
// save dialog.
std::function<std::optional<TGalleryWindow::TExportChoice>(TGalleryWindow *)> TGalleryWindow::ExportAsker =
    &TGalleryWindow::AskExport;

namespace {

// One grid cell, used both as the delegate's size hint and as the view's grid size, so the two
// always agree.
constexpr QSize kCell(150, 156);

// Thumbnail above, the three caption lines centred below it.
class TGalleryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Every item has the same size, which matches setUniformItemSizes on the view, so the layout
    // never has to measure rows one by one.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return kCell; }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base call fills in the model's text and decoration first; the lines after it only
        // move and size them.
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignHCenter | Qt::AlignTop;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        // Placeholders and real thumbnails are drawn at this one size, so an item does not change
        // shape when its thumbnail arrives.
        option->decorationSize = TGalleryModel::kThumbnailSize;
        // A long line, such as a long callsign, is cut at the end instead of being wrapped into
        // the lines below it.
        option->textElideMode = Qt::ElideRight;
    }
};

} // namespace

// Qt::Window makes it a top-level window even though it has a parent, so it can sit over the main
// window and is deleted with it.
TGalleryWindow::TGalleryWindow(THistory *history, QWidget *parent) : QWidget(parent, Qt::Window), History(history)
{
    setWindowTitle(QStringLiteral("Picture Gallery"));
    setObjectName(QStringLiteral("Gallery"));
    resize(700, 540);

    // The model is parented to the window and goes with it; it reads the same history that the
    // holder owns.
    Model = new TGalleryModel(history, this);

    auto *filterLabel = new QLabel(QStringLiteral("Callsign:"), this);
    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("GalleryFilter"));
    FilterEdit->setPlaceholderText(QStringLiteral("all stations"));
    FilterEdit->setClearButtonEnabled(true);
    FilterEdit->setMaxLength(32);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("GalleryCount"));
    // Days as the history keeps them: UTC.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    DaysBox = new QCheckBox(QStringLiteral("Days (UTC):"), this);
    DaysBox->setObjectName(QStringLiteral("GalleryDays"));
    FromEdit = new QDateEdit(today, this);
    FromEdit->setObjectName(QStringLiteral("GalleryFrom"));
    ToEdit = new QDateEdit(today, this);
    ToEdit->setObjectName(QStringLiteral("GalleryTo"));
    for (QDateEdit *edit : {FromEdit, ToEdit}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
        // The date filter starts off, matching the unchecked DaysBox, so the model begins with no
        // day range; DaysChanged enables the edits.
        edit->setEnabled(false);
    }
    auto *toLabel = new QLabel(QStringLiteral("to"), this);

    View = new QListView(this);
    View->setObjectName(QStringLiteral("GalleryView"));
    // List mode flowing left to right with wrapping lays the items out as a grid that re-flows
    // when the window is resized (Adjust).
    View->setViewMode(QListView::ListMode);
    View->setFlow(QListView::LeftToRight);
    View->setWrapping(true);
    View->setResizeMode(QListView::Adjust);
    // Static movement stops the operator from dragging items around inside the view.
    View->setMovement(QListView::Static);
    View->setUniformItemSizes(true);
    View->setGridSize(kCell);
    View->setIconSize(TGalleryModel::kThumbnailSize);
    // Several pictures can be selected; Open accepts exactly one of them, while Show and Delete
    // accept any number.
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->setItemDelegate(new TGalleryDelegate(View));
    View->setModel(Model);

    OpenButton = new QPushButton(QStringLiteral("Open in Transmit Page"), this);
    OpenButton->setObjectName(QStringLiteral("GalleryOpen"));
    ShowButton = new QPushButton(QStringLiteral("Show in Folder"), this);
    ShowButton->setObjectName(QStringLiteral("GalleryShow"));
    DeleteButton = new QPushButton(QStringLiteral("Delete"), this);
    DeleteButton->setObjectName(QStringLiteral("GalleryDelete"));
    ExportButton = new QPushButton(QStringLiteral("Export Log..."), this);
    ExportButton->setObjectName(QStringLiteral("GalleryExport"));
    ExportLabel = new QLabel(this);
    ExportLabel->setObjectName(QStringLiteral("GalleryExported"));

    auto *top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(FilterEdit, 1);
    top->addWidget(DaysBox);
    top->addWidget(FromEdit);
    top->addWidget(toLabel);
    top->addWidget(ToEdit);
    top->addWidget(CountLabel);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(OpenButton);
    bottom->addWidget(ShowButton);
    bottom->addWidget(ExportButton);
    bottom->addWidget(ExportLabel, 1);
    bottom->addWidget(DeleteButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(View, 1);
    layout->addLayout(bottom);

    // Each keystroke goes to the model, which trims the text and ignores a filter that is
    // unchanged, so typing a trailing space does not start a new query.
    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString &text) { Model->SetFilter(text); });
    // The box and both date edits all go through DaysChanged, which always sends the whole range,
    // so the model never holds half of an edit.
    connect(DaysBox, &QCheckBox::toggled, this, &TGalleryWindow::DaysChanged);
    connect(FromEdit, &QDateEdit::dateChanged, this, &TGalleryWindow::DaysChanged);
    connect(ToEdit, &QDateEdit::dateChanged, this, &TGalleryWindow::DaysChanged);
    // The export choice and the check against the live log run here; the result arrives later
    // through the Exported handler.
    connect(ExportButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExportLog(); }); });
    // On an error the "Exporting..." text is cleared and the message is raised as a TError. On
    // success only the file name is shown: 12 records written to /tmp/x.adi show "12 contacts
    // exported to x.adi".
    connect(History, &THistory::Exported, this, [this](const QString &path, int records, const QString &error) {
        Guarded([&] {
            if (!error.isEmpty()) {
                ExportLabel->clear();
                throw TError(QStringLiteral("Cannot export the log to %1: %2")
                                 .arg(QDir::toNativeSeparators(path), error));
            }
            ExportLabel->setText(QStringLiteral("%1 contacts exported to %2")
                                     .arg(records)
                                     .arg(QFileInfo(path).fileName()));
        });
    });
    connect(OpenButton, &QPushButton::clicked, this, [this] { Guarded([this] { OpenSelected(); }); });
    connect(ShowButton, &QPushButton::clicked, this, [this] { Guarded([this] { ShowSelected(); }); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteSelected(); }); });
    connect(View, &QListView::doubleClicked, this, [this] { Guarded([this] { OpenSelected(); }); });
    // With a custom policy the view reports the click position in viewport coordinates, which
    // ContextPopup turns into a row and a screen position.
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(View, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { Guarded([&] { ContextPopup(pos); }); });
    connect(View->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TGalleryWindow::SelectionChanged);
    // The count and the button states both depend on which rows exist, so every change to the rows
    // re-evaluates both.
    const auto changed = [this] {
        ShowCount();
        SelectionChanged();
    };
    connect(Model, &QAbstractItemModel::modelReset, this, changed);
    connect(Model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(Model, &QAbstractItemModel::rowsRemoved, this, changed);
    // FilterApplied follows the reset that shows a query's answer, after the model has taken that
    // answer's IndexError, which ShowCount puts in its tooltip.
    connect(Model, &TGalleryModel::FilterApplied, this, changed);
    // Sets the starting state before any signal arrives: nothing is selected yet, so all three
    // selection buttons start disabled.
    ShowCount();
    SelectionChanged();
}

QStringList TGalleryWindow::SelectedIds() const
{
    // selectedIndexes comes back in the order the items were selected; sorting by row gives the
    // order on screen. The list has one column, so there is one index per row.
    QModelIndexList rows = View->selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList ids;
    for (const QModelIndex &i : rows)
        ids << i.data(TGalleryModel::IdRole).toString();
    return ids;
}

void TGalleryWindow::SelectionChanged()
{
    const int n = int(View->selectionModel()->selectedIndexes().size());
    // Opening fills one transmit page, so it needs exactly one picture; Show uses the first
    // selected picture and Delete takes them all.
    OpenButton->setEnabled(n == 1);
    ShowButton->setEnabled(n >= 1);
    DeleteButton->setEnabled(n >= 1);
}

void TGalleryWindow::ShowCount()
{
    // shown is the model's current row count; while a filtered query is still pending it is the
    // previous answer's count.
    const int all = int(History->Entries().size()), shown = Model->rowCount();
    if (!History->Loaded())
        CountLabel->setText(QStringLiteral("Reading the history..."));
    else if (Model->CurrentFilter().IsEmpty())
        CountLabel->setText(QStringLiteral("%1 pictures").arg(all));
    else
        CountLabel->setText(QStringLiteral("%1 of %2 pictures").arg(shown).arg(all));
    // The answer came from the list instead: correct, only slower.
    CountLabel->setToolTip(Model->IndexError().isEmpty()
                               ? QString()
                               : QStringLiteral("The history's index cannot be used: ") + Model->IndexError());
}

void TGalleryWindow::DaysChanged()
{
    // Unchecking sends null dates, which switch the day filter off in the model; checking again
    // sends whatever the edits hold.
    const bool on = DaysBox->isChecked();
    FromEdit->setEnabled(on);
    ToEdit->setEnabled(on);
    Model->SetDays(on ? FromEdit->date() : QDate(), on ? ToEdit->date() : QDate());
}

std::optional<TGalleryWindow::TExportChoice> TGalleryWindow::AskExport(TGalleryWindow *window)
{
    // The dialog lives on the stack; the date edits, buttons and layout are its children and go
    // with it when the function returns.
    QDialog dialog(window);
    dialog.setWindowTitle(QStringLiteral("Export Log"));
    // The days on show, or today.
    const bool days = window->DaysBox->isChecked();
    const QDate today = QDateTime::currentDateTimeUtc().date();
    auto *from = new QDateEdit(days ? window->FromEdit->date() : today, &dialog);
    auto *to = new QDateEdit(days ? window->ToEdit->date() : today, &dialog);
    for (QDateEdit *edit : {from, to}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto *form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("From (UTC):"), from);
    form->addRow(QStringLiteral("To (UTC):"), to);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Cancelling the date dialog ends here, before the save dialog is ever shown.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The save dialog proposes Export.adi in the history's save folder; with no folder set it
    // proposes nothing.
    const QString start = window->History->SaveFolder().isEmpty()
                              ? QString()
                              : QDir(window->History->SaveFolder()).filePath(QStringLiteral("Export.adi"));
    const QString path =
        QFileDialog::getSaveFileName(window, QStringLiteral("Export Log"), start,
                                     QStringLiteral("ADIF log (*.adi)"), nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return std::nullopt;
    // The dates are put in order, so choosing the 10th as From and the 3rd as To exports the 3rd
    // through the 10th.
    return TExportChoice{std::min(from->date(), to->date()), std::max(from->date(), to->date()), path};
}

void TGalleryWindow::ExportLog()
{
    const std::optional<TExportChoice> choice = ExportAsker(this);
    if (!choice)
        return;
    // The log written as the pictures go is never the target: it would be
    // replaced by a part of itself.
    if (QFileInfo(choice->Path).absoluteFilePath() == QFileInfo(History->LogPath()).absoluteFilePath())
        throw TError(QStringLiteral("Cannot export the log to %1: it is the log being written")
                         .arg(QDir::toNativeSeparators(choice->Path)));
    // The Exported handler in the constructor replaces this text with the count or clears it on an
    // error.
    ExportLabel->setText(QStringLiteral("Exporting..."));
    History->ExportLog(choice->From, choice->To, choice->Path);
}

void TGalleryWindow::ContextPopup(const QPoint &pos)
{
    // A click on empty space between items gives an invalid index, so no menu appears.
    const QModelIndex index = View->indexAt(pos);
    if (!index.isValid())
        return;
    const THistoryEntry &e = Model->EntryAt(index.row());
    // The menu is parented to the view and deletes itself once hidden, so each right-click makes a
    // fresh menu without piling them up.
    auto *menu = new QMenu(View);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    QAction *block = menu->addAction(QStringLiteral("Block this station"));
    block->setObjectName(QStringLiteral("BlockThisStation"));
    // Callsign and address are copied when the menu opens, so the action does not depend on the
    // row still existing when it is chosen.
    connect(block, &QAction::triggered, this,
            [this, callsign = e.Callsign, address = e.Address] { emit BlockRequested(callsign, address); });
    // popup does not block; the menu is placed at the click, mapped from viewport to screen
    // coordinates.
    menu->popup(View->viewport()->mapToGlobal(pos));
}

void TGalleryWindow::OpenSelected()
{
    // A double-click also arrives here, possibly with several rows selected, so the single-picture
    // rule is checked again.
    const QStringList ids = SelectedIds();
    if (ids.size() == 1)
        emit OpenRequested(ids.first());
}

void TGalleryWindow::ShowSelected()
{
    const QStringList ids = SelectedIds();
    if (ids.isEmpty())
        return;
    // The picture may have left the history since it was selected; then nothing happens.
    const THistoryEntry *e = History->Find(ids.first());
    if (!e)
        return;
    const QString folder = QFileInfo(History->PicturePath(*e)).absolutePath();
    // The folder holding the first selected picture is opened, not the picture itself.
    if (!UrlOpener(QUrl::fromLocalFile(folder)))
        throw TError(QStringLiteral("Cannot show the folder %1").arg(QDir::toNativeSeparators(folder)));
}

void TGalleryWindow::DeleteSelected()
{
    const QStringList ids = SelectedIds();
    if (ids.isEmpty())
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Telvoria"),
                    ids.size() == 1 ? QStringLiteral("Delete this picture from the history?")
                                    : QStringLiteral("Delete these %1 pictures from the history?").arg(ids.size()),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter does not delete anything.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        History->Remove(ids);
}

// ---------------------------------------------------------------- holder

void TGalleryHolder::SavingFailed(TSaving kind, const QString &reason)
{
    // An empty string in SavingReasons means that kind has no problem, so an empty reason is
    // replaced to keep the failure visible. The enum indexes the three slots: Automatic 0, History
    // 1, Log 2.
    SavingReasons[size_t(kind)] = reason.isEmpty() ? QStringLiteral("unknown reason") : reason;
    ShowSaving();
}

void TGalleryHolder::SavingWorked(TSaving kind)
{
    // Most saves succeed, so a success for a kind that had no failure returns here without
    // touching the status bar.
    if (SavingReasons[size_t(kind)].isEmpty())
        return;
    SavingReasons[size_t(kind)].clear();
    ShowSaving();
}

// The present reasons are joined in a fixed order; with History and Log failing the text is
// "Pictures not kept in the history: disk full; Contact log not written: disk full".
void TGalleryHolder::ShowSaving()
{
    QStringList parts;
    if (!SavingReasons[size_t(TSaving::Automatic)].isEmpty())
        parts << QStringLiteral("Automatic save failed: ") + SavingReasons[size_t(TSaving::Automatic)];
    if (!SavingReasons[size_t(TSaving::History)].isEmpty())
        parts << QStringLiteral("Pictures not kept in the history: ") + SavingReasons[size_t(TSaving::History)];
    if (!SavingReasons[size_t(TSaving::Log)].isEmpty())
        parts << QStringLiteral("Contact log not written: ") + SavingReasons[size_t(TSaving::Log)];
    // The same text again changes nothing on screen.
    Notices->Set(TStationStatus::Topic::Saving, parts.join(QStringLiteral("; ")), TStationStatus::Level::Warning);
}

// The holder is parented to the main window and the history to the holder. The Automatic kind has
// no connection here; it is set only through SavingFailed and SavingWorked called from outside.
TGalleryHolder::TGalleryHolder(TTransmitPageTarget *target, QWidget *mainWindow, QMenu *viewMenu,
                               TStationStatus *notices, THistoryLimits limits)
    : QObject(mainWindow), Target(target), MainWindow(mainWindow), Notices(notices)
{
    History = new THistory(limits, this);
    // Appended to the View menu: where the operator looks for what the
    // program shows, and no item that is there already moves.
    Gallery1 = viewMenu->addAction(QStringLiteral("Picture Gallery"));
    Gallery1->setObjectName(QStringLiteral("Gallery1"));
    connect(Gallery1, &QAction::triggered, this, [this] { Guarded([this] { ShowGallery(); }); });
    // Each kind's failure and success signals set and clear that kind's slot, so a later
    // successful save removes the warning again.
    connect(History, &THistory::Failed, this,
            [this](const QString &message) { SavingFailed(TSaving::History, message); });
    connect(History, &THistory::Added, this, [this] { SavingWorked(TSaving::History); });
    connect(History, &THistory::LogFailed, this,
            [this](const QString &message) { SavingFailed(TSaving::Log, message); });
    connect(History, &THistory::LogWritten, this, [this] { SavingWorked(TSaving::Log); });
}

TGalleryHolder::~TGalleryHolder()
{
    // The window's other parts may be gone already: the writes still under
    // way finish without telling anyone.
    History->disconnect(this);
    // The window and its model use the history, so the window goes first; the QPointer is null if
    // the window was never made or already closed.
    delete Window;
    // The history is deleted here rather than left to QObject's cleanup of children, which fixes
    // the order against the window.
    delete History;
    History = nullptr;
}

QString TGalleryHolder::OwnCallsign() const
{
    // Empty when there is no SetupDlg; surrounding spaces in the setting are dropped.
    return SetupDlg ? SetupDlg->EditCall->text().trimmed() : QString();
}

void TGalleryHolder::Start()
{
    // The save path is read from the settings on every call, so a change to the path applies at
    // the next record or show.
    const QString folder = SetupDlg ? SetupDlg->EditPath->text() : QString();
    History->Open(folder);
}

void TGalleryHolder::Received(const exchange::Reception &reception, const QString &callsign,
                              bool answeredAutomatically)
{
    // A reception without bytes records nothing but still counts as an arrival for the attention
    // request below.
    if (!reception.Bytes.isEmpty()) {
        Start();
        THistoryEntry e;
        e.Direction = THistoryDirection::Received;
        // When it arrived, not when it was filed: filing may wait for the
        // directory or an answer, and overlapping pictures keep their order.
        e.Time = reception.EndedUtc.isValid() ? reception.EndedUtc : QDateTime::currentDateTimeUtc();
        e.Callsign = callsign;
        e.Address = reception.Peer;
        // The port is taken from the kind of picture, not from the connection.
        e.Port = reception.Kind == exchange::PictureKind::Large ? exchange::kLargePort : exchange::kSmallPort;
        e.AutoAnswered = answeredAutomatically;
        e.Station = OwnCallsign();
        History->Record(e, reception.Bytes);
    }
    // Once per picture, only while the operator looks elsewhere.
    if (!MainWindow->isActiveWindow()) {
        ++Alerts;
        QApplication::alert(MainWindow);
    }
}

void TGalleryHolder::Sent(const QByteArray &bytes, const QString &destination, bool large)
{
    if (bytes.isEmpty())
        return;
    Start();
    THistoryEntry e;
    e.Direction = THistoryDirection::Sent;
    e.Time = QDateTime::currentDateTimeUtc();
    // The callsign comes from the transmit page's lookup of the destination.
    e.Callsign = Target->CallsignOf(destination);
    e.Address = destination;
    e.Port = large ? exchange::kLargePort : exchange::kSmallPort;
    e.Station = OwnCallsign();
    History->Record(e, bytes);
}

void TGalleryHolder::ShowGallery()
{
    // Start runs before the window exists, so a new window's model reads the history of the
    // current save folder.
    Start();
    // The window is made on first show, and made again if it was destroyed, since the QPointer
    // then reads null; the signals are connected only when it is made, so they are never doubled.
    if (!Window) {
        Window = new TGalleryWindow(History, MainWindow);
        connect(Window, &TGalleryWindow::OpenRequested, this,
                [this](const QString &id) { Guarded([&] { OpenIntoTransmitPage(id); }); });
        connect(Window, &TGalleryWindow::BlockRequested, this, &TGalleryHolder::BlockRequested);
        // Over the main window, where the operator is looking.
        Window->move(MainWindow->geometry().center() - Window->rect().center());
    }
    Window->show();
    Window->raise();
    Window->activateWindow();
}

void TGalleryHolder::OpenIntoTransmitPage(const QString &id)
{
    // An id no longer in the history opens nothing and raises no error.
    const THistoryEntry *e = History->Find(id);
    if (!e)
        return;
    const QString path = History->PicturePath(*e);
    // Decoded on the worker that loads files. Not a file of the operator's:
    // "Save" must never write into the history, and there is nothing for
    // "Reload" to read again.
    Target->LoadPicture([path, extension = e->Extension] { return TGalleryModel::ReadPicture(path, extension); },
                        TPictureOrigin::FromGallery(),
                        QStringLiteral("Cannot open file %1").arg(QDir::toNativeSeparators(path)));
}
