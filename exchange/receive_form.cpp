// Receiving pictures as the window sees it. The receiver core collects
// every connection on its own and queues each complete picture as the bytes
// it came as; the window files them one at a time, in the order their
// connections ended. Pictures are decoded on worker threads, several side
// by side ahead of their turn (the window never waits for a decoder); each
// is then shown in the next receive page, answered and saved.
//
// Filing lets events run (the wait for the list, the answer's send), so
// other connections begin and end meanwhile. Everything the filing writes
// (callsign, page caption, last-received fields, save name, the answer's
// destination) therefore comes from its own reception, never from what a
// later connection has shown. Errors met while filing (an answer that
// cannot be encoded, a save that cannot be written) do not stop the filing;
// their boxes are shown once it is over, so a box left open holds up no
// picture.
#include "base/ansitext.h"
#include "exchange/block.h"
#include "history/gallery.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/autosaves.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"
#include "exchange/decodeahead.h"
#include "templates/replies.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// The entry of "Auto Respond" that answers with the transmit page of the
// receive page that took the previous picture.
constexpr int kSequentialEntry = 4;

// How long the filings that a list refresh serves wait for it, together.
constexpr qint64 kListRefreshWaitMs = 1500;

// Pictures decoded side by side, one on each core, ahead of their filing;
// with the one being filed, at most this many are held out of the
// receiver's queue.
constexpr int kDecodeThreads = 2;
constexpr int kDecodedAhead = 3;

// Lets events run while a list refresh is under way, for at most ms. A
// flag left set with no exchange behind it holds up nothing.
void WaitForListRefresh(TSSTVForm &form, qint64 ms)
{
    const QDeadlineTimer deadline(std::max<qint64>(ms, 0));
    // Keeps the loop waking even when nothing else happens.
    QTimer tick;
    tick.start(20);
    while (form.DirectoryBusy && form.DirectoryClient->Running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (form.DirectoryBusy && !form.DirectoryClient->Running())
        form.DirectoryBusy = false;
}

} // namespace

void TSSTVForm::SetReceiveLimits(const exchange::ReceiverLimits &limits)
{
    using exchange::TPictureReceiver;
    // The old receiver takes its connections and its queue with it, and
    // the decodes of its pictures go too.
    delete DecodeAhead;
    delete PictureReceiver;
    Receiving = false;
    PictureReceiver = new TPictureReceiver(limits, this);
    DecodeAhead = new exchange::TDecodeAhead(kDecodeThreads, kDecodedAhead, this);
    connect(DecodeAhead, &exchange::TDecodeAhead::DecodeDone, this,
            [this] { Guarded([this] { FileNextReception(); }); });
    PictureReceiver->Attach(SSTVServer, HDSSTVServer);
    // Blocked stations are reset before a byte of theirs is read.
    PictureReceiver->SetRefusal([this](const QHostAddress &peer) { return BlockedBy(peer); });
    connect(PictureReceiver, &TPictureReceiver::Refused, this, [this](const QString &peer, const QString &why) {
        if (Blocking)
            Blocking->Refused(peer, why);
    });
    connect(PictureReceiver, &TPictureReceiver::Started, this,
            [this](int id, const QString &peer, exchange::PictureKind kind) {
                Guarded([&] { SSTVServerClientConnect(id, peer, kind); });
            });
    connect(PictureReceiver, &TPictureReceiver::DataArrived, this,
            [this](int id, qint64) { Guarded([&] { SSTVServerClientRead(id); }); });
    connect(PictureReceiver, &TPictureReceiver::Finished, this, [this](const exchange::Reception &r) {
        Guarded([&] {
            if (r.Dropped)
                SSTVClientError(r);
            else
                SSTVServerClientDisconnect(r);
        });
    });
    connect(PictureReceiver, &TPictureReceiver::Dropped, this, [this](const QString &peer, const QString &why) {
        // Connections the receiver had to reset are never lost silently.
        StationStatus->Notices().Set(TStationStatus::Topic::Receiving,
                                     QStringLiteral("Dropped connections: %1 (last from %2: %3)")
                                         .arg(PictureReceiver->DroppedCount())
                                         .arg(peer, why),
                                     TStationStatus::Level::Warning);
        // The indicator follows the connections still being read.
        if (!PictureReceiver->SendingConnections() && !FilingReception) {
            Receiving = false;
            RXLabel->hide();
            STBYLabel->show();
        }
    });
}

void TSSTVForm::SSTVServerClientConnect(int id, const QString &peer, exchange::PictureKind kind)
{
    LastRxAddress = peer;
    HDPicture = kind == exchange::PictureKind::Large;
    BeginReceive(id);
}

void TSSTVForm::BeginReceive(int)
{
    Receiving = true;
    // A transmit page shown now is stored back before a received picture
    // replaces the working picture.
    SkipTxCommit = !TxPageShown;
    // The sender as the list stands now: waiting here for a list exchange
    // would let this connection's own end be filed before it is shown.
    LookupSender();
    if (!ConnectButton->isEnabled() && !MonitorMode) {
        LastRX->setText(Connected->text());
        SendToRX->setEnabled(true);
        LastRxKnown = true;
    }
    RXLabel->show();
    STBYLabel->hide();
}

