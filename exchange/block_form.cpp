// The block list as the window sees it: the Setup menu's "Block List"
// window, "Block this station" on the station list (and, through the
// gallery's holder, on the gallery), the marks on blocked stations' rows,
// and the receiver's refusal of blocked peers.
#include "exchange/block.h"

#include "app/guard.h"
#include "base/inifile.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "directory/stationgrid.h"
#include "history/gallery.h"

#include <QAction>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

namespace {

// The callsign the receive path gives a sender the list does not name.
const QString kUnknown = QStringLiteral("Unknown");

} // namespace

// ---------------------------------------------------------------- window

TBlockWindow::TBlockWindow(TBlockHolder *holder, QWidget *parent) : QWidget(parent, Qt::Window), Holder(holder)
{
    setWindowTitle(QStringLiteral("Block List"));
    setObjectName(QStringLiteral("BlockWindow"));
    resize(460, 360);
    CallsignList = new QListWidget(this);
    CallsignList->setObjectName(QStringLiteral("BlockedCallsigns"));
    AddressList = new QListWidget(this);
    AddressList->setObjectName(QStringLiteral("BlockedAddresses"));
    // Several entries can be chosen at once; RemoveChosen hands them all to one Unblock call, so
    // the file is written once for the lot.
    for (QListWidget *list : {CallsignList, AddressList})
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    CallsignEdit = new QLineEdit(this);
    CallsignEdit->setObjectName(QStringLiteral("BlockCallsignEdit"));
    CallsignEdit->setPlaceholderText(QStringLiteral("callsign"));
    AddressEdit = new QLineEdit(this);
    AddressEdit->setObjectName(QStringLiteral("BlockAddressEdit"));
    AddressEdit->setPlaceholderText(QStringLiteral("IPv4, IPv6 or PREFIX/64"));
    // Longer than any entry that parses, so a paste is seen whole and refused.
    CallsignEdit->setMaxLength(64);
    AddressEdit->setMaxLength(128);
    AddCallsignButton = new QPushButton(QStringLiteral("Add Callsign"), this);
    AddCallsignButton->setObjectName(QStringLiteral("BlockAddCallsign"));
    AddAddressButton = new QPushButton(QStringLiteral("Add Address"), this);
    AddAddressButton->setObjectName(QStringLiteral("BlockAddAddress"));
    RemoveButton = new QPushButton(QStringLiteral("Remove"), this);
    RemoveButton->setObjectName(QStringLiteral("BlockRemove"));
    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("BlockProblems"));
    // Entries quote what was typed or read: never markup.
    ProblemLabel->setTextFormat(Qt::PlainText);
    ProblemLabel->setWordWrap(true);

    // Two columns: callsigns on the left and addresses on the right. The problem label spans both
    // columns in row 4, and Remove sits alone at the bottom right.
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Callsigns"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Addresses"), this), 0, 1);
    grid->addWidget(CallsignList, 1, 0);
    grid->addWidget(AddressList, 1, 1);
    grid->addWidget(CallsignEdit, 2, 0);
    grid->addWidget(AddressEdit, 2, 1);
    grid->addWidget(AddCallsignButton, 3, 0);
    grid->addWidget(AddAddressButton, 3, 1);
    grid->addWidget(ProblemLabel, 4, 0, 1, 2);
    grid->addWidget(RemoveButton, 5, 1, Qt::AlignRight);

    // Return in an edit does the same as its button, so both paths go through AddCallsign or
    // AddAddress.
    connect(AddCallsignButton, &QPushButton::clicked, this, [this] { Guarded([this] { AddCallsign(); }); });
    connect(AddAddressButton, &QPushButton::clicked, this, [this] { Guarded([this] { AddAddress(); }); });
    connect(CallsignEdit, &QLineEdit::returnPressed, this, [this] { Guarded([this] { AddCallsign(); }); });
    connect(AddressEdit, &QLineEdit::returnPressed, this, [this] { Guarded([this] { AddAddress(); }); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { Guarded([this] { RemoveChosen(); }); });
    // Any change the holder makes, including one from the station list or the gallery, redraws
    // this window through Changed, so the add and remove handlers never call ShowList themselves.
    connect(Holder, &TBlockHolder::Changed, this, &TBlockWindow::ShowList);
    ShowList();
}

void TBlockWindow::ShowList()
{
    // Each list is cleared before it is filled, or entries would repeat. The label is rewritten
    // too, so a message left by a failed add gives way to the file's problems once the list
    // changes.
    CallsignList->clear();
    CallsignList->addItems(Holder->List.Callsigns());
    AddressList->clear();
    AddressList->addItems(Holder->List.Addresses());
    ProblemLabel->setText(Holder->FileProblems.isEmpty()
                              ? QString()
                              : QStringLiteral("Not used from Telvoria.ini: ") +
                                    Holder->FileProblems.join(QStringLiteral("; ")));
}

