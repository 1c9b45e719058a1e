#pragma once
// The main window. It owns the pictures, the controls, the sockets and the
// state of the run. Its methods are defined in the folder of the subsystem
// that owns them (app/, directory/, exchange/, editor/); each is thin glue
// over a core that knows no widget.
#include "app/pictureview.h"
#include "directory/directoryclient.h"
#include "directory/directorycore.h"
#include "directory/stationmemory.h"
#include "exchange/receiver.h"
#include "pictures/transmittarget.h"

#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <tuple>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QPushButton;
class QTableWidget;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QToolButton;
class TStationStatusBar;
namespace network {
class TPortMapping;
}
namespace exchange {
class TDecodeAhead;
}
class TGalleryHolder;
class TArrivalNotifier;
class TDesk;
class TGrowingLayout;
class TReplyHolder;
class TBlockHolder;

class TSSTVForm : public QMainWindow, public TTransmitPageTarget {
    Q_OBJECT
public:
    explicit TSSTVForm(QWidget *parent = nullptr);
    ~TSSTVForm() override;

    // Window events.
    void FormCreate();
    void FormShow();
    void Exit1Click();
    void About1Click();

    // Pictures and pages.
    void CommitWorkingPicture();
    void ReloadLargeView();
    void EnterReceiveView();
    void ReleaseRxButtons();
    void ReleaseTxButtons();
    void UpdateViewSize();
    // Stretches the page over the working picture (pixels repeated, or
    // smoothed when asked) and gives the page the working picture's copy.
    void FitPageToWorkingPicture(QImage &page, bool smooth = false);
    void RxPageButtonClick(int n); // SpeedButton1Click .. SpeedButton4Click
    void TxPageButtonClick(int n); // SpeedButton5Click .. SpeedButton8Click
    void RadioButton3Click();
    void SmallPicClick();

    // Station settings.
    void Callsign1Click();

    // The station list addressed as the grid it stands for: row 0 is the
    // heading row, rows 1.. the stations; columns 0 callsign, 1 address,
    // 2 information. Reading outside the grid gives an empty text.
    QString CallListCell(int col, int row) const;
    void SetCallListCell(int col, int row, const QString &text);
    int CallListRowCount() const; // heading row included
    void SetCallListRowCount(int rows); // at least 2

    // Directory service: opens one exchange when on line and none is under
    // way; the wait handles events until no exchange is under way.
    void StartDirectoryRequest();
    void WaitWhileDirectoryBusy();

    // Editor: the test card drawn into transmit page 1 at start.
    void DrawStartCard();

    // The view's picture: the working picture drawn on by the editor and sent.
    QImage Image1;
    // The small copy of the working picture.
    QImage Image3;

    // Main window state.
    uint8_t TxPageIndex = 0;
    char CallsignBuf[12] = {};
    bool LoadSourceIsFile = false;
    bool PictureLoaded = false;
    bool DirectoryBusy = false;
    bool Receiving = false;
    bool HDPicture = false;
    bool StationSelected = false;
    bool LastRxKnown = false;
    bool TxPageShown = false;
    bool SkipTxCommit = false;
    bool LargeZoomed = false;
    bool SmallZoomed = false;
    QString LastLoadedFile;
    std::array<QImage, 4> RxPages;
    std::array<QImage, 4> TxPages;
    int32_t ShapeStartX = 0, ShapeStartY = 0, ShapeEndX = 0, ShapeEndY = 0;
    bool RubberBandActive = false;
    bool PastePending = false;
    bool TextPending = false;
    bool PenDown = false;
    bool LoggingOut = false;
    bool MonitorMode = false;

    // Run-wide values the other subsystems share with the window.
    QString LastRxAddress;
    QString SelectedAddress;
    QString RxPageCaption;
    int32_t LastPointerX = 0, LastPointerY = 0;
    int32_t StationCount = 0;
    int32_t TxSize = 0;
    int32_t SaveCounter = 0;
    uint8_t RxPageIndex = 0;
    uint8_t RxPageCursor = 0;

