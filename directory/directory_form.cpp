// The directory service as the window sees it: the four server buttons, the
// repeat timer, the exchanges of the directory client and the choice of a
// station.
//
// One exchange is one connection to the server in use, or to the next
// listed ones when it fails (directory/directoryclient.h): the request is
// chosen when a connection is up, and the round reports the reply or the
// failure once. DirectoryBusy is set exactly while an exchange is open.
// Every exchange ends: by its reply, by a socket error, or by the time
// limits, which count as errors. So every wait on DirectoryBusy ends too.
#include "base/ansitext.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"

#include "app/growinglayout.h"
#include "app/listenaddress.h"
#include "directory/directoryclient.h"
#include "directory/directorycore.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace {

// The steady clock the times on line are counted by, in milliseconds.
qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The minutes on line, the grid's fourth column, shown before the
// information so that it stays in view.
constexpr int kMinutesColumn = 3;
constexpr int kMinutesWidth = 44;
// A filter is a few characters of a callsign or an information text.
constexpr int kFilterChars = 32;


// The hidden reply box holds the reply for inspection; a runaway reply is
// not worth laying out in full.
constexpr qsizetype kLogMemoChars = 64 * 1024;

// The service as the operator typed it, with the port it was reached on.
QString ServiceName(const QString &host, uint16_t port)
{
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

// "a:80: connection refused; b:80: no reply within 20 s"
QString FailureList(const QList<TDirectoryRound::Failed> &failures, uint16_t port)
{
    QStringList parts;
    for (const auto &f : failures)
        parts << ServiceName(f.Server, port) + QStringLiteral(": ") + f.Reason;
    return parts.join(QStringLiteral("; "));
}

} // namespace

void TSSTVForm::BindDirectory()
{
    CallListColour = Colours::Silver;
    DirectoryClient = new TDirectoryRound(this);
    DirectoryClient->setObjectName(QStringLiteral("DirectoryClient"));
    DirectoryClient->SetSocketSetup(BindTestSource);
    connect(DirectoryClient, &TDirectoryRound::Connected, this, Handler(this, &TSSTVForm::MySocketConnect));
    connect(DirectoryClient, &TDirectoryRound::Finished, this,
            [this](const TDirectoryResult &result) { Guarded([&] { DirectoryFinished(result); }); });

    connect(ConnectButton, &QPushButton::clicked, this, Handler(this, &TSSTVForm::ConnectButtonClick));
    connect(DisconnectButton, &QPushButton::clicked, this, Handler(this, &TSSTVForm::DisconnectButtonClick));
    connect(RefreshButton, &QPushButton::clicked, this, Handler(this, &TSSTVForm::RefreshButtonClick));
    connect(MonitorButton, &QPushButton::clicked, this, Handler(this, &TSSTVForm::MonitorButtonClick));
    connect(Timer1, &QTimer::timeout, this, Handler(this, &TSSTVForm::Timer1Timer));

    // The grid starts with its current cell on row 1. It chooses a station
    // whenever the current cell moves (click, keys, or rows taken away) and
    // when the current cell itself is clicked again.
    CallList1->setCurrentCell(0, 0);
    connect(CallList1, &QTableWidget::currentCellChanged, this, [this](int row, int col, int, int) {
        // A reply that moves the current cell does not choose: the chosen
        // station is followed by its callsign afterwards.
        if (row >= 0 && !StationMemory.ApplyingReply)
            Guarded([&] { CallList1SelectCell(col, row + 1); });
    });
    connect(CallList1, &QTableWidget::cellClicked, this,
            [this](int row, int col) { Guarded([&] { CallList1SelectCell(col, row + 1); }); });
    connect(CallList1, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int col) { Guarded([&] { CallList1DblClick(col, row + 1); }); });

    CallList1->setHorizontalHeaderItem(kMinutesColumn, new QTableWidgetItem(QStringLiteral("Minutes")));
    CallList1->setColumnWidth(kMinutesColumn, kMinutesWidth);
    CallList1->horizontalHeader()->moveSection(kMinutesColumn, 2);
    auto *minutes = new QTimer(this);
    minutes->setObjectName(QStringLiteral("MinutesTimer"));
    connect(minutes, &QTimer::timeout, this, [this] { ShowMinutesOnLine(); });
    minutes->start(60000);

    // The filter stands in the menu bar's corner, clear of the places of
    // the window's controls.
    auto *filter = new QLineEdit(this);
    filter->setObjectName(QStringLiteral("StationFilter"));
    filter->setPlaceholderText(QStringLiteral("Find station"));
    filter->setToolTip(QStringLiteral("Shows the stations whose callsign or information holds this text"));
    filter->setMaxLength(kFilterChars);
    filter->setClearButtonEnabled(true);
    filter->setFixedWidth(160);
    menuBar()->setCornerWidget(filter, Qt::TopRightCorner);
    connect(filter, &QLineEdit::textChanged, this, [this] { FilterStations(); });
}

