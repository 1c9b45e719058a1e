// Replies with templates: the template window and the reply command, bound
// to the main window.
#include "templates/replies.h"

#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "exchange/transfercodec.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The callsign a preview is filled for before anything has been received.
const QString kPreviewCall = QStringLiteral("N0CALL");
// The label size the preview is scaled to, ignoring aspect, whatever size the page has.
constexpr QSize kPreviewSize{256, 192};
const QString kAnsweredWithout = QStringLiteral("Answered without template: ");

// The key of a layer shown in a column, or "" where the layer has none.
QString KeyOf(const QString &type, int column)
{
    // Maps a layer type and column to the draft key edited there, or "" when that column has
    // nothing for the type. For example, "text" in ColH gives "height" and "rect" in ColH gives
    // "h". "rect" in ColText gives "", and that cell is made read-only.
    const bool text = type == QStringLiteral("text");
    switch (column) {
    case TTemplateWindow::ColText:
        return text ? QStringLiteral("text") : type == QStringLiteral("image") ? QStringLiteral("file") : QString();
    case TTemplateWindow::ColColour:
        return text || type == QStringLiteral("rect") ? QStringLiteral("colour") : QString();
    case TTemplateWindow::ColX: return QStringLiteral("x");
    case TTemplateWindow::ColY: return QStringLiteral("y");
    case TTemplateWindow::ColW: return QStringLiteral("w");
    case TTemplateWindow::ColH: return text ? QStringLiteral("height") : QStringLiteral("h");
    default: return QString();
    }
}
} // namespace

// ---- The window ----

TTemplateWindow::TTemplateWindow(TReplyHolder *holder, QWidget *parent) : QWidget(parent, Qt::Window), Holder(holder)
{
    setWindowTitle(QStringLiteral("Reply Templates"));
    setObjectName(QStringLiteral("TemplateWindow"));

    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("TemplateList"));
    List->setFixedWidth(170);
    StockBox = new QComboBox(this);
    for (const TStockTemplate &stock : StockReplyTemplates())
        StockBox->addItem(stock.Name);
    CreateButton = new QPushButton(QStringLiteral("Create"), this);
    auto *stockRow = new QHBoxLayout;
    stockRow->addWidget(StockBox, 1);
    stockRow->addWidget(CreateButton);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Templates"), this));
    left->addWidget(List, 1);
    left->addWidget(new QLabel(QStringLiteral("New from a stock template"), this));
    left->addLayout(stockRow);

    Preview = new QLabel(this);
    Preview->setFixedSize(kPreviewSize);
    Preview->setFrameStyle(QFrame::Box);
    Preview->setAlignment(Qt::AlignCenter);
    // The report field starts from the holder's Report, so it shows the same text across
    // reopenings of the window.
    ReportEdit = new QLineEdit(Holder->Report, this);
    ReportEdit->setMaxLength(40);
    UseBox = new QComboBox(this);
    SendButton = new QPushButton(QStringLiteral("Send Reply ->"), this);
    auto *form = new QVBoxLayout;
    form->addWidget(Preview);
    auto *reportRow = new QHBoxLayout;
    reportRow->addWidget(new QLabel(QStringLiteral("Report"), this));
    reportRow->addWidget(ReportEdit, 1);
    form->addLayout(reportRow);
    auto *useRow = new QHBoxLayout;
    useRow->addWidget(new QLabel(QStringLiteral("Replies use"), this));
    useRow->addWidget(UseBox, 1);
    form->addLayout(useRow);
    form->addWidget(SendButton);
    form->addStretch(1);

    auto *top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(form, 1);

    Layers = new QTableWidget(0, ColCount, this);
    Layers->setObjectName(QStringLiteral("TemplateLayers"));
    Layers->setHorizontalHeaderLabels({QStringLiteral("Layer"), QStringLiteral("Text or File"),
                                       QStringLiteral("Colour"), QStringLiteral("X"), QStringLiteral("Y"),
                                       QStringLiteral("W"), QStringLiteral("H")});
    Layers->horizontalHeader()->setSectionResizeMode(ColText, QHeaderView::Stretch);
    Layers->verticalHeader()->hide();
    Layers->setMinimumHeight(160);
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    PutButton = new QPushButton(QStringLiteral("Into Transmit Page"), this);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("TemplateMessage"));
    MessageLabel->setWordWrap(true);
    MessageLabel->setTextFormat(Qt::PlainText);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(SaveButton);
    buttons->addWidget(PutButton);
    buttons->addStretch(1);

    auto *all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(Layers, 1);
    all->addLayout(buttons);
    all->addWidget(MessageLabel);
    resize(620, 520);

    connect(List, &QListWidget::currentTextChanged, this, [this](const QString &name) {
        // The lambda captures by reference, which is fine because Guarded is called at once within
        // the slot while name is still alive.
        Guarded([&] { Select(name); });
    });
    connect(CreateButton, &QPushButton::clicked, this, [this] { Guarded([this] { CreateClick(); }); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { Guarded([this] { SaveClick(); }); });
    connect(PutButton, &QPushButton::clicked, this, [this] { Guarded([this] { PutClick(); }); });
    connect(SendButton, &QPushButton::clicked, this, [this] { Guarded([this] { Holder->SendReply1Click(); }); });
    connect(Layers, &QTableWidget::cellChanged, this,
            [this](int row, int column) { Guarded([&] { LayerEdited(row, column); }); });
    connect(ReportEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // This is not wrapped in Guarded. The typed report goes straight to the holder, so both
        // the preview and later answers use it.
        Holder->Report = text;
        UpdatePreview();
    });
    connect(UseBox, &QComboBox::activated, this, [this](int index) {
        // activated fires only on the user's choice, not on FillUseBox's setCurrentIndex calls, so
        // refilling never rewrites [Reply]. Index 0, "(no template)", and -1 both choose none.
        Guarded([&] { Holder->ChooseTemplate(index <= 0 ? QString() : UseBox->itemText(index)); });
    });
    // The send button mirrors SendReply1. QAction::changed also fires when its enabled state
    // changes.
    SendButton->setEnabled(Holder->SendReply1->isEnabled());
    connect(Holder->SendReply1, &QAction::changed, this,
            [this] { SendButton->setEnabled(Holder->SendReply1->isEnabled()); });
    // Refresh runs last because Select uses Layers, the buttons and Preview, which must all exist
    // by then.
    Refresh();
}

