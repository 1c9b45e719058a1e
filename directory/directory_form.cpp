// The directory service as the window sees it: the four server buttons, the
// repeat timer, the exchanges of the directory client and the choice of a
// station.
//
// One exchange is one connection (directory/directoryclient.h): the request
// is chosen when the connection is up, and the client reports the reply or
// the failure once. DirectoryBusy is set exactly while an exchange is open.
// Every exchange ends: by its reply, by a socket error, or by the time limit,
// which counts as an error. So every wait on DirectoryBusy ends too.
#include "base/ansitext.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"

#include "app/listenaddress.h"
#include "directory/directoryclient.h"
#include "directory/directorycore.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTimer>

namespace {


// The hidden reply box holds the reply for inspection; a runaway reply is
// not worth laying out in full.
constexpr qsizetype kLogMemoChars = 64 * 1024;

// The service as the operator typed it, with the port it was reached on.
QString ServiceName(const QString &host, uint16_t port)
{
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

} // namespace

void TSSTVForm::BindDirectory()
{
    CallListColour = Colours::Silver;
    DirectoryClient = new TDirectoryClient(this);
    DirectoryClient->setObjectName(QStringLiteral("DirectoryClient"));
    DirectoryClient->SetSocketSetup(BindTestSource);
    connect(DirectoryClient, &TDirectoryClient::Connected, this, Handler(this, &TSSTVForm::MySocketConnect));
    connect(DirectoryClient, &TDirectoryClient::Finished, this,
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
        if (row >= 0)
            Guarded([&] { CallList1SelectCell(col, row + 1); });
    });
    connect(CallList1, &QTableWidget::cellClicked, this,
            [this](int row, int col) { Guarded([&] { CallList1SelectCell(col, row + 1); }); });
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
    DirectoryHost = SetupDlg->EditServer->currentText();
    DirectoryPort = DirectoryConnectPort(SetupDlg->EditPort->text());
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
    DirectoryClient->SetTimeoutMs(DirectoryTimeoutMs);
    // The request is chosen once the connection is up (MySocketConnect): a
    // Monitor pressed or a log-out asked for meanwhile goes with it. A
    // failure may be reported at once; the exchange is open by then.
    DirectoryClient->StartAwaitingRequest(DirectoryHost, DirectoryPort);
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
            Selected->setText(QStringLiteral("Select"));
            RXLabel->hide();
            STBYLabel->show();
            StationSelected = false;
            SendTo->setEnabled(false);
        }
        RefreshButton->setEnabled(true);
        ConnectButton->setEnabled(false);
        SetupDlg->EditServer->setEnabled(false);
        MonitorButton->setEnabled(false);
        DisconnectButton->setEnabled(true);
        StationCount = 1;
        ShowStatus(TXStatus, QStringLiteral("Ready"), Qt::blue);
        CallList1->resize(CallList1->width(), 390);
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
    ShowStationTexts();
    Label1->setText(out.Label);
    Label1->adjustSize();
    StationCount = out.StationCount;
    if (!MonitorMode && !LoggingOut)
        NoteOwnListing();
    SetCallListColour(Qt::white);
    if (MonitorMode)
        SetCallListColour(Colours::SkyBlue);
    // The service answered: an earlier failure no longer holds.
    StationStatus->Notices().Set(TStationStatus::Topic::Directory,
                                 QStringLiteral("Directory %1").arg(ServiceName(DirectoryHost, DirectoryPort)));
    DirectoryBusy = false;
    // Enabling leaves a running timer's period where it was.
    if (!Timer1->isActive())
        Timer1->start();
}

void TSSTVForm::DirectoryFailed(const QString &reason)
{
    // The list keeps its one text; the bar says which service failed and
    // why, also for a repeat that fails while on line.
    StationStatus->Notices().Set(
        TStationStatus::Topic::Directory,
        DirectoryHost.trimmed().isEmpty()
            ? QStringLiteral("Directory: no server given (Setup > Callsign)")
            : QStringLiteral("Directory %1: %2").arg(ServiceName(DirectoryHost, DirectoryPort), reason),
        TStationStatus::Level::Warning);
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
    WaitFor(DirectoryTimeoutMs + 1000, [this] { return !DirectoryBusy || !DirectoryClient->Running(); });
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
    WaitFor(DirectoryTimeoutMs + 1000, [this] {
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
    IP_Address->setText(SelectedAddress);
    if (TxPageShown)
        SendTo->setEnabled(true);
    StationSelected = true;
    ShowStatus(TXStatus, QStringLiteral("Ready"), Qt::blue);
}