    // Controls, named as the operator's manual and the handlers know them.
    QWidget *Client = nullptr;
    QLabel *Label1 = nullptr;
    QTableWidget *CallList1 = nullptr;
    QPlainTextEdit *LogMemo = nullptr;
    QFrame *Shape1 = nullptr, *Shape2 = nullptr, *Shape3 = nullptr, *Shape4 = nullptr;
    TPictureView *ImageEnView1 = nullptr;
    TPictureView *ImageEnView2 = nullptr;
    QLabel *SizeLabel = nullptr;
    QWidget *RulerBox1 = nullptr, *RulerBox2 = nullptr;
    QLabel *ConnectedTo = nullptr;

    QFrame *Panel1 = nullptr, *Panel2 = nullptr, *Panel3 = nullptr;
    QFrame *Panel4 = nullptr, *Panel5 = nullptr, *Panel6 = nullptr;
    QPushButton *ConnectButton = nullptr, *DisconnectButton = nullptr;
    QPushButton *RefreshButton = nullptr, *MonitorButton = nullptr;
    std::array<QToolButton *, 4> RxButtons{}; // SpeedButton1 .. SpeedButton4
    std::array<QToolButton *, 4> TxButtons{}; // SpeedButton5 .. SpeedButton8
    QPushButton *SendToIP = nullptr;
    QLabel *Server = nullptr;
    QLineEdit *IPAddress = nullptr;
    QLineEdit *IP_Address = nullptr;
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
    QLabel *RXLabel = nullptr, *STBYLabel = nullptr;
    QLineEdit *Connected = nullptr;
    QRadioButton *RadioButton3 = nullptr, *SmallPic = nullptr;
    QCheckBox *AutoSave = nullptr;
    QPushButton *SendTo = nullptr, *SendToRX = nullptr;
    QLineEdit *Selected = nullptr, *TXStatus = nullptr, *LastRX = nullptr;

    // The station's own notices, under the client area.
    TStationStatusBar *StationStatus = nullptr;

    // The history of pictures received and sent, its gallery window and
    // the arrival notice (history/gallery.h).
    TGalleryHolder *Gallery = nullptr;

    // ---- The operator's desk (app/desk_form.cpp) ----
    // What is kept between runs: Telvoria.ini's desk choices and the four
    // transmit pages (app/desk.h).
    TDesk *Desk = nullptr;
    // The sound and the desktop notification of an arrival.
    TArrivalNotifier *Arrivals = nullptr;
    // The controls' places as the window grows beyond its default size.
    TGrowingLayout *Growth = nullptr;
    void BindDesk();
    // At start, once the settings dialog exists: the kept choices and pages
    // come back (a page file that cannot be read is reported and skipped),
    // and the station connects when the operator asked for it.
    void RestoreDesk();
    // The choices as the controls show them, written to Telvoria.ini.
    void KeepDeskSettings();
    // The transmit pages as they stand, the one being edited included.
    std::array<QImage, 4> DeskPages() const;
    // A picture arrived from the callsign: the switched-on notices.
    void NoticeArrival(const QString &callsign, const QImage &picture);
    // Replies with templates: the template window, the reply command and
    // the drawing of automatic answers (templates/replies.h).
    TReplyHolder *Replies = nullptr;
    // The stations whose pictures are refused, their window and the count
    // of connections refused (exchange/block.h).
    TBlockHolder *Blocking = nullptr;

    QTimer *Timer1 = nullptr;
    QTcpServer *SSTVServer = nullptr;
    QTcpServer *HDSSTVServer = nullptr;
    QTcpSocket *SSTVClient = nullptr;