void TTemplateWindow::ShowMessage(const QString &text, bool error)
{
    MessageLabel->setText(text);
    // The red style marks an error. UpdatePreview looks for "red" here to know whether an error
    // message is on show.
    MessageLabel->setStyleSheet(error ? QStringLiteral("color: red;") : QString());
}

void TTemplateWindow::FillUseBox()
{
    UseBox->clear();
    UseBox->addItem(QStringLiteral("(no template)"));
    UseBox->addItems(ListReplyTemplates(TReplyHolder::StationFolder()));
    // findText gives -1 for a name with no file, and that name is then appended as the last item.
    // For example, a chosen "old" that was deleted shows as the last entry.
    const int at = Holder->TemplateName.isEmpty() ? 0 : UseBox->findText(Holder->TemplateName);
    if (at < 0) {
        // A chosen template whose file has gone is still shown as chosen.
        UseBox->addItem(Holder->TemplateName);
        UseBox->setCurrentIndex(UseBox->count() - 1);
    } else {
        UseBox->setCurrentIndex(at);
    }
}

void TTemplateWindow::Refresh()
{
    // Current is copied because Select clears it. The blocker keeps clear, addItems and
    // setCurrentItem from firing currentTextChanged, so Select runs just once, below.
    const QString keep = Current;
    const QSignalBlocker block(List);
    List->clear();
    List->addItems(ListReplyTemplates(TReplyHolder::StationFolder()));
    FillUseBox();
    const QList<QListWidgetItem *> found = keep.isEmpty() ? QList<QListWidgetItem *>{}
                                                          : List->findItems(keep, Qt::MatchExactly);
    if (!found.isEmpty())
        List->setCurrentItem(found.first());
    else if (List->count() > 0)
        List->setCurrentRow(0);
    // An empty list gives an empty name, which clears the draft, the layers and the preview.
    Select(List->currentItem() ? List->currentItem()->text() : QString());
}