void TBlockWindow::AddCallsign()
{
    QString why;
    const QString entry = CallsignEdit->text();
    // On failure the typed text stays in the edit for correcting, and the label reads "entry:
    // reason". A success clears the edit, and the list itself refreshes through Changed.
    if (!Holder->BlockCallsign(entry, &why)) {
        ProblemLabel->setText(QStringLiteral("%1: %2").arg(entry, why));
        return;
    }
    CallsignEdit->clear();
}

void TBlockWindow::AddAddress()
{
    QString why;
    const QString entry = AddressEdit->text();
    if (!Holder->BlockAddress(entry, &why)) {
        ProblemLabel->setText(QStringLiteral("%1: %2").arg(entry, why));
        return;
    }
    AddressEdit->clear();
}

void TBlockWindow::RemoveChosen()
{
    QStringList callsigns, addresses;
    // The selected texts are exactly what ShowList took from the list, so they serve as the keys
    // to remove.
    for (const QListWidgetItem *item : CallsignList->selectedItems())
        callsigns << item->text();
    for (const QListWidgetItem *item : AddressList->selectedItems())
        addresses << item->text();
    Holder->Unblock(callsigns, addresses);
}

// ---------------------------------------------------------------- holder

TBlockHolder::TBlockHolder(QWidget *mainWindow, QMenu *setupMenu, TStationStatus *notices)
    : QObject(mainWindow), MainWindow(mainWindow), Notices(notices)
{
    // Appended: no item of the Setup menu moves.
    BlockList1 = setupMenu->addAction(QStringLiteral("Block List"));
    BlockList1->setObjectName(QStringLiteral("BlockList1"));
    connect(BlockList1, &QAction::triggered, this, [this] { Guarded([this] { ShowWindow(); }); });
}

TBlockHolder::~TBlockHolder()
{
    // The window's parent is the main window, so it may already be gone. Window is a QPointer and
    // then reads null, and deleting null does nothing.
    delete Window;
}

QString TBlockHolder::IniPath() const
{
    return IniPathIn(QDir::currentPath());
}

void TBlockHolder::Load()
{
    // Read returns the entries it could not use; they are kept for the window's label and for the
    // status notice.
    FileProblems = List.Read(IniPath());
    ShowNotice();
    emit Changed();
}

void TBlockHolder::Keep()
{
    // The list works from now on, kept or not; a file that cannot take it
    // says so in its box.
    emit Changed();
    List.Write(IniPath());
}

bool TBlockHolder::BlockCallsign(const QString &entry, QString *why)
{
    // why may be null: BlockStation passes none for the callsign it tries first.
    if (!List.AddCallsign(entry, why))
        return false;
    Keep();
    return true;
}

bool TBlockHolder::BlockAddress(const QString &entry, QString *why)
{
    if (!List.AddAddress(entry, why))
        return false;
    Keep();
    return true;
}

void TBlockHolder::Unblock(const QStringList &callsigns, const QStringList &addresses)
{
    bool changed = false;
    // The removal is called before the || so every entry is tried; written the other way round,
    // the first success would short-circuit the rest.
    for (const QString &c : callsigns)
        changed = List.RemoveCallsign(c) || changed;
    for (const QString &a : addresses)
        changed = List.RemoveAddress(a) || changed;
    // The file is written only when at least one entry actually went.
    if (changed)
        Keep();
}

void TBlockHolder::BlockStation(const QString &callsign, const QString &address)
{
    // A callsign of "Unknown", or one BlockCallsign refuses, falls through to the address; that
    // refusal's reason is not kept.
    if (callsign.trimmed() != kUnknown && BlockCallsign(callsign))
        return;
    QString why;
    // When the address fails too, the thrown TError carries its reason, and the address is quoted
    // only if it is not blank.
    if (!BlockAddress(address, &why))
        throw TError(address.trimmed().isEmpty() ? QStringLiteral("Cannot block this station: %1").arg(why)
                                                 : QStringLiteral("Cannot block this station: %1: %2").arg(address, why));
}

QMenu *TBlockHolder::StationMenu(const QString &callsign, const QString &address, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *block = menu->addAction(QStringLiteral("Block this station"));
    block->setObjectName(QStringLiteral("BlockThisStation"));
    // The enabled state is judged by the key BlockStation tries first: the callsign for a named
    // station, otherwise the address.
    const bool known = callsign.trimmed() != kUnknown && !callsign.trimmed().isEmpty();
    const bool blocked = known ? List.IsCallsignBlocked(callsign) : List.IsBlocked(QHostAddress(address.trimmed()));
    block->setEnabled(!blocked);
    // callsign and address are copied into the lambda because it runs after this call returns; the
    // inner [&] refers to those copies.
    connect(block, &QAction::triggered, this,
            [this, callsign, address] { Guarded([&] { BlockStation(callsign, address); }); });
    // The caller owns the menu; CallList1ContextPopup deletes it once it hides.
    return menu;
}

