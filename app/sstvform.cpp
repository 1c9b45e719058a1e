/*
 * Builds and runs the program's main window. The constructor makes the two working pictures (512
 * by 384 and 320 by 256), lays out every control and menu item at fixed pixel places, names them,
 * runs the Bind steps that wire each subsystem, and ends in FormCreate, which fills the station
 * list and the eight black pages. On first show, FormShow resets the page state and opens both
 * picture ports, throwing when one cannot be opened. Exit and closing both go through EndProgram,
 * which logs off the directory when connected, stops port mapping, keeps changed pages and then
 * ends the event loop. The station list is addressed with its header as row 0.
 */
#include "app/sstvform.h"
#include "templates/replies.h"
#include "base/ports.h"
#include "history/gallery.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"

#include "app/autosaves.h"
#include "app/desk.h"
#include "app/guard.h"
#include "app/listenaddress.h"
#include "app/typinglimit.h"
#include "app/windows.h"
#include "directory/stationgrid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QToolButton>

// The one main window, reached through this pointer by other files such as the setup dialog, which
// check it for null; the destructor clears it only while it still points at the window being
// destroyed.
TSSTVForm *SSTVForm = nullptr;

namespace {

// Size is set in pixels, not points, so the bold status texts keep the pixel heights the fixed
// layout is built around.
QFont PixelFont(int pixels, bool bold)
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void Fill(QWidget *w, const QColor &colour)
{
    SetGround(w, colour);
}

template <class W>
W *Place(W *w, int x, int y, int width, int height)
{
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel *AddLabel(QWidget *parent, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// A panel with its title label at the top, flanked by thin black lines.
QFrame *AddPanel(QWidget *parent, const QString &title, const QColor &colour, int x, int y, int w, int h)
{
    // Every panel is a raised frame; Fill gives it its colour, and the title is only drawn when
    // one is given, so an empty title leaves a plain panel.
    auto *panel = Place(new QFrame(parent), x, y, w, h);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Fill(panel, colour);
    if (!title.isEmpty()) {
        auto *label = new QLabel(title, panel);
        label->adjustSize();
        // Centres the title. For a 260-wide panel and a 110-wide label, lx = 75; the left rule
        // runs from 4 with width 67, and the right rule starts at 189 with width 260 - 75 - 110 -
        // 8 = 67, ending 4 pixels short of the edge.
        const int lx = (w - label->width()) / 2;
        label->move(lx, 1);
        for (const QRect line : {QRect(4, 8, lx - 8, 1), QRect(lx + label->width() + 4, 8, w - lx - label->width() - 8, 1)}) {
            // A title nearly as wide as the panel makes a rule's width negative; it is clamped to
            // 0 so no rule is drawn instead of a bad geometry.
            auto *rule = Place(new QFrame(panel), line.x(), line.y(), std::max(0, line.width()), 1);
            Fill(rule, Qt::black);
        }
    }
    return panel;
}

QLineEdit *AddStatus(QWidget *parent, const QString &text, const QColor &colour, int x, int y, int w, int h)
{
    // A read-only line edit used as a status display; without focus, tabbing and clicks never land
    // in it.
    auto *e = Place(new QLineEdit(text, parent), x, y, w, h);
    e->setReadOnly(true);
    e->setFont(PixelFont(15, true));
    e->setFocusPolicy(Qt::NoFocus);
    SetTextColour(e, colour);
    return e;
}

QToolButton *AddPageButton(QWidget *parent, int n, int x, int w)
{
    // Every page button sits 18 pixels down in its panel and is checkable, so the chosen page
    // shows pressed.
    auto *b = Place(new QToolButton(parent), x, 18, w, 25);
    b->setText(QStringLiteral("Page %1").arg(n));
    b->setCheckable(true);
    b->setAutoRaise(false);
    // Captions change colour with the page chosen: all four buttons have
    // the ground those colours are chosen for.
    SetTextColour(b, Qt::black);
    return b;
}
} // namespace

TSSTVForm::TSSTVForm(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Telvoria - Internet SSTV Transceiver V1.8a"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // The large working picture; FormCreate sizes all eight pages from it, so it must exist before
    // FormCreate runs at the end of the constructor.
    Image1 = QImage(512, 384, QImage::Format_RGB888);
    Image1.fill(Qt::black);
    Image3 = QImage(320, 256, QImage::Format_RGB888);
    Image3.fill(Qt::black);
    // Controls and menus must exist before NameControls and the Bind steps use them; BuildMenu
    // disables unbuilt items, and the Bind steps that follow enable theirs.
    BuildControls();
    BuildMenu();
    StationStatus = new TStationStatusBar(this);
    StationStatus->setObjectName(QStringLiteral("StationStatus"));
    setStatusBar(StationStatus);

    NameControls();
    BindPages();
    BindFiles();
    BindDirectory();
    BindExchange();
    BindEditor();
    BindNetwork();
    // The gallery needs the View menu and the status bar's notices, so it comes after BuildMenu
    // and the status bar.
    Gallery = new TGalleryHolder(this, this, View1, &StationStatus->Notices());
    AutoSaves = new TAutoSaves(this);
    Replies = new TReplyHolder(this);
    BindBlocking();
    connect(Exit1, &QAction::triggered, this, Handler(this, &TSSTVForm::Exit1Click));
    connect(About1, &QAction::triggered, this, Handler(this, &TSSTVForm::About1Click));
    connect(Callsign1, &QAction::triggered, this, Handler(this, &TSSTVForm::Callsign1Click));
    BindDesk();

    // The default size gives the client area its size; the window is that
    // plus the bars, and may be made larger, never smaller.
    const QSize defaultSize(790, 546 + menuBar()->sizeHint().height() + StationStatus->sizeHint().height());
    setMinimumSize(defaultSize);
    resize(defaultSize);
    move(193, 114);

    FormCreate();
}

TSSTVForm::~TSSTVForm()
{
    if (SSTVForm == this)
        SSTVForm = nullptr;
    // A directory exchange still open is cut off as the children go; its
    // error must not reach a window half taken down.
    if (DirectoryClient)
        DirectoryClient->disconnect(this);
    // The pages as they stand go to their files before the window goes.
    if (Desk) {
        Desk->KeepChangedPages();
        Desk->WaitForWriting();
    }
}

void TSSTVForm::BuildControls()
{
    // The client's minimum size is the 790 by 546 the constructor's default size is built from.
    Client = new QWidget(this);
    Client->setMinimumSize(790, 546);
    setCentralWidget(Client);
    QWidget *c = Client;

    Label1 = AddLabel(c, QStringLiteral("SSTV Stations On Line "), 64, 0);

    // The fourth column, the minutes on line, is shown before the
    // information (BindDirectory).
    CallList1 = Place(new TStationGrid(1, 4, c), 6, 16, 258, 385);
    CallList1->verticalHeader()->hide();
    CallList1->verticalHeader()->setDefaultSectionSize(15);
    CallList1->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    CallList1->horizontalHeader()->setFixedHeight(15);
    CallList1->horizontalHeader()->setHighlightSections(false);
    // Headings sit at the left of their columns, as the grid's cells do.
    CallList1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    CallList1->horizontalHeader()->setMinimumSectionSize(0);
    CallList1->setColumnWidth(0, 65);
    CallList1->setColumnWidth(1, 2);
    CallList1->setColumnWidth(2, 628);
    CallList1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CallList1->setSelectionMode(QAbstractItemView::SingleSelection);
    CallList1->setCursor(Qt::PointingHandCursor);
    CallList1->setShowGrid(true);
    CallList1->setStyleSheet(QStringLiteral(
        "QTableWidget { background-color: rgb(192,192,192); color: black; gridline-color: gray; }"
        "QHeaderView::section { background-color: rgb(255,255,225); color: black; border: 0px;"
        " border-right: 1px solid gray; border-bottom: 1px solid gray; padding: 0px; }"));

    // Shares the station list's place and stays hidden; only one of the two is meant to show
    // there.
    LogMemo = Place(new QPlainTextEdit(c), 6, 16, 259, 390);
    LogMemo->setPlainText(QString());
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->hide();

    // Four sky-blue strips frame the 512 by 384 view at (272, 18): top at 14 to 18, bottom at 402
    // to 406, left at 268 to 272, right at 784 to 788.
    Shape1 = Place(new QFrame(c), 271, 14, 514, 4);
    Shape2 = Place(new QFrame(c), 271, 402, 514, 4);
    Shape3 = Place(new QFrame(c), 268, 14, 4, 392);
    Shape4 = Place(new QFrame(c), 784, 14, 4, 392);
    for (QFrame *s : {Shape1, Shape2, Shape3, Shape4})
        Fill(s, Colours::SkyBlue);

    ImageEnView1 = Place(new TPictureView(c), 272, 18, 512, 384);
    ImageEnView1->Assign(Image1);
    // The small view is centred over the large one: 272 + (512 - 320) / 2 = 368 and 18 + (384 -
    // 256) / 2 = 82.
    ImageEnView2 = Place(new TPictureView(c), 368, 82, 320, 256);
    ImageEnView2->Assign(Image3);
    ImageEnView2->hide();

    SizeLabel = AddLabel(c, QStringLiteral("512 by 384 Pixels"), 488, 0);
    SizeLabel->setFont(QFont(QStringLiteral("MS Sans Serif"), 6));
    SizeLabel->adjustSize();

    RulerBox1 = Place(new QWidget(c), 272, 0, 520, 15);
    RulerBox2 = Place(new QWidget(c), 254, 18, 15, 390);
    RulerBox1->hide();
    RulerBox2->hide();
    ConnectedTo = AddLabel(c, QString(), 120, 392);

    // Bottom row, upper band.
    Panel3 = AddPanel(c, QStringLiteral("Server Functions"), Colours::Cream, 8, 410, 257, 49);
    ConnectButton = Place(new QPushButton(QStringLiteral("Connect"), Panel3), 8, 18, 49, 25);
    DisconnectButton = Place(new QPushButton(QStringLiteral("Disconnect"), Panel3), 64, 18, 65, 25);
    DisconnectButton->setEnabled(false);
    RefreshButton = Place(new QPushButton(QStringLiteral("Refresh"), Panel3), 136, 18, 49, 25);
    RefreshButton->setEnabled(false);
    MonitorButton = Place(new QPushButton(QStringLiteral("Monitor"), Panel3), 192, 18, 57, 25);

    Panel1 = AddPanel(c, QStringLiteral("Received Pictures"), Colours::SkyBlue, 270, 410, 260, 49);
    // Buttons 62 wide placed 63 apart, leaving a one-pixel gap; the transmit row below uses width
    // 49 with steps of 56.
    const int rxLeft[4] = {5, 68, 131, 194};
    for (int i = 0; i < 4; ++i)
        RxButtons[i] = AddPageButton(Panel1, i + 1, rxLeft[i], 62);

    Panel2 = AddPanel(c, QStringLiteral("Transmit Pictures"), Colours::MoneyGreen, 536, 410, 249, 49);
    const int txLeft[4] = {16, 72, 128, 184};
    for (int i = 0; i < 4; ++i)
        TxButtons[i] = AddPageButton(Panel2, i + 1, txLeft[i], 49);
    // Transmit page 1 starts chosen, with its caption red, matching TxPageIndex = 0 set in
    // FormShow.
    TxButtons[0]->setChecked(true);
    SetPageCaptionColour(TxButtons[0], Qt::red);

    // Bottom row, lower band.
    Panel6 = AddPanel(c, QStringLiteral("Direct send to IP Address"), Colours::InfoTip, 8, 464, 257, 81);
    SendToIP = Place(new QPushButton(QStringLiteral("Send To ->"), Panel6), 8, 16, 60, 25);
    Server = AddLabel(Panel6, QStringLiteral("IP Address"), 72, 22);
    Server->setFont(PixelFont(11, true));
    Server->adjustSize();
    IPAddress = Place(new QLineEdit(QStringLiteral("Type in IP Address"), Panel6), 136, 18, 113, 21);
    // 15 characters is the length of the longest dotted IPv4 address, 255.255.255.255.
    LimitTyping(IPAddress, 15);
    // A hidden second address field under the visible one, holding the loopback address.
    IP_Address = Place(new QLineEdit(QStringLiteral("127.0.0.1"), Panel6), 152, 18, 97, 21);
    IP_Address->hide();
    AddLabel(Panel6, QStringLiteral("Picture Send Mode"), 80, 44);
    RadioButton1 = Place(new QRadioButton(QStringLiteral("Large (512 x 384)"), Panel6), 16, 62, 120, 17);
    RadioButton2 = Place(new QRadioButton(QStringLiteral("Small (320 x 256)"), Panel6), 144, 62, 110, 17);
    RadioButton1->setChecked(true);

    Panel5 = AddPanel(c, QStringLiteral("Receive Status"), Colours::InactiveBorder, 270, 464, 260, 81);
    RXLabel = AddLabel(Panel5, QStringLiteral("Receiving From ->"), 4, 20);
    RXLabel->setFont(PixelFont(16, true));
    SetTextColour(RXLabel, Colours::Highlight);
    RXLabel->adjustSize();
    RXLabel->hide();
    STBYLabel = AddLabel(Panel5, QStringLiteral("Standby"), 40, 20);
    STBYLabel->setFont(PixelFont(16, true));
    STBYLabel->adjustSize();
    Connected = AddStatus(Panel5, QStringLiteral("OFF LINE"), Colours::Green, 152, 18, 97, 24);
    AddLabel(Panel5, QStringLiteral("Picture View Size"), 16, 44);
    RadioButton3 = Place(new QRadioButton(QStringLiteral("Large"), Panel5), 16, 62, 60, 17);
    SmallPic = Place(new QRadioButton(QStringLiteral("Small"), Panel5), 84, 62, 60, 17);
    RadioButton3->setChecked(true);
    AutoSave = Place(new QCheckBox(QStringLiteral("Auto Save"), Panel5), 160, 56, 90, 17);

    Panel4 = AddPanel(c, QString(), Colours::InfoTip, 536, 464, 249, 81);
    {
        auto *t1 = AddLabel(Panel4, QStringLiteral("Transmit"), 0, 1);
        auto *t2 = AddLabel(Panel4, QStringLiteral("Status"), 0, 1);
        // This panel has two title labels instead of one, so AddPanel got an empty title and the
        // centring and rules are done here, with a 4-pixel gap between the words and the same
        // clamp against negative rule widths.
        const int total = t1->width() + 4 + t2->width();
        t1->move((249 - total) / 2, 1);
        t2->move(t1->x() + t1->width() + 4, 1);
        for (const QRect line : {QRect(4, 8, t1->x() - 8, 1), QRect(t2->x() + t2->width() + 4, 8, 249 - t2->x() - t2->width() - 8, 1)}) {
            auto *rule = Place(new QFrame(Panel4), line.x(), line.y(), std::max(0, line.width()), 1);
            Fill(rule, Qt::black);
        }
    }
    SendTo = Place(new QPushButton(QStringLiteral("Send To ->"), Panel4), 5, 17, 65, 25);
    SendTo->setEnabled(false);
    // Read-only, so its 8-character limit on typing never applies: the
    // program writes callsigns of 9.
    Selected = AddStatus(Panel4, QString(), Qt::red, 70, 18, 88, 24);
    TXStatus = AddStatus(Panel4, QStringLiteral("Off Line"), Qt::blue, 160, 18, 81, 24);
    SendToRX = Place(new QPushButton(QStringLiteral("Send To  Last Received ->"), Panel4), 5, 48, 153, 25);
    SendToRX->setEnabled(false);
    LastRX = AddStatus(Panel4, QString(), Colours::Fuchsia, 158, 49, 84, 24);

    // Components without a place on screen.
    Timer1 = new QTimer(this);
    // 170000 ms is 170 seconds; the timer runs from construction, whatever is connected to it.
    Timer1->setInterval(170000);
    Timer1->start();
    // The listeners are only created here; FormShow opens them on their ports.
    SSTVServer = new exchange::TListener(this);
    HDSSTVServer = new exchange::TListener(this);
    SSTVClient = new QTcpSocket(this);
}

void TSSTVForm::BuildMenu()
{
    QMenuBar *bar = menuBar();
    // Each menu item is a plain action added to its menu; nothing but the caption is set here.
    auto item = [](QMenu *menu, const QString &caption) { return menu->addAction(caption); };

    File = bar->addMenu(QStringLiteral("File"));
    LoadPict1 = item(File, QStringLiteral("Load"));
    LoadThumbs1 = item(File, QStringLiteral("Load Thumbs"));
    Reload1 = item(File, QStringLiteral("Reload"));
    Save1 = item(File, QStringLiteral("Save"));
    SaveAs1 = item(File, QStringLiteral("Save As"));
    AquireSource1 = item(File, QStringLiteral("Aquire Source"));
    Capture1 = item(File, QStringLiteral("Capture"));
    Exit1 = item(File, QStringLiteral("Exit"));

    Setup1 = bar->addMenu(QStringLiteral("Setup"));
    Callsign1 = item(Setup1, QStringLiteral("Callsign"));

    View1 = bar->addMenu(QStringLiteral("View"));
    ZoomFit1 = item(View1, QStringLiteral("Zoom Fit"));
    ZoomSelected1 = item(View1, QStringLiteral("Zoom Selected"));
    Ruler1 = item(View1, QStringLiteral("Ruler"));
    Ruler1->setCheckable(true);

    Edit1 = bar->addMenu(QStringLiteral("Edit"));
    Copy2 = item(Edit1, QStringLiteral("Copy"));
    Copy1 = item(Edit1, QStringLiteral("Copy All"));
    Cut1 = item(Edit1, QStringLiteral("Cut"));
    Paste1 = item(Edit1, QStringLiteral("Paste"));
    PasteAll1 = item(Edit1, QStringLiteral("Paste All"));
    PasteSelected1 = item(Edit1, QStringLiteral("Paste Selected"));
    FillSelected1 = item(Edit1, QStringLiteral("Fill Selected"));

    ImageMenu = bar->addMenu(QStringLiteral("Image"));
    Undo1 = item(ImageMenu, QStringLiteral("Undo"));
    Sharpen1 = item(ImageMenu, QStringLiteral("Sharpen"));
    Process1 = item(ImageMenu, QStringLiteral("Process"));
    Negative1 = item(ImageMenu, QStringLiteral("Negative"));
    Flop1 = ImageMenu->addMenu(QStringLiteral("Flip"));
    Horizontal1 = item(Flop1, QStringLiteral("Horizontal"));
    Vertical1 = item(Flop1, QStringLiteral("Vertical"));
    Efects1 = item(ImageMenu, QStringLiteral("Effects"));

    TestCards1 = bar->addMenu(QStringLiteral("Cards"));
    Test1 = item(TestCards1, QStringLiteral("Test"));
    GreyScale1 = item(TestCards1, QStringLiteral("Grey Scale"));
    ResolutionBars1 = item(TestCards1, QStringLiteral("Resolution Bars"));
    ColourBars1 = item(TestCards1, QStringLiteral("Colour Bars"));
    AddGreyscale1 = item(TestCards1, QStringLiteral("Add Grey scale"));
    FillFrame1 = item(TestCards1, QStringLiteral("Fill Frame"));

    Text1 = bar->addMenu(QStringLiteral("Text"));
    AddCallsign1 = item(Text1, QStringLiteral("Add Callsign"));
    AddText1 = item(Text1, QStringLiteral("Add Text"));
    AddHeader1 = item(Text1, QStringLiteral("Add Header"));
    AddFooter1 = item(Text1, QStringLiteral("AddFooter"));

    Draw1 = bar->addMenu(QStringLiteral("Draw"));
    FreeHand1 = item(Draw1, QStringLiteral("Free Hand"));
    Line1 = item(Draw1, QStringLiteral("Line"));
    Rectangle1 = item(Draw1, QStringLiteral("Rectangle"));
    Circle1 = item(Draw1, QStringLiteral("Circle"));
    SetPen1 = item(Draw1, QStringLiteral("Set Pen"));
    for (QAction *a : {FreeHand1, Line1, Rectangle1, Circle1})
        a->setCheckable(true);

    Help1 = bar->addMenu(QStringLiteral("Help"));
    About1 = item(Help1, QStringLiteral("About"));

    // The platform's standard keys for the common commands.
    const std::pair<QAction *, QKeySequence::StandardKey> keys[] = {
        {LoadPict1, QKeySequence::Open}, {Save1, QKeySequence::Save},   {Copy2, QKeySequence::Copy},
        {Cut1, QKeySequence::Cut},       {Paste1, QKeySequence::Paste}, {Undo1, QKeySequence::Undo},
        {Exit1, QKeySequence::Quit},
    };
    // The standard keys give each platform its own shortcut list, which may hold more than one
    // sequence.
    for (const auto &[action, key] : keys)
        action->setShortcuts(key);

    // Items whose commands are not built are shown but cannot be chosen; the
    // subsystem that builds a command enables its item in its Bind step.
    for (QMenu *menu : {File, View1, Edit1, ImageMenu, Flop1, TestCards1, Text1, Draw1})
        for (QAction *a : menu->actions())
            if (!a->menu() && a != Exit1)
                a->setEnabled(false);
}

void TSSTVForm::NameControls()
{
    // Object names are the control names, so tools and tests can find them.
    const std::pair<QObject *, const char *> named[] = {
        {Client, "Client"}, {Label1, "Label1"}, {CallList1, "CallList1"}, {LogMemo, "LogMemo"},
        {Shape1, "Shape1"}, {Shape2, "Shape2"}, {Shape3, "Shape3"}, {Shape4, "Shape4"},
        {ImageEnView1, "ImageEnView1"}, {ImageEnView2, "ImageEnView2"}, {SizeLabel, "SizeLabel"}, {RulerBox1, "RulerBox1"},
        {RulerBox2, "RulerBox2"}, {ConnectedTo, "ConnectedTo"}, {Panel1, "Panel1"}, {Panel2, "Panel2"},
        {Panel3, "Panel3"}, {Panel4, "Panel4"}, {Panel5, "Panel5"}, {Panel6, "Panel6"},
        {ConnectButton, "ConnectButton"}, {DisconnectButton, "DisconnectButton"}, {RefreshButton, "RefreshButton"}, {MonitorButton, "MonitorButton"},
        {SendToIP, "SendToIP"}, {Server, "Server"}, {IPAddress, "IPAddress"}, {IP_Address, "IP_Address"},
        {RadioButton1, "RadioButton1"}, {RadioButton2, "RadioButton2"}, {RXLabel, "RXLabel"}, {STBYLabel, "STBYLabel"},
        {Connected, "Connected"}, {RadioButton3, "RadioButton3"}, {SmallPic, "SmallPic"}, {AutoSave, "AutoSave"},
        {SendTo, "SendTo"}, {SendToRX, "SendToRX"}, {Selected, "Selected"}, {TXStatus, "TXStatus"},
        {LastRX, "LastRX"}, {Timer1, "Timer1"}, {SSTVServer, "SSTVServer"},
        {HDSSTVServer, "HDSSTVServer"}, {SSTVClient, "SSTVClient"}, {File, "File"}, {Setup1, "Setup1"},
        {View1, "View1"}, {Edit1, "Edit1"}, {ImageMenu, "ImageMenu"}, {Flop1, "Flop1"},
        {TestCards1, "TestCards1"}, {Text1, "Text1"}, {Draw1, "Draw1"}, {Help1, "Help1"},
        {LoadPict1, "LoadPict1"}, {LoadThumbs1, "LoadThumbs1"}, {Reload1, "Reload1"}, {Save1, "Save1"},
        {SaveAs1, "SaveAs1"}, {AquireSource1, "AquireSource1"}, {Capture1, "Capture1"}, {Exit1, "Exit1"},
        {Callsign1, "Callsign1"}, {ZoomFit1, "ZoomFit1"}, {ZoomSelected1, "ZoomSelected1"}, {Ruler1, "Ruler1"},
        {Copy2, "Copy2"}, {Copy1, "Copy1"}, {Cut1, "Cut1"}, {Paste1, "Paste1"},
        {PasteAll1, "PasteAll1"}, {PasteSelected1, "PasteSelected1"}, {FillSelected1, "FillSelected1"}, {Undo1, "Undo1"},
        {Sharpen1, "Sharpen1"}, {Process1, "Process1"}, {Negative1, "Negative1"}, {Horizontal1, "Horizontal1"},
        {Vertical1, "Vertical1"}, {Efects1, "Efects1"}, {Test1, "Test1"}, {GreyScale1, "GreyScale1"},
        {ResolutionBars1, "ResolutionBars1"}, {ColourBars1, "ColourBars1"}, {AddGreyscale1, "AddGreyscale1"}, {FillFrame1, "FillFrame1"},
        {AddCallsign1, "AddCallsign1"}, {AddText1, "AddText1"}, {AddHeader1, "AddHeader1"}, {AddFooter1, "AddFooter1"},
        {FreeHand1, "FreeHand1"}, {Line1, "Line1"}, {Rectangle1, "Rectangle1"}, {Circle1, "Circle1"},
        {SetPen1, "SetPen1"}, {About1, "About1"},
    };
    // Names come from the table above, so a control missing from it keeps no name.
    for (const auto &[object, name] : named)
        object->setObjectName(QLatin1String(name));
    for (int i = 0; i < 4; ++i) {
        // The page buttons are named as one series: receive pages SpeedButton1 to 4, transmit
        // pages SpeedButton5 to 8.
        RxButtons[i]->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        TxButtons[i]->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 5));
    }
}