    // Menus and their items.
    QMenu *File = nullptr, *Setup1 = nullptr, *View1 = nullptr, *Edit1 = nullptr;
    QMenu *ImageMenu = nullptr, *Flop1 = nullptr, *TestCards1 = nullptr, *Text1 = nullptr;
    QMenu *Draw1 = nullptr, *Help1 = nullptr;
    QAction *LoadPict1 = nullptr, *LoadThumbs1 = nullptr, *Reload1 = nullptr, *Save1 = nullptr;
    QAction *SaveAs1 = nullptr, *AquireSource1 = nullptr, *Capture1 = nullptr, *Exit1 = nullptr;
    QAction *Callsign1 = nullptr, *PortMapping1 = nullptr;
    QAction *ZoomFit1 = nullptr, *ZoomSelected1 = nullptr, *Ruler1 = nullptr;
    QAction *Copy2 = nullptr, *Copy1 = nullptr, *Cut1 = nullptr, *Paste1 = nullptr;
    QAction *PasteAll1 = nullptr, *PasteSelected1 = nullptr, *FillSelected1 = nullptr;
    QAction *Undo1 = nullptr, *Sharpen1 = nullptr, *Process1 = nullptr, *Negative1 = nullptr;
    QAction *Horizontal1 = nullptr, *Vertical1 = nullptr, *Efects1 = nullptr;
    QAction *Test1 = nullptr, *GreyScale1 = nullptr, *ResolutionBars1 = nullptr;
    QAction *ColourBars1 = nullptr, *AddGreyscale1 = nullptr, *FillFrame1 = nullptr;
    QAction *AddCallsign1 = nullptr, *AddText1 = nullptr, *AddHeader1 = nullptr, *AddFooter1 = nullptr;
    QAction *FreeHand1 = nullptr, *Line1 = nullptr, *Rectangle1 = nullptr, *Circle1 = nullptr;
    QAction *SetPen1 = nullptr;
    QAction *About1 = nullptr;

    // ---- Picture files and thumbnails (app/files_form.cpp) ----
    // Reads a picture (the file name, or the chosen scanner or camera when
    // LoadSourceIsFile is false) on a worker and, when it is read, puts it
    // into the selected transmit page and the working picture. A failure
    // changes nothing and shows its error box.
    void LoadWorkingPicture(const QString &name);
    // Loads and captures under way: the commands they hold back, and the
    // busy indicator in the status bar.
    class TBusyWork *BusyWork = nullptr;
    // The one way a picture goes into the selected transmit page, for Load,
    // Capture, the thumbnail browser and the gallery alike. A file or a
    // capture is enlarged smoothly and can be reloaded; a history picture or
    // a template is stretched pixel by pixel, and neither is reloaded nor
    // written back. Only a file becomes Save's target (LastLoadedFile).
    void PutIntoTransmitPage(const QImage &picture, const TPictureOrigin &origin) override;
    void ChooseFileSource() override;
    void LoadPictureFile(const QString &path) override;
    void LoadPicture(std::function<QImage()> read, const TPictureOrigin &origin, const QString &failure) override;
    // Points the reader and writer at the page shown and returns it.
    QImage &AttachShownPage();
    void LoadPict1Click();
    void LoadThumbs1Click();
    void Reload1Click();
    void Save1Click();
    void SaveAs1Click();
    void AquireSource1Click();
    void Capture1Click();
    // The two names of saved pictures: the save path, the separator, then
    // RxPageCaption "-" page number ".JPG", or the text of Connected "_"
    // SaveCounter ".JPG". Parts that come from peers are made safe as file
    // names. Neither changes SaveCounter.
    QString ReceivePageSaveName() const;
    QString AutomaticSaveName() const;
    // The automatic save of a received page: writes it as JPEG (quality 50)
    // under AutomaticSaveName(), then increases SaveCounter; throws TError
    // "Cannot create file %s" when it cannot. The file is created only where
    // none exists: a name taken meanwhile moves SaveCounter past it.
    void SaveAutomatically(const QImage &page);
    // The same save encoded and written on a worker, for the filing of a
    // reception: then() runs on the window thread once the file is there
    // (or has failed, its error added to ReceiveErrors).
    void SaveAutomaticallyThen(const QImage &page, std::function<void()> then);
    // Shows a save's outcome; false when it failed.
    bool ApplyAutomaticSave(const struct TNumberedSave &save);
    class TAutoSaves *AutoSaves = nullptr;
    // At start, once the settings are read: SaveCounter goes on after the
    // highest number of an automatically saved picture in the save folder,
    // so a new run never writes over an earlier run's pictures.
    void ContinueSaveNumbers();
    // The scanner or camera chosen with "Aquire Source" (empty: the first one).
    QString CaptureDevice;
    QImage *AttachedPage = nullptr;
    // Made on first use (OpenFileDialog, SaveFileDialog), then kept.
    class QFileDialog *OpenImageEnDialog1 = nullptr;
    class QFileDialog *SaveImageEnDialog1 = nullptr;
    class QFileDialog *OpenFileDialog();
    class QFileDialog *SaveFileDialog();
    // The save dialog's own additions: a preview of the page being saved
    // and the quality of a JPEG written from it (Telvoria.ini, [Files]
    // JpegQuality; the automatic and receive page saves keep quality 50).
    QLabel *SavePreview = nullptr;
    class QSpinBox *SaveJpegQuality = nullptr;
    static constexpr int kSaveJpegQuality = 50;
    static constexpr QSize kSavePreviewSize{192, 144};
    void AddSaveDialogOptions();
    static int ReadSavedJpegQuality();