QString TSSTVForm::CallsignOf(const QString &address) const
{
    const int last = std::min<int>(StationCount, CallListRowCount() - 1);
    for (int row = 0; row <= last; ++row)
        if (CallListCell(1, row) == address)
            return CallListCell(0, row);
    return QStringLiteral("Unknown");
}

void TSSTVForm::LookupSender()
{
    LookupSender(LastRxAddress);
}

void TSSTVForm::LookupSender(const QString &address)
{
    ShowStatus(Connected, CallsignOf(address), Colours::Green);
}

void TSSTVForm::SSTVServerClientRead(int)
{
    STBYLabel->hide();
    // Blinks while data arrives.
    RXLabel->setVisible(!RXLabel->isVisible());
}

void TSSTVForm::SSTVServerClientDisconnect(const exchange::Reception &)
{
    // Queued by the receiver: filed in its turn.
    FileNextReception();
}

void TSSTVForm::SSTVClientError(const exchange::Reception &reception)
{
    // A dropped connection ends like any other, in its turn.
    SSTVServerClientDisconnect(reception);
}

void TSSTVForm::FileNextReception()
{
    if (!PictureReceiver || !DecodeAhead)
        return;
    // The pictures that ended meanwhile start decoding on the workers while
    // the window files the oldest.
    DecodeAhead->Fill(*PictureReceiver);
    if (FilingReception)
        return;
    std::optional<std::pair<exchange::Reception, exchange::Decoded>> next = DecodeAhead->TakeReady();
    // A station blocked while its picture came in is not filed either.
    bool skipped = false;
    while (next && !BlockedBy(QHostAddress(next->first.Peer)).isEmpty()) {
        Blocking->Refused(next->first.Peer, BlockedBy(QHostAddress(next->first.Peer)));
        skipped = true;
        DecodeAhead->Fill(*PictureReceiver);
        next = DecodeAhead->TakeReady();
    }
    if (!next) {
        if (skipped && !PictureReceiver->SendingConnections() && DecodeAhead->Held() == 0) {
            Receiving = false;
            RXLabel->hide();
            STBYLabel->show();
        }
        return;
    }
    FilingReception = true;
    DecodeAhead->Fill(*PictureReceiver);
    FinishFiling(next->first, next->second);
}

template <typename Step> void TSSTVForm::FilingStep(Step step)
{
    try {
        step();
    } catch (const TError &e) {
        ReceiveErrors << e.message();
    } catch (const std::exception &e) {
        ReceiveErrors << QString::fromLocal8Bit(e.what());
    }
}

void TSSTVForm::FinishFiling(const exchange::Reception &reception, const exchange::Decoded &decoded)
{
    FilingStep([&] { EndReceive(reception, decoded); });
    // A picture being saved on the worker ends its filing once it is saved.
    if (!AutoSaves->Waiting())
        EndFiling();
}

void TSSTVForm::EndFiling()
{
    FilingReception = false;
    const QStringList errors = std::exchange(ReceiveErrors, {});
    for (const QString &message : errors)
        QTimer::singleShot(0, this, [message] { ShowErrorBox(message); });
    // The next one in its own turn of the event loop.
    QTimer::singleShot(0, this, [this] { Guarded([this] { FileNextReception(); }); });
}

void TSSTVForm::EndReceive(const exchange::Reception &reception, const exchange::Decoded &decoded)
{
    Receiving = PictureReceiver && PictureReceiver->SendingConnections() > 0;
    // Another connection still under way keeps the indicator.
    if (!Receiving) {
        RXLabel->hide();
        STBYLabel->show();
    }
    if (reception.Dropped) {
        // Too large, silent too long, or a socket error: no picture to file.
        ShowStatus(Connected, QStringLiteral("Failed"), Qt::red);
        ++ReceiveBeeps;
        QApplication::beep();
        ++ReceptionsEnded;
        return;
    }
    SendTo->setEnabled(false);
    SendToRX->setEnabled(false);
    SendToIP->setEnabled(false);
    LastRxKnown = true;
    LoadPict1->setEnabled(false);
    LoadThumbs1->setEnabled(false);
    FileReceivedPicture(reception, decoded);
    // A picture being saved ends when its save is done.
    if (!AutoSaves->Waiting())
        ++ReceptionsEnded;
}