void TSSTVForm::SetPageCaptionColour(QToolButton *button, const QColor &colour)
{
    SetTextColour(button, colour);
}

// The heading row is the grid's fixed header, so it stays in view when the
// list scrolls; station rows are the table's rows.
QString TSSTVForm::CallListCell(int col, int row) const
{
    // Row 0 is the heading and row n is table row n - 1: CallListCell(2, 3) reads table row 2,
    // column 2. Column 3 and negative indexes read as empty, as does a cell never filled.
    if (col < 0 || col > 2 || row < 0)
        return QString();
    const QTableWidgetItem *item =
        row == 0 ? CallList1->horizontalHeaderItem(col) : CallList1->item(row - 1, col);
    return item ? item->text() : QString();
}

void TSSTVForm::SetCallListCell(int col, int row, const QString &text)
{
    // Rows past the current count are ignored, not added; callers set the count first with
    // SetCallListRowCount.
    if (col < 0 || col > 2 || row < 0 || row >= CallListRowCount())
        return;
    if (row == 0) {
        // The heading row is replaced by a new header item each time.
        CallList1->setHorizontalHeaderItem(col, new QTableWidgetItem(text));
        return;
    }
    // Changes an existing cell in place and creates the item only when the cell is still empty.
    if (QTableWidgetItem *item = CallList1->item(row - 1, col))
        item->setText(text);
    else
        CallList1->setItem(row - 1, col, new QTableWidgetItem(text));
}

