// The operator's desk as the window sees it: the choices and the transmit
// pages kept between runs, the notices of an arrival, and the controls'
// places when the window grows.
#include "app/arrivalnotifier.h"
#include "app/desk.h"
#include "app/growinglayout.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"
#include "base/errors.h"

#include <QCheckBox>
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>

// Creates the desk keeper and the arrival notifier and sets the growth rules. It must run before
// RestoreDesk, which uses Desk and Arrivals.
void TSSTVForm::BindDesk()
{
    Desk = new TDesk(this);
    Desk->setObjectName(QStringLiteral("Desk"));
    Desk->PagesNow = [this] { return DeskPages(); };
    // An empty failure list sets an empty Normal notice, which replaces an earlier warning about
    // pages that were not written.
    connect(Desk, &TDesk::Written, this, [this](const QStringList &failures) {
        StationStatus->Notices().Set(
            TStationStatus::Topic::Settings,
            failures.isEmpty() ? QString() : QStringLiteral("Transmit pages not kept: %1").arg(failures.join(u' ')),
            failures.isEmpty() ? TStationStatus::Level::Normal : TStationStatus::Level::Warning);
    });
    Arrivals = new TArrivalNotifier(this);
    Arrivals->setObjectName(QStringLiteral("Arrivals"));

    // The default size's places, and how each control follows a larger
    // window: the list and the view take the room, the panels stay under
    // them, the status bar under everything.
    using G = TGrowingLayout;
    // Places are given for a 790 by 546 client area; growth beyond that size is shared out by the
    // rules below.
    Growth = new TGrowingLayout(Client, QSize(790, 546));
    struct Ruled {
        QWidget *Widget;
        unsigned Rule;
    };
    // Each widget is added once, with its flags or-ed together. For example, Shape2 moves right
    // with the list, widens with the view and moves down.
    const Ruled rules[] = {
        {CallList1, G::WidensWithList | G::Lengthens},
        {LogMemo, G::WidensWithList | G::Lengthens},
        {Shape1, G::MovesWithList | G::WidensWithView},
        {Shape2, G::MovesWithList | G::WidensWithView | G::MovesDown},
        {Shape3, G::MovesWithList | G::Lengthens},
        {Shape4, G::MovesWithView | G::Lengthens},
        {ImageEnView1, G::MovesWithList | G::WidensWithView | G::Lengthens},
        {ImageEnView2, G::CentresOnView},
        {SizeLabel, G::FollowsViewCentre},
        {RulerBox1, G::MovesWithList | G::WidensWithView},
        {RulerBox2, G::MovesWithList | G::Lengthens},
        {ConnectedTo, G::MovesDown},
        {Panel1, G::MovesDown}, {Panel2, G::MovesDown}, {Panel3, G::MovesDown},
        {Panel4, G::MovesDown}, {Panel5, G::MovesDown}, {Panel6, G::MovesDown},
    };
    for (const Ruled &r : rules)
        Growth->Add(r.Widget, r.Rule);
}

std::array<QImage, 4> TSSTVForm::DeskPages() const
{
    // The & 3 keeps the index within 0..3, whatever its value.
    std::array<QImage, 4> pages = TxPages;
    // The page being edited holds its latest strokes in the working picture.
    if (TxPageShown)
        pages[TxPageIndex & 3] = Image1;
    return pages;
}