    // ---- Directory service (directory/) ----
    void ConnectButtonClick();
    void MonitorButtonClick();
    void RefreshButtonClick();
    void DisconnectButtonClick();
    void Timer1Timer();
    void LogOut();
    // The directory client's events: the connection is up (the request
    // goes out), and the exchange ended (the reply is read, or the failure
    // shown).
    void MySocketConnect();
    void DirectoryFinished(const TDirectoryResult &result);
    // The grid's current cell moved to (ACol, ARow), ARow counting the
    // heading row as 0, or the operator clicked it.
    void CallList1SelectCell(int ACol, int ARow);

    // The list's texts, rows beyond those shown included; the grid shows
    // its first rows.
    TStationList StationTexts;
    // The chosen station by callsign and the stations' times on line.
    TStationMemory StationMemory;
    // After a reply: the chosen station's row chosen again, or the choice
    // dropped when it left the list; the minutes and the filter applied.
    void FollowChosenStation();
    void ShowMinutesOnLine();
    void FilterStations();
    // A double click on a row: choose it and send to it.
    void CallList1DblClick(int ACol, int ARow);
    // The list's background colour as last set.
    QColor CallListColour;
    // How long an exchange may take before it is abandoned as a failure.
    int DirectoryTimeoutMs = 20000;
    // Beeps sounded for a directory failure, for the tests' ears.
    int DirectoryBeeps = 0;
    // The exchanges with the service, one at a time, over the servers of
    // Servers.txt from the one in use; Running() while one is open
    // (connecting, waiting for the reply).
    TDirectoryRound *DirectoryClient = nullptr;
    // The first exchange of a Connect or Monitor has not ended yet.
    bool DirectoryFirstExchange = false;

    void BeginDirectoryExchange();
    void EndDirectoryExchange();
    void DirectoryConnectionUp();
    // Ends the open exchange as a failure; the reason goes to the status bar.
    void DirectoryFailed(const QString &reason);
    void ProcessDirectoryReply(const QByteArray &reply);
    void ShowStationTexts();
    void SetCallListColour(const QColor &colour);
    void StartConnecting(bool monitor);

    // ---- Picture exchange (exchange/) ----
    // The dotted-address test of the send commands.
    virtual bool IsIPAddress(const QString &text) const;
    void SendToClick();   // to the station chosen in the list
    void SendToIPClick(); // to the typed address
    void SendToRXClick(); // to the sender of the last received picture
    // Takes the working picture in the current send mode and the destination
    // set last, encodes it on a worker into TxStream, then sends it; the
    // outcome shows in TXStatus.
    void SendPicture();
    // Sends a picture other than the working picture (a reply drawn into a
    // copy, a transmit page not on show) the same way; the working picture
    // and the views stay as they are. A 320x256 picture goes out as it is in
    // small mode.
    void SendPicture(const QImage &picture);
    // The destination of the next SendPicture: a dotted address used as it
    // is, or a host name looked up when the connection opens.
    void SetSendDestination(const QString &destination, bool dottedAddress);
    // The last encoded outgoing picture, exactly the bytes on the wire.
    QByteArray TxStream;
    QString SendDestination;
    bool SendDestinationIsAddress = true;