int TSSTVForm::CallListRowCount() const
{
    // Counts the heading as a row, so a table with 3 station rows reports 4.
    return CallList1->rowCount() + 1;
}

void TSSTVForm::SetCallListRowCount(int rows)
{
    // At least one station row always stays: asking for 0, 1 or 2 rows gives one table row; asking
    // for 5 gives four.
    CallList1->setRowCount(std::max(2, rows) - 1);
}

void TSSTVForm::FormCreate()
{
    // The station list: heading row and the one row saying we are off line.
    SetCallListCell(0, 0, QStringLiteral("Callsign"));
    SetCallListCell(2, 0, QStringLiteral("Information"));
    SetCallListCell(0, 1, QString());
    SetCallListCell(2, 1, QStringLiteral("NOT Connected !"));
    // The pages: receive 1 to 4, then transmit 1 to 4, black.
    for (QImage &page : RxPages) {
        // Every page takes the large picture's size, 512 by 384, in 24-bit RGB.
        page = QImage(Image1.width(), Image1.height(), QImage::Format_RGB888);
        page.fill(Qt::black);
    }
    for (QImage &page : TxPages) {
        page = QImage(Image1.width(), Image1.height(), QImage::Format_RGB888);
        page.fill(Qt::black);
    }
}

void TSSTVForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first show runs FormShow; showing again after minimising or hiding does not reopen
    // the ports.
    if (!ShownOnce) {
        ShownOnce = true;
        Guarded([this] { FormShow(); });
    }
}