// Order matters here. The choices are set before the toggled signals are connected, so restoring
// them writes nothing back. Keeping starts only after the pages are restored, so they are not
// written again at once.
void TSSTVForm::RestoreDesk()
{
    Desk->Folder = QDir::currentPath();
    Desk->ReadSettings();
    const TDeskSettings &s = Desk->Settings;
    AutoSave->setChecked(s.AutoSave);
    (s.SmallPictureSent ? RadioButton2 : RadioButton1)->setChecked(true);
    if (s.SmallView) {
        SmallPic->setChecked(true);
        UpdateViewSize();
    }
    SetupDlg->ConnectAtStart->setChecked(s.ConnectAtStart);
    SetupDlg->ArrivalSound->setChecked(s.ArrivalSound);
    SetupDlg->ArrivalNotification->setChecked(s.ArrivalNotification);
    // Set directly, because the toggled handlers that would copy these values are not connected
    // yet.
    Arrivals->SoundOn = s.ArrivalSound;
    Arrivals->NotificationOn = s.ArrivalNotification;

    // The pages come back over what start-up drew into them.
    QStringList broken;
    for (int n = 0; n < 4; ++n) {
        const QString path = Desk->PagePath(n);
        // A missing page file is not an error; the page keeps what start-up drew into it.
        if (!QFileInfo::exists(path))
            continue;
        QString reason;
        QImage picture = TDesk::ReadPageFile(path, &reason);
        if (picture.isNull()) {
            // For example, "TxPage2.png (not a PNG picture)".
            broken << QStringLiteral("%1 (%2)").arg(TDesk::PageFileName(n), reason);
            continue;
        }
        // A restored page always ends up in the working picture's size and format; for example, a
        // 640x480 file on a 320x256 page is squeezed without keeping its aspect.
        picture = picture.convertToFormat(QImage::Format_RGB888);
        if (picture.size() != Image1.size())
            picture = picture.scaled(Image1.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        TxPages[size_t(n)] = picture;
        // Only the page on screen is also copied into the working picture, with the view
        // refreshed.
        if (TxPageShown && TxPageIndex == n) {
            DrawPictureAt00(Image1, picture);
            ReloadLargeView();
            UpdateViewSize();
        }
    }
    if (!broken.isEmpty())
        StationStatus->Notices().Set(TStationStatus::Topic::Settings,
                                     QStringLiteral("Transmit pages not restored: %1").arg(broken.join(QStringLiteral(", "))),
                                     TStationStatus::Level::Warning);
    Desk->StartKeeping(DeskPages());

    // From now on every change of a choice is kept.
    const auto keep = [this](bool) { Guarded([this] { KeepDeskSettings(); }); };
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
             AutoSave, RadioButton2, SmallPic, SetupDlg->ConnectAtStart, SetupDlg->ArrivalSound,
             SetupDlg->ArrivalNotification})
        connect(b, &QAbstractButton::toggled, this, keep);

    // The connection is started last, after everything it could read has been restored.
    if (s.ConnectAtStart)
        ConnectButtonClick();
}

// Rebuilds all six choices from the controls, so one toggle or several give the same result.
void TSSTVForm::KeepDeskSettings()
{
    TDeskSettings s;
    s.AutoSave = AutoSave->isChecked();
    s.SmallPictureSent = RadioButton2->isChecked();
    s.SmallView = SmallPic->isChecked();
    s.ConnectAtStart = SetupDlg->ConnectAtStart->isChecked();
    s.ArrivalSound = SetupDlg->ArrivalSound->isChecked();
    s.ArrivalNotification = SetupDlg->ArrivalNotification->isChecked();
    // The notifier follows the controls at once, even when nothing new is written.
    Arrivals->SoundOn = s.ArrivalSound;
    Arrivals->NotificationOn = s.ArrivalNotification;
    // Equal settings skip the file write. A failed write keeps the new values in Settings and
    // gives only a warning notice.
    if (s == Desk->Settings)
        return;
    Desk->Settings = s;
    try {
        Desk->WriteSettings();
    } catch (const TError &e) {
        StationStatus->Notices().Set(TStationStatus::Topic::Settings,
                                     QStringLiteral("Choices not kept: %1").arg(e.message()),
                                     TStationStatus::Level::Warning);
    }
}

// Only forwards the arrival; the notifier's two switches decide what happens.
void TSSTVForm::NoticeArrival(const QString &callsign, const QImage &picture)
{
    Arrivals->Arrived(callsign, picture);
}