void TSSTVForm::FileReceivedPicture(const exchange::Reception &reception, const exchange::Decoded &decoded)
{
    const QString peer = reception.Peer;
    // The picture filed now is the last one received, whatever connection
    // began since: its sender is the one answered and shown.
    LastRxAddress = peer;
    HDPicture = reception.Kind == exchange::PictureKind::Large;
    const bool stationMode = !ConnectButton->isEnabled() && !MonitorMode;
    QString callsign = CallsignOf(peer);
    ShowStatus(Connected, callsign, Colours::Green);
    if (stationMode)
        LastRX->setText(callsign);
    // Read now: events run below may show another connection's sender.
    const bool unknown = LastRX->text() == QLatin1String("Unknown");

    // Decided now: a connection that begins while this filing lets events run
    // (the answer's send, the wait for the list) sets the flag anew for its
    // own picture, not for this one.
    bool skipCommit = SkipTxCommit;

    // The automatic answer goes out before the picture is filed, also for
    // a picture that fails.
    QImage beforeAnswer;
    if (SetupDlg->AutoTX->isChecked()) {
        // The edits of a transmit page on show are stored before the answer
        // page takes the working picture's place.
        if (!skipCommit && TxPageShown)
            CommitWorkingPicture();
        SkipTxCommit = skipCommit = true;
        beforeAnswer = Image1.copy();
        const int entry = SetupDlg->AutoTXPage->currentIndex();
        if (entry >= 0 && entry < 4)
            DrawPictureAt00(Image1, TxPages[size_t(entry)]);
        else if (entry == kSequentialEntry)
            DrawPictureAt00(Image1, TxPages[RxPageCursor & 3]);
        SetSendDestination(peer, true);
        try {
            // The template is drawn into a copy, for this picture's own
            // sender: its callsign as looked up above, its picture.
            const QImage answer = Replies->AutomaticAnswer(
                Image1, peer, callsign, decoded ? *decoded.Picture : QImage());
            if (answer.isNull())
                SendPicture();
            else
                SendPicture(answer);
        } catch (const TError &e) {
            ReceiveErrors << e.message();
        }
    }

    RxPageCursor = uint8_t((RxPageCursor + 1) & 3);
    const int k = RxPageCursor;

    // An unknown sender is looked up in a fresh list, whatever its
    // connection brought. One refresh serves every reception that ended
    // before it began, and the filings it serves wait for it together, a
    // little while at most: a directory that does not answer holds up no
    // picture behind them. The refresh goes on and serves later ones.
    if (unknown) {
        const qint64 now = PictureReceiver ? PictureReceiver->Now() : reception.EndedMs;
        if (ListRefreshStartedMs < reception.EndedMs) {
            ListRefreshStartedMs = now;
            StartDirectoryRequest();
        }
        WaitForListRefresh(*this, ListRefreshStartedMs + kListRefreshWaitMs - now);
        callsign = CallsignOf(peer);
        LastRX->setText(callsign);
    }

    if (!skipCommit)
        CommitWorkingPicture();

    QImage &page = RxPages[size_t(k)];
    if (!DecodeReceived(decoded, page)) {
        ShowStatus(Connected, QStringLiteral("Failed"), Qt::red);
        ++ReceiveBeeps;
        QApplication::beep();
        RxPageCursor = uint8_t((RxPageCursor + 3) & 3);
        // An answer page put into the working picture does not stay there:
        // it would be stored into the selected transmit page later.
        if (!beforeAnswer.isNull()) {
            DrawPictureAt00(Image1, beforeAnswer);
            ReloadLargeView();
            UpdateViewSize();
        }
        return;
    }
    // What the events above may have shown of another connection is put
    // back to this picture's own.
    LastRxAddress = peer;
    if (stationMode)
        LastRX->setText(callsign);
    FitPageToWorkingPicture(page);
    RxButtons[size_t(k)]->setChecked(true);
    if (ConnectButton->isEnabled() || MonitorMode)
        RxButtons[size_t(k)]->setText(QStringLiteral("Page %1").arg(k + 1));
    else
        // A button reads '&' as a shortcut mark: the sender's text is shown as it is.
        RxButtons[size_t(k)]->setText(OneLine(callsign).replace(u'&', QStringLiteral("&&")));

    ReloadLargeView();
    UpdateViewSize();
    PictureLoaded = true;
    ReleaseTxButtons();
    SkipTxCommit = true;
    const bool answered = !beforeAnswer.isNull();
    if (AutoSave->isChecked()) {
        // The save name takes the text of Connected: this picture's sender.
        ShowStatus(Connected, stationMode ? callsign : QStringLiteral("Image"), Colours::Green);
        // Encoded and written on the worker while the window goes on; the
        // filing ends once the file is there. A save that fails leaves the
        // picture in its page and the counter where it was; the reception
        // itself has succeeded.
        SaveAutomaticallyThen(page, [this, reception, callsign, answered, page] {
            FilingStep([&] {
                ShowReceivedPicture(reception, callsign, answered, page);
                ++ReceptionsEnded;
            });
            EndFiling();
        });
        return;
    }
    ShowReceivedPicture(reception, callsign, answered, page);
}

void TSSTVForm::ShowReceivedPicture(const exchange::Reception &reception, const QString &callsign, bool answered,
                                    const QImage &page)
{
    ShowStatus(Connected, QStringLiteral("Received"), Colours::Green);
    Gallery->Received(reception, callsign, answered);
    NoticeArrival(callsign, page);
}

bool TSSTVForm::DecodeReceived(const exchange::Decoded &decoded, QImage &page)
{
    const bool ok = bool(decoded);
    if (ok)
        page = decoded.Picture->convertToFormat(QImage::Format_RGB888);
    ReleaseRxButtons();
    return ok;
}