void TSSTVForm::ShowMinutesOnLine()
{
    const qint64 now = NowMs();
    for (int row = 1; row < CallListRowCount(); ++row) {
        const int minutes = StationMemory.MinutesOnLine(CallListCell(0, row), now);
        const QString text = minutes < 0 ? QString() : QString::number(minutes);
        QTableWidgetItem *item = CallList1->item(row - 1, kMinutesColumn);
        if (item && item->text() != text)
            item->setText(text);
        else if (!item && !text.isEmpty())
            CallList1->setItem(row - 1, kMinutesColumn, new QTableWidgetItem(text));
    }
}

void TSSTVForm::FilterStations()
{
    const auto *filter = findChild<QLineEdit *>(QStringLiteral("StationFilter"));
    const QString text = filter ? filter->text() : QString();
    // Only rows whose state changes are touched: each change lays the
    // grid out again.
    for (int row = 1; row < CallListRowCount(); ++row) {
        const bool hide = !TStationMemory::Matches(StationTexts, row, text);
        if (CallList1->isRowHidden(row - 1) != hide)
            CallList1->setRowHidden(row - 1, hide);
    }
}

void TSSTVForm::FollowChosenStation()
{
    if (MonitorMode || LoggingOut || StationMemory.Chosen().isEmpty())
        return;
    const int row = TStationMemory::RowOf(StationTexts, StationCount, StationMemory.Chosen());
    if (row == 0) {
        // The chosen station has left the list.
        StationMemory.Forget();
        Selected->setText(QStringLiteral("Select"));
        StationSelected = false;
        SendTo->setEnabled(false);
        return;
    }
    StationMemory.ApplyingReply = true;
    CallList1->setCurrentCell(row - 1, std::max(0, CallList1->currentColumn()));
    StationMemory.ApplyingReply = false;
    // Its address may have changed with the fresh list.
    CallList1SelectCell(0, row);
}

void TSSTVForm::CallList1DblClick(int ACol, int ARow)
{
    CallList1SelectCell(ACol, ARow);
    if (!MonitorMode && ARow >= 1 && SendTo->isEnabled())
        SendToClick();
}

void TSSTVForm::SetCallListColour(const QColor &colour)
{
    CallListColour = colour;
    const QColor heading = Colours::InfoTip;
    CallList1->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; color: black; gridline-color: gray; }"
                       "QHeaderView::section { background-color: %2; color: black; border: 0px;"
                       " border-right: 1px solid gray; border-bottom: 1px solid gray; padding: 0px; }")
            .arg(colour.name(), heading.name()));
}

// Brings the grid in line with the list's texts. Rows that stay are written
// before the number of rows changes, so a current cell that the shrinking
// moves finds its new row's texts in place.
void TSSTVForm::ShowStationTexts()
{
    const int target = StationTexts.RowCount();
    const int shown = CallListRowCount();
    auto copyRow = [this](int row) {
        for (int col = 0; col < 3; ++col) {
            const QString text = StationTexts.Cell(col, row);
            if (CallListCell(col, row) != text)
                SetCallListCell(col, row, text);
        }
    };
    for (int row = 1; row < std::min(target, shown); ++row)
        copyRow(row);
    if (target != shown)
        SetCallListRowCount(target);
    for (int row = shown; row < target; ++row)
        copyRow(row);
    ShowMinutesOnLine();
    FilterStations();
    // Blocked callsigns follow the list's addresses; their rows are marked.
    NoteStationList();
}

void TSSTVForm::StartConnecting(bool monitor)
{
    SetCallListColour(Colours::Silver);
    StationTexts.SetCell(0, 1, QString());
    StationTexts.SetCell(2, 1, monitor ? QStringLiteral("Connecting to Server ............")
                                       : QStringLiteral("Connecting to Server .............."));
    ShowStationTexts();
    LoggingOut = false;
    MonitorMode = monitor;
    // A Connect or Monitor pressed while the first connection is still being
    // made changes only the mode: that connection carries on.
    if (DirectoryClient->Running())
        return;
    DirectoryClient->SetServers(SetupDlg->EditServer->currentText(), SetupDlg->ServerLines,
                                DirectoryConnectPort(SetupDlg->EditPort->text()));
    DirectoryFirstExchange = true;
    BeginDirectoryExchange();
}

void TSSTVForm::ConnectButtonClick()
{
    StartConnecting(false);
}

void TSSTVForm::MonitorButtonClick()
{
    StartConnecting(true);
}