void TBlockHolder::Refused(const QString &peer, const QString &why)
{
    ++RefusedCount;
    // A reason equal to the peer is shown once; otherwise the text is "peer: reason".
    LastRefused = why == peer ? peer : QStringLiteral("%1: %2").arg(peer, why);
    ShowNotice();
}

void TBlockHolder::ShowNotice()
{
    QStringList parts;
    // With no refusals and no file problems the topic is set to an empty text. Only file problems
    // raise it to a warning; refusals stay at the normal level.
    if (RefusedCount)
        parts << QStringLiteral("Blocked connections: %1 (last from %2)").arg(RefusedCount).arg(LastRefused);
    if (!FileProblems.isEmpty())
        parts << QStringLiteral("Block list entries not used: %1").arg(FileProblems.join(QStringLiteral("; ")));
    Notices->Set(TStationStatus::Topic::Blocked, parts.join(QStringLiteral("; ")),
                 FileProblems.isEmpty() ? TStationStatus::Level::Normal : TStationStatus::Level::Warning);
}

void TBlockHolder::ShowWindow()
{
    // Made and centred over the main window on the first show only; later shows reuse it where it
    // was left.
    if (!Window) {
        Window = new TBlockWindow(this, MainWindow);
        Window->move(MainWindow->geometry().center() - Window->rect().center());
    }
    // Refreshed on every show, which also replaces any old message in the label.
    Window->ShowList();
    Window->show();
    Window->raise();
    Window->activateWindow();
}

// ---------------------------------------------------------------- main window

void TSSTVForm::BindBlocking()
{
    // The connections are made before Load so that the Changed it emits already marks the rows and
    // reaches the gallery path.
    Blocking = new TBlockHolder(this, Setup1, &StationStatus->Notices());
    connect(Blocking, &TBlockHolder::Changed, this, [this] { MarkBlockedStations(); });
    connect(Gallery, &TGalleryHolder::BlockRequested, this, [this](const QString &callsign, const QString &address) {
        Guarded([&] { Blocking->BlockStation(callsign, address); });
    });
    CallList1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CallList1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { Guarded([&] { CallList1ContextPopup(pos); }); });
    // NoteStationList then hands the list the current rows and marks them again.
    Blocking->Load();
    NoteStationList();
}

QString TSSTVForm::BlockedBy(const QHostAddress &peer) const
{
    // Before BindBlocking has run, nothing counts as blocked.
    return Blocking ? Blocking->List.BlockedBy(peer) : QString();
}

void TSSTVForm::NoteStationList()
{
    if (!Blocking)
        return;
    std::vector<std::pair<QString, QString>> rows;
    // Text row 0 has no row in the grid; grid row r is text row r+1, as MarkBlockedStations and
    // the context popup both read it.
    for (int row = 1; row < StationTexts.RowCount(); ++row)
        rows.emplace_back(StationTexts.Cell(0, row), StationTexts.Cell(1, row));
    Blocking->List.SetStations(rows);
    MarkBlockedStations();
}

void TSSTVForm::MarkBlockedStations()
{
    // When CallList1 is not a TStationGrid, no rows are marked.
    auto *grid = qobject_cast<TStationGrid *>(CallList1);
    if (!grid || !Blocking)
        return;
    grid->MarkRows([this](int row) {
        const QString callsign = CallListCell(0, row + 1), address = CallListCell(1, row + 1).trimmed();
        // A row without a callsign is never marked, even if its address is blocked.
        if (callsign.trimmed().isEmpty())
            return false;
        return Blocking->List.IsCallsignBlocked(callsign) || Blocking->List.IsBlocked(QHostAddress(address));
    });
}

void TSSTVForm::CallList1ContextPopup(const QPoint &pos)
{
    // rowAt gives -1 below the last row, so row becomes 0 and is caught by row < 1.
    const int row = CallList1->rowAt(pos.y()) + 1;
    const QString callsign = CallListCell(0, row);
    // Rows that hold no station ("NOT Connected !") have nothing to block.
    if (row < 1 || callsign.trimmed().isEmpty())
        return;
    QMenu *menu = Blocking->StationMenu(callsign, CallListCell(1, row), CallList1);
    // A menu is made for each popup, and deleteLater frees it once it hides.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // pos is in viewport coordinates and is mapped to the screen. popup returns at once, which is
    // why the menu deletes itself on hiding.
    menu->popup(CallList1->viewport()->mapToGlobal(pos));
}