void TSSTVForm::FormShow()
{
    // Each show-time state is reset before the ports are opened, so a failed port still leaves the
    // page state set.
    RxPageCursor = 3;
    TxPageIndex = 0;
    TxPageShown = true;
    SkipTxCommit = false;
    PictureLoaded = false;
    LargeZoomed = false;
    SmallZoomed = false;
    // One address is taken for both listeners.
    const QHostAddress address = ListenAddress();
    // A port that cannot be opened ends the step: the error names it, and
    // the status bar keeps saying that the station receives nothing there.
    auto listen = [&](QTcpServer *server, quint16 port) {
        if (server->listen(address, port))
            return;
        StationStatus->Notices().Set(TStationStatus::Topic::Listening,
                                     QStringLiteral("Not receiving pictures: port %1 is not open").arg(port),
                                     TStationStatus::Level::Warning);
        throw TError(QStringLiteral("Port %1: %2").arg(port).arg(server->errorString()));
    };
    // The small-picture port is opened first; when it fails, the throw skips the large-picture
    // port, port mapping and the save counter.
    listen(SSTVServer, ports::kSmallPicture);
    listen(HDSSTVServer, ports::kLargePicture);
    StartPortMapping();
    SaveCounter = 1;
}

void TSSTVForm::Exit1Click()
{
    EndProgram();
}

void TSSTVForm::closeEvent(QCloseEvent *event)
{
    // After EndProgram has run to its end (from Exit), closing only accepts; otherwise it runs
    // here, and the window closes even if EndProgram fails.
    if (!TerminateRequested)
        Guarded([this] { EndProgram(); });
    event->accept();
}

void TSSTVForm::EndProgram()
{
    // Makes a second call, such as Exit followed by the close it causes, do nothing.
    if (TerminateRequested)
        return;
    // The Refresh button's state is the test for a directory connection here: when enabled, a
    // logging-out request is sent and waited for before anything else stops.
    if (RefreshButton->isEnabled()) {
        LoggingOut = true;
        StartDirectoryRequest();
        WaitWhileDirectoryBusy();
    }
    StopPortMapping();
    Desk->KeepChangedPages();
    Desk->WaitForWriting();
    // Set only after every step succeeds, so a step that throws leaves it false and a later close
    // runs EndProgram again.
    TerminateRequested = true;
    // Without a running event loop (the ending came during start-up) the
    // entry point sees Terminated() and does not start one.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

void TSSTVForm::About1Click()
{
    // Shown modally, so the main window waits until the box is closed.
    AboutBox->exec();
}