void TSSTVForm::BeginDirectoryExchange()
{
    DirectoryBusy = true;
    DirectoryClient->SetAttemptTimeoutMs(DirectoryTimeoutMs);
    // The request is chosen once the connection is up (MySocketConnect): a
    // Monitor pressed or a log-out asked for meanwhile goes with it. A
    // failure may be reported at once; the exchange is open by then.
    DirectoryClient->StartAwaitingRequest();
}

void TSSTVForm::EndDirectoryExchange()
{
    DirectoryClient->Abort();
    DirectoryFirstExchange = false;
}

void TSSTVForm::StartDirectoryRequest()
{
    if (DirectoryBusy)
        return;
    if (ConnectButton->isEnabled())
        return;
    BeginDirectoryExchange();
    StationCount = 1;
}

void TSSTVForm::RefreshButtonClick()
{
    StartDirectoryRequest();
}

void TSSTVForm::Timer1Timer()
{
    StartDirectoryRequest();
}

void TSSTVForm::MySocketConnect()
{
    if (!DirectoryClient->Running())
        return;
    const TDirectorySettings settings{SetupDlg->EditCall->text(), SetupDlg->InfoText->text(),
                                      SetupDlg->EditPort->text(), SetupDlg->EditServer->currentText()};
    // A port text that is no number stops here with its error box; the open
    // connection then runs into the time limit.
    const QByteArray request =
        BuildDirectoryRequest(ChooseDirectoryRequest(MonitorMode, LoggingOut), settings);
    DirectoryClient->Send(request);
    StationCount = 1;
    DirectoryConnectionUp();
}

void TSSTVForm::DirectoryConnectionUp()
{
    if (!MonitorMode) {
        if (!LoggingOut) {
            ShowStatus(Connected, QStringLiteral("Ready"), Colours::Green);
            RXLabel->hide();
            STBYLabel->show();
            // A repeated log-in keeps the chosen station; the reply shows
            // whether it is still listed (FollowChosenStation).
            if (DirectoryFirstExchange || StationMemory.Chosen().isEmpty()) {
                StationMemory.Forget();
                Selected->setText(QStringLiteral("Select"));
                StationSelected = false;
                SendTo->setEnabled(false);
            }
        }
        RefreshButton->setEnabled(true);
        ConnectButton->setEnabled(false);
        SetupDlg->EditServer->setEnabled(false);
        MonitorButton->setEnabled(false);
        DisconnectButton->setEnabled(true);
        StationCount = 1;
        ShowStatus(TXStatus, QStringLiteral("Ready"), Qt::blue);
        Growth->SetBaseSize(CallList1, QSize(Growth->Base(CallList1).width(), 390));
    } else {
        MonitorButton->setEnabled(false);
        RefreshButton->setEnabled(true);
        ConnectButton->setEnabled(false);
        SetupDlg->EditServer->setEnabled(false);
        DisconnectButton->setEnabled(true);
        StationCount = 1;
        ShowStatus(Connected, QStringLiteral("OFF LINE"), Colours::Green);
        ShowStatus(TXStatus, QStringLiteral("Off Line"), Qt::blue);
        LastRX->clear();
        SendTo->setEnabled(false);
        StationSelected = false;
        StationMemory.Forget();
    }
}

void TSSTVForm::DirectoryFinished(const TDirectoryResult &result)
{
    if (result.Ok())
        ProcessDirectoryReply(result.Reply);
    else
        DirectoryFailed(result.Reason);
}

void TSSTVForm::ProcessDirectoryReply(const QByteArray &reply)
{
    EndDirectoryExchange();

    DirectoryBusy = true;
    const TReplyOutcome out = ApplyDirectoryReply(StationTexts, reply, MonitorMode, StationCount);
    LogMemo->setPlainText(AnsiToString(out.Text.left(kLogMemoChars)) + QStringLiteral("\r\n"));
    StationMemory.Listed(StationTexts, out.StationCount, NowMs());
    StationMemory.ApplyingReply = true;
    ShowStationTexts();
    StationMemory.ApplyingReply = false;
    Label1->setText(out.Label);
    Label1->adjustSize();
    StationCount = out.StationCount;
    FollowChosenStation();
    if (!MonitorMode && !LoggingOut)
        NoteOwnListing();
    SetCallListColour(Qt::white);
    if (MonitorMode)
        SetCallListColour(Colours::SkyBlue);
    // The service answered: an earlier failure no longer holds. The bar
    // names the server in use, and why the ones before it were passed by.
    const quint16 port = DirectoryClient->Port();
    QString notice = QStringLiteral("Directory %1").arg(ServiceName(DirectoryClient->InUse(), port));
    if (!DirectoryClient->Failures().isEmpty())
        notice += QStringLiteral(" (moved on from %1)").arg(FailureList(DirectoryClient->Failures(), port));
    StationStatus->Notices().Set(TStationStatus::Topic::Directory, notice);
    DirectoryBusy = false;
    // Enabling leaves a running timer's period where it was.
    if (!Timer1->isActive())
        Timer1->start();
}