void TTemplateWindow::Select(const QString &name)
{
    // All state is cleared before reading, so a file that fails to read leaves nothing of the
    // previous template. Current is set only after Read succeeds.
    Current.clear();
    Draft = TTemplateDraft();
    PreviewPicture = QImage();
    ShowMessage(QString(), false);
    if (!name.isEmpty()) {
        try {
            Draft = TTemplateDraft::Read(TReplyHolder::StationFolder(), name);
            Current = name;
        } catch (const TError &e) {
            // Broken: shown as what is wrong, and nothing of it is offered.
            ShowMessage(e.message(), true);
        }
    }
    FillLayers();
    // Editing, saving and putting are offered only for a template that read whole.
    Layers->setEnabled(!Current.isEmpty());
    SaveButton->setEnabled(!Current.isEmpty());
    PutButton->setEnabled(!Current.isEmpty());
    UpdatePreview();
}

void TTemplateWindow::FillLayers()
{
    // Blocked so that setting items does not fire cellChanged into LayerEdited. With no Current,
    // the table is emptied to 0 rows.
    const QSignalBlocker block(Layers);
    const int rows = Current.isEmpty() ? 0 : Draft.LayerCount();
    Layers->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const QString type = Draft.LayerType(row);
        for (int column = 0; column < ColCount; ++column) {
            const QString key = KeyOf(type, column);
            auto *item = new QTableWidgetItem(column == ColType ? type : key.isEmpty() ? QString()
                                                                                       : Draft.Value(row, key));
            // The type column and columns without a key are read-only, matching the key check in
            // LayerEdited.
            if (column == ColType || key.isEmpty())
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            Layers->setItem(row, column, item);
        }
    }
}

void TTemplateWindow::LayerEdited(int row, int column)
{
    // Guards against edits arriving for rows the draft no longer has.
    if (Current.isEmpty() || row < 0 || row >= Draft.LayerCount())
        return;
    const QString key = KeyOf(Draft.LayerType(row), column);
    if (key.isEmpty())
        return;
    // The change lives only in the draft until SaveClick writes it.
    Draft.SetValue(row, key, Layers->item(row, column)->text());
    UpdatePreview();
}