    // Receiving: PictureReceiver serves SSTVServer and HDSSTVServer, each
    // connection with its own bytes; the handlers below are the window's
    // side of its signals, for both listeners alike.
    exchange::TPictureReceiver *PictureReceiver = nullptr;
    void SSTVServerClientConnect(int id, const QString &peer, exchange::PictureKind kind);
    void SSTVServerClientRead(int id);
    void SSTVServerClientDisconnect(const exchange::Reception &reception);
    void SSTVClientError(const exchange::Reception &reception); // a dropped connection
    void BeginReceive(int id);
    // Shows in Connected the callsign listed for the address (LastRxAddress
    // when none is given), or "Unknown".
    void LookupSender();
    void LookupSender(const QString &address);
    // The callsign listed for an address, or "Unknown".
    QString CallsignOf(const QString &address) const override;
    // Starts the decodes of the receptions queued meanwhile and, if none is
    // being filed, files the oldest once its decode is done (FinishFiling).
    void FileNextReception();
    // The receptions taken from PictureReceiver and decoded on workers
    // ahead of their filing, oldest first.
    exchange::TDecodeAhead *DecodeAhead = nullptr;
    void FinishFiling(const exchange::Reception &reception, const exchange::Decoded &decoded);
    void EndReceive(const exchange::Reception &reception, const exchange::Decoded &decoded);
    void FileReceivedPicture(const exchange::Reception &reception, const exchange::Decoded &decoded);
    // The last steps of filing a picture: after its automatic save, when
    // there is one.
    void ShowReceivedPicture(const exchange::Reception &reception, const QString &callsign, bool answered,
                             const QImage &page);
    // Ends the filing under way and files the next reception in a later turn.
    void EndFiling();
    // Runs a step of filing; its failure is kept in ReceiveErrors.
    template <typename Step> void FilingStep(Step step);
    // Puts the decoded picture into the page; false when there is none.
    bool DecodeReceived(const exchange::Decoded &decoded, QImage &page);
    // Replaces the receiver with one of these limits; only between
    // receptions (tests shorten the silence limit).
    void SetReceiveLimits(const exchange::ReceiverLimits &limits);
    // A reception is filed one at a time.
    bool FilingReception = false;
    // When the filing last asked for a fresh list (receiver clock): a
    // reception that ended before that needs no refresh of its own.
    qint64 ListRefreshStartedMs = -1;
    // Errors met while filing, shown once the filing is over.
    QStringList ReceiveErrors;
    // Blocking (exchange/block_form.cpp): what blocks a peer, or an empty
    // text; the station list given to the block list, which follows blocked
    // callsigns' addresses, and its blocked rows marked; the station list's
    // context menu.
    QString BlockedBy(const QHostAddress &peer) const;
    void NoteStationList();
    void MarkBlockedStations();
    void CallList1ContextPopup(const QPoint &pos);
    // Receptions ended (filed or dropped) and failure beeps, for the tests.
    int ReceptionsEnded = 0;
    int ReceiveBeeps = 0;

    // ---- Port mapping (network/) ----
    // Maps the picture ports on the home router while the setting
    // (Telvoria.ini, [Network] PortMapping) allows, and says in the status
    // bar whether the station can be reached.
    network::TPortMapping *PortMapping = nullptr;
    void PortMapping1Click();
    // Once both listeners are open; the end releases within a bounded wait.
    void StartPortMapping();
    void StopPortMapping();
    // The station's own row of a log-in reply gives its public address.
    void NoteOwnListing();

    // ---- Editor (editor/) ----
    // The drawing state of Image1 (pen, brush, font): one for the whole run,
    // shared by cards, text and drawing tools.
    class TCanvas &Canvas();
    std::shared_ptr<class TCanvas> Image1Canvas;

    // Cards: each ends with the card finish, which stores the picture.
    void Test1Click();
    void GreyScale1Click();
    void ResolutionBars1Click();
    void ColourBars1Click();
    void AddGreyscale1Click();
    void DrawTestCard();
    void AddGreyScaleStrip();
    void CardFinish();

    // Text: shown, not stored, until a later commit.
    void AddCallsign1Click();
    void AddText1Click();
    void AddHeader1Click();
    void AddFooter1Click();
    void PlaceFreeText(int x, int y);
    void DrawTextPreview(QPainter &painter, int x, int y);