void TSSTVForm::DirectoryFailed(const QString &reason)
{
    // The list keeps its one text; the bar says which service failed and
    // why, also for a repeat that fails while on line.
    // Each server tried, with its reason.
    QList<TDirectoryRound::Failed> failures = DirectoryClient->Failures();
    if (failures.isEmpty())
        failures << TDirectoryRound::Failed{DirectoryClient->InUse(), reason};
    const QString notice = DirectoryClient->InUse().trimmed().isEmpty()
                               ? QStringLiteral("Directory: no server given (Setup > Callsign)")
                               : QStringLiteral("Directory ") + FailureList(failures, DirectoryClient->Port());
    StationStatus->Notices().Set(TStationStatus::Topic::Directory, notice, TStationStatus::Level::Warning);
    // Shown while the first exchange of a Connect or Monitor is under way
    // (the list still says it is connecting) and while logging out; a failed
    // repeat while on line passes silently.
    const bool show = DirectoryFirstExchange || ConnectButton->isEnabled() || LoggingOut;
    EndDirectoryExchange();
    if (show) {
        SetCallListColour(Qt::red);
        StationTexts.SetCell(0, 1, QString());
        StationTexts.SetCell(2, 1, QStringLiteral("Server NOT Responding !!!"));
        ShowStationTexts();
        ++DirectoryBeeps;
        QApplication::beep();
        if (SSTVClient && SSTVClient->state() == QAbstractSocket::ConnectedState)
            SSTVClient->disconnectFromHost();
    }
    DirectoryBusy = false;
}

namespace {
// Handles events until done() holds or the time is up. A timer keeps the
// loop waking even when nothing else happens.
template <class Done>
void WaitFor(int ms, Done done)
{
    const QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(20);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
} // namespace

void TSSTVForm::WaitWhileDirectoryBusy()
{
    // The exchange's own time limit ends the wait; a flag left set with no
    // exchange behind it does not hold it up.
    WaitFor(DirectoryClient->TotalTimeoutMs() + 1000,
            [this] { return !DirectoryBusy || !DirectoryClient->Running(); });
    if (DirectoryBusy && !DirectoryClient->Running())
        DirectoryBusy = false;
}

void TSSTVForm::LogOut()
{
    if (!DisconnectButton->isEnabled())
        return;
    LoggingOut = true;
    Timer1->stop();
    StartDirectoryRequest();
    ShowStatus(Connected, QStringLiteral("OFF LINE"), Colours::Green);
    LastRX->clear();
    Selected->clear();
    // A picture being sent ends the wait early: the exchange is then cut off.
    WaitFor(DirectoryClient->TotalTimeoutMs() + 1000, [this] {
        return !DirectoryBusy || !DirectoryClient->Running() ||
               (SSTVClient && SSTVClient->state() == QAbstractSocket::ConnectedState);
    });
    EndDirectoryExchange();
    DirectoryBusy = false;
    ConnectButton->setEnabled(true);
    RefreshButton->setEnabled(false);
    DisconnectButton->setEnabled(false);
    for (int row = 1; row <= StationCount; ++row)
        for (int col = 0; col < 3; ++col)
            StationTexts.SetCell(col, row, QString());
    StationTexts.SetCell(0, 1, QString());
    StationTexts.SetCell(2, 1, QStringLiteral("NOT Connected !"));
    StationTexts.SetRowCount(2);
    StationMemory.Listed(StationTexts, 0, NowMs());
    ShowStationTexts();
    SetCallListColour(Colours::Silver);
    // Off line no service is in use; a failure of the log-out stays shown.
    if (StationStatus->Notices().LevelOf(TStationStatus::Topic::Directory) != TStationStatus::Level::Warning)
        StationStatus->Notices().Set(TStationStatus::Topic::Directory, QString());
    Label1->setText(QStringLiteral("SSTV Stations On Line"));
    Label1->adjustSize();
    ShowStatus(TXStatus, QStringLiteral("Off Line"), Qt::blue);
    LastRX->clear();
}

void TSSTVForm::DisconnectButtonClick()
{
    LogOut();
    MonitorButton->setEnabled(true);
    SetupDlg->EditServer->setEnabled(true);
}

void TSSTVForm::CallList1SelectCell(int ACol, int ARow)
{
    Q_UNUSED(ACol);
    if (MonitorMode || ARow < 1)
        return;
    SelectedAddress = CallListCell(1, ARow);
    Selected->setText(CallListCell(0, ARow));
    StationMemory.Choose(CallListCell(0, ARow));
    IP_Address->setText(SelectedAddress);
    if (TxPageShown)
        SendTo->setEnabled(true);
    StationSelected = true;
    ShowStatus(TXStatus, QStringLiteral("Ready"), Qt::blue);
}