void TTemplateWindow::UpdatePreview()
{
    // Reset first so PutClick finds a null picture whenever any step below throws.
    PreviewPicture = QImage();
    if (Current.isEmpty()) {
        Preview->clear();
        return;
    }
    const QString shown = TemplateFilePath(Current);
    try {
        TReplyTemplate tpl = Draft.Check(shown);
        LoadTemplatePictures(TReplyHolder::StationFolder(), shown, tpl);
        const QString address = Holder->Form->LastRxAddress;
        // Before anything is received, the preview is filled for kPreviewCall with no received
        // picture. An empty address also skips the information lookup in ContextFor.
        const TReplyContext context = address.isEmpty()
            ? Holder->ContextFor(QString(), kPreviewCall, QImage())
            : Holder->ContextFor(address, Holder->Form->CallsignOf(address), Holder->LastReceived());
        // The preview is the large page whatever the send mode.
        PreviewPicture = Holder->SelectedTransmitPage().convertToFormat(QImage::Format_RGB888);
        RenderReplyTemplate(tpl, context, PreviewPicture);
        Preview->setPixmap(QPixmap::fromImage(
            PreviewPicture.scaled(kPreviewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        // Only an error is cleared, so a message such as "Saved …" stays on show.
        if (MessageLabel->styleSheet().contains(QStringLiteral("red")))
            ShowMessage(QString(), false);
    } catch (const TError &e) {
        Preview->clear();
        ShowMessage(e.message(), true);
    }
}

void TTemplateWindow::CreateClick()
{
    const QString name = CreateFromStock(TReplyHolder::StationFolder(), StockBox->currentText());
    // Current is set before Refresh so that Refresh's kept name selects the new file. The message
    // comes after Refresh because Select clears it.
    Current = name;
    Refresh();
    ShowMessage(QStringLiteral("Created %1").arg(TemplateFilePath(name)), false);
}

void TTemplateWindow::SaveClick()
{
    if (Current.isEmpty())
        return;
    try {
        // The draft as edited is written. Errors are reported here, not thrown, so the edits are
        // kept for another try.
        SaveTemplateFile(TReplyHolder::StationFolder(), Current, Draft.ToBytes());
    } catch (const TError &e) {
        // The file keeps what it held.
        ShowMessage(QStringLiteral("Not saved: %1").arg(e.message()), true);
        return;
    }
    ShowMessage(QStringLiteral("Saved %1").arg(TemplateFilePath(Current)), false);
}

void TTemplateWindow::PutClick()
{
    // The picture is redrawn from the current draft, so what is put matches unsaved edits. A null
    // result means the draft failed, and the error is already shown.
    UpdatePreview();
    if (PreviewPicture.isNull())
        return;
    Holder->Form->PutIntoTransmitPage(PreviewPicture, TPictureOrigin::FromTemplate());
}

// ---- The holder ----

TReplyHolder::TReplyHolder(TSSTVForm *form) : QObject(form), Form(form)
{
    // Reads [Reply] once at start. Later changes go through ChooseTemplate and SaveSettings.
    TemplateName = ReadReplySettings(StationFolder()).Template;
    ReplyTemplates1 = form->Text1->addAction(QStringLiteral("Reply Templates"));
    ReplyTemplates1->setObjectName(QStringLiteral("ReplyTemplates1"));
    SendReply1 = form->Text1->addAction(QStringLiteral("Send Reply To Last Received"));
    SendReply1->setObjectName(QStringLiteral("SendReply1"));
    // No room beside "Send To  Last Received ->" without moving a control:
    // the reply has a key, and a button in the template window.
    SendReply1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // ApplicationShortcut makes Ctrl+R work from the template window as well as the main window.
    SendReply1->setShortcutContext(Qt::ApplicationShortcut);
    // The key works also while the Text menu is off (a zoomed view).
    form->addAction(SendReply1);
    // Enabled exactly when "Send To  Last Received ->" is.
    SendReply1->setEnabled(form->SendToRX->isEnabled());
    SendToRXButton = form->SendToRX;
    // The filter, not a signal, tracks the button, since QWidget has no enabled-changed signal.
    SendToRXButton->installEventFilter(this);
    connect(ReplyTemplates1, &QAction::triggered, this, Handler(this, &TReplyHolder::ReplyTemplates1Click));
    connect(SendReply1, &QAction::triggered, this, Handler(this, &TReplyHolder::SendReply1Click));
}

bool TReplyHolder::eventFilter(QObject *watched, QEvent *event)
{
    // The event is always passed on, so the button behaves as before.
    if (event->type() == QEvent::EnabledChange && watched == SendToRXButton)
        SendReply1->setEnabled(SendToRXButton->isEnabled());
    return QObject::eventFilter(watched, event);
}

QString TReplyHolder::StationFolder()
{
    // The working directory, so templates and settings follow wherever the program was started
    // from.
    return QDir::currentPath();
}

TReplyContext TReplyHolder::ContextFor(const QString &address, const QString &callsign, const QImage &received) const
{
    TReplyContext c;
    c.TheirCall = callsign;
    // With no settings dialog, MyCall is left empty.
    c.MyCall = SetupDlg ? SetupDlg->EditCall->text() : QString();
    if (!address.isEmpty()) {
        // Column 1 of rows 1..last is searched for the address. The last row is capped by both
        // StationCount and the table, so no row past either is read. For example, with
        // StationCount 10 and 6 rows, rows 1 to 5 are searched. The first match wins, and no match
        // leaves TheirInfo empty.
        const int last = std::min<int>(Form->StationCount, Form->CallListRowCount() - 1);
        for (int row = 1; row <= last; ++row)
            if (Form->CallListCell(1, row) == address) {
                c.TheirInfo = Form->CallListCell(2, row);
                break;
            }
    }
    c.Report = Report;
    c.Utc = QDateTime::currentDateTimeUtc();
    // The number this answer will have. Answers grows only after drawing succeeds, so a failed
    // draw does not use up a number.
    c.Serial = Answers + 1;
    c.Received = received;
    return c;
}

QImage TReplyHolder::LastReceived() const
{
    if (Form->LastRxAddress.isEmpty())
        return QImage();
    // The mask keeps the index in 0..3. For example, cursor 5 reads page 1.
    return Form->RxPages[Form->RxPageCursor & 3];
}

QImage TReplyHolder::SelectedTransmitPage() const
{
    return Form->TxPageShown ? Form->Image1 : Form->TxPages[Form->TxPageIndex & 3];
}

QImage TReplyHolder::DrawWith(const TReplyTemplate &tpl, const QImage &page, const TReplyContext &context) const
{
    // Drawn at the size it goes out in, so the letters are not squeezed
    // after they are drawn.
    QImage answer = Form->RadioButton1->isChecked()
        ? page.convertToFormat(QImage::Format_RGB888)
        : exchange::StretchNearest(page, exchange::kSmallWidth, exchange::kSmallHeight);
    RenderReplyTemplate(tpl, context, answer);
    return answer;
}

QImage TReplyHolder::AutomaticAnswer(const QImage &page, const QString &peer, const QString &callsign,
                                     const QImage &received)
{
    if (TemplateName.isEmpty())
        return QImage();
    TStationStatus &notices = Form->StationStatus->Notices();
    try {
        // Cache.Get and DrawWith throw TError, which is caught below, so an automatic answer never
        // propagates an error.
        const TReplyTemplate tpl = Cache.Get(StationFolder(), TemplateName);
        const QImage answer = DrawWith(tpl, page, ContextFor(peer, callsign, received));
        ++Answers;
        // A template mended since its failure takes the warning away; other
        // settings' warnings stay.
        if (notices.Text(TStationStatus::Topic::Settings).startsWith(kAnsweredWithout))
            notices.Set(TStationStatus::Topic::Settings, QString());
        return answer;
    } catch (const TError &e) {
        // The failure becomes a warning under Settings and the page goes unanswered by template.
        notices.Set(TStationStatus::Topic::Settings,
                    kAnsweredWithout + e.message(),
                    TStationStatus::Level::Warning);
        return QImage();
    }
}

void TReplyHolder::SendReply1Click()
{
    const QString address = Form->LastRxAddress;
    if (address.isEmpty())
        throw TError(QStringLiteral("No picture has been received yet: there is nobody to reply to."));
    QImage answer = SelectedTransmitPage();
    if (!TemplateName.isEmpty()) {
        // A template that cannot be used sends nothing: the error says why.
        const TReplyTemplate tpl = Cache.Get(StationFolder(), TemplateName);
        answer = DrawWith(tpl, answer, ContextFor(address, Form->CallsignOf(address), LastReceived()));
        ++Answers;
    }
    // The destination is set and Auto Respond unticked before the picture is handed to
    // SendPicture.
    Form->SetSendDestination(address, true);
    UntickAutoRespond();
    Form->SendPicture(answer);
}

void TReplyHolder::ReplyTemplates1Click()
{
    // The QPointer turns null when the window is destroyed, so a new one is made. An existing
    // window is refreshed so files added since then appear.
    if (!Window)
        Window = new TTemplateWindow(this, Form);
    else
        Window->Refresh();
    Window->show();
    Window->raise();
    Window->activateWindow();
}

void TReplyHolder::UntickAutoRespond()
{
    // Nothing is written when the dialog does not exist or Auto Respond is already off.
    if (!SetupDlg || !SetupDlg->AutoTX->isChecked())
        return;
    SetupDlg->AutoTX->setChecked(false);
    SaveSettings();
}

void TReplyHolder::ChooseTemplate(const QString &name)
{
    TemplateName = name;
    // The cache is emptied so the next answer reads the newly chosen file.
    Cache.Forget();
    SaveSettings();
}

void TReplyHolder::SaveSettings()
{
    TReplySettings s;
    // Without the dialog, AutoRespond and Page keep whatever a default TReplySettings holds.
    if (SetupDlg) {
        s.AutoRespond = SetupDlg->AutoTX->isChecked();
        s.Page = SetupDlg->AutoTXPage->currentIndex();
    }
    s.Template = TemplateName;
    try {
        WriteReplySettings(StationFolder(), s);
    } catch (const TError &e) {
        // A write failure is only reported. TemplateName keeps the new choice in memory for this
        // run.
        Form->StationStatus->Notices().Set(TStationStatus::Topic::Settings,
                                           QStringLiteral("Reply settings not kept: %1").arg(e.message()),
                                           TStationStatus::Level::Warning);
    }
}
