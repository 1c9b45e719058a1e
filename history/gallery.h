#pragma once
// The picture gallery: the window that shows the history, and the one
// member of the main window that holds the history, the window and the
// arrival notice. The main window tells it of every picture received and
// sent; it keeps them, and asks for the operator's attention when a picture
// arrives while the main window is in the background.
#include "history/gallerymodel.h"
#include "history/history.h"
#include "exchange/receiver.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class TStationStatus;
class TTransmitPageTarget;

class TGalleryWindow : public QWidget {
    Q_OBJECT
public:
    explicit TGalleryWindow(THistory *history, QWidget *parent = nullptr);

    // Ids of the selected pictures, in the order shown.
    QStringList SelectedIds() const;
    // The buttons' work on the selection.
    void OpenSelected();
    void ShowSelected();
    void DeleteSelected();

    // How "Show in Folder" opens a folder (tests put their own here).
    static std::function<bool(const QUrl &)> UrlOpener;

    // "Export Log": the days and the file to write, asked of the operator
    // (a small dialog with two dates, then the save dialog); nothing when
    // cancelled. Tests put their own here.
    struct TExportChoice {
        QDate From, To;
        QString Path;
    };
    static std::function<std::optional<TExportChoice>(TGalleryWindow *)> ExportAsker;
    void ExportLog();
    static std::optional<TExportChoice> AskExport(TGalleryWindow *window);

    TGalleryModel *Model = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QListView *View = nullptr;
    QPushButton *OpenButton = nullptr;
    QPushButton *ShowButton = nullptr;
    QPushButton *DeleteButton = nullptr;
    QLabel *CountLabel = nullptr;
    // The date filter: off, or the pictures of From to To (UTC days).
    QCheckBox *DaysBox = nullptr;
    QDateEdit *FromEdit = nullptr;
    QDateEdit *ToEdit = nullptr;
    QPushButton *ExportButton = nullptr;
    // The outcome of the last export.
    QLabel *ExportLabel = nullptr;

    // The context menu of the picture at pos (in the view's viewport):
    // "Block this station".
    void ContextPopup(const QPoint &pos);

signals:
    void OpenRequested(const QString &id);
    // "Block this station" on a picture: its station's callsign and address.
    void BlockRequested(const QString &callsign, const QString &address);

private:
    void SelectionChanged();
    void ShowCount();
    void DaysChanged();
    THistory *History;
};

class TGalleryHolder : public QObject {
    Q_OBJECT
public:
    // What it takes of the main window: the transmit page pictures open into
    // (and the callsign lookup for pictures sent), the View menu its item
    // goes into, the station's notices for what cannot be saved, and the
    // window itself, which the gallery stands over and which asks for
    // attention when a picture arrives.
    TGalleryHolder(TTransmitPageTarget *target, QWidget *mainWindow, QMenu *viewMenu, TStationStatus *notices,
                   THistoryLimits limits = {});
    ~TGalleryHolder() override;

    // Opens the history of the save folder in the settings (again when the
    // save path has changed since).
    void Start();
    // The operator's callsign in the settings, for the contact log.
    QString OwnCallsign() const;
    // A picture received and decoded, with its bytes as they arrived.
    // callsign: the sender as the filing looked it up.
    void Received(const exchange::Reception &reception, const QString &callsign, bool answeredAutomatically);
    // A picture sent: the bytes on the wire and where they went.
    void Sent(const QByteArray &bytes, const QString &destination, bool large);
    // "Picture Gallery" in the View menu.
    void ShowGallery();
    // Puts a kept picture into the selected transmit page, as a load does;
    // File > Save then has no file to write back to. Throws TError.
    void OpenIntoTransmitPage(const QString &id);
    // What cannot be written to disk, shown in the status bar (red) by its
    // cause: a full disk refusing 300 pictures changes the text once. A
    // kind of save that works again takes its cause away.
    enum class TSaving { Automatic, History, Log };
    void SavingFailed(TSaving kind, const QString &reason);
    void SavingWorked(TSaving kind);

    THistory *History = nullptr;
    QPointer<TGalleryWindow> Window; // made when first shown
    QAction *Gallery1 = nullptr;
    // Times the main window asked for attention for an arrival.
    int Alerts = 0;

    TTransmitPageTarget *Target;
    QWidget *MainWindow;
    TStationStatus *Notices;

signals:
    // "Block this station" in the gallery, for the block list's holder.
    void BlockRequested(const QString &callsign, const QString &address);

private:
    void ShowSaving();
    std::array<QString, 3> SavingReasons;
};