    // Drawing tools and the large view's mouse and paint handlers.
    void FreeHand1Click();
    void Line1Click();
    void Rectangle1Click();
    void Circle1Click();
    void ToolItemClick(QAction *item);
    void SetPen1Click();
    bool ShapeToolChecked() const;
    void DrawShape(int x1, int y1, int x2, int y2);
    void RubberBandTo(int x, int y);
    void ImageEnView1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void ImageEnView1MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void ImageEnView1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void ImageEnView1Paint(QPainter &painter);

    // Edit, image and view commands
    // Connects and enables the Edit, Image and View items, Fill Frame and
    // the rulers; called at the end of BindEditor.
    void BindEditCommands();
    // The large view's picture processor and where it points.
    class TPictureProcessor &Proc();
    void TargetWorkingPicture();
    void TargetDisplayCopy();
    // The display copy as the view shows it, drawn onto the working picture.
    void DrawViewOntoWorkingPicture();
    // The clipboard's picture as 24 bits, or a null picture when there is
    // none (or one too large to take).
    QImage ClipboardPicture() const;
    void PutOnClipboard(const QImage &picture);
    void Copy2Click();
    void Copy1Click();
    void Cut1Click();
    void Paste1Click();
    void PasteAll1Click();
    void PasteSelected1Click();
    void FillSelected1Click();
    // Paste placement inside the large view's handlers: the press places the
    // armed paste (returns whether it took the press); the move previews it
    // over a fresh copy of the working picture; the paint draws it with the
    // painter only, so it never asks for another repaint.
    bool PasteMouseDown(int x, int y);
    void PastePreviewAt(int x, int y);
    void DrawPastePreview(QPainter &painter, int x, int y);
    void Undo1Click();
    void Sharpen1Click();
    void Negative1Click();
    void Horizontal1Click();
    void Vertical1Click();
    void Process1Click();
    void Efects1Click();
    void RunPreviews(int set); // a TPreviewSet
    void FillFrame1Click();
    void ZoomFit1Click();
    void ZoomSelected1Click();
    void Ruler1Click();
    std::shared_ptr<class TPictureProcessor> PictureProc;
    // Undo and Redo: the steps of each transmit page (editor/pagesteps.h).
    // Undo1 serves the Edit menu too; Redo follows it there.
    std::shared_ptr<class TPageSteps> PageSteps;
    void BindPageSteps();
    // The transmit page the working picture stands for, or -1 while a
    // receive page is shown (no steps there).
    int ShownTxPage() const;
    // A change of the working picture between the two is one step of the
    // shown transmit page; RunPageStep runs a handler as one.
    void BeginPageStep(const QString &name);
    void EndPageStep();
    void RunPageStep(const QString &name, void (TSSTVForm::*handler)());
    // Menu items and their handlers, enabled; an item that changes the
    // picture (true) runs as one step of the page.
    using TMenuCommand = std::tuple<QAction *, void (TSSTVForm::*)(), bool>;
    void BindMenuCommands(std::initializer_list<TMenuCommand> commands);
    void Redo1Click();
    // The main colour dialog: Fill Frame and Fill Selected colour.
    class QColorDialog *ColorDialog1 = nullptr;
    QColor ColorDialog1Colour = QColor(0, 0, 0);
    // The clipboard picture the armed paste previews.
    QImage PastePreviewPicture;

    // Set by the ending once the application has been told to terminate.
    bool Terminated() const { return TerminateRequested; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildControls();
    void BuildMenu();
    void NameControls();
    void SetPageCaptionColour(QToolButton *button, const QColor &colour);
    void EndProgram();

    // Each subsystem binds its own handlers to the controls it serves and
    // enables the menu items it has built.
    void BindPages();
    void BindFiles();
    void BindDirectory();
    void BindExchange();
    void BindEditor();
    void BindNetwork();
    void BindBlocking();

    bool ShownOnce = false;
    bool TerminateRequested = false;
};

// One program-wide instance per window class.
extern TSSTVForm *SSTVForm;
