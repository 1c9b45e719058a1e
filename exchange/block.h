#pragma once
// The block list as the operator keeps it: the window that shows and edits
// it, and the one member of the main window that holds the list (kept in
// Telvoria.ini, [Blocked]), the window, its Setup menu item and the count of
// connections refused.
#include "exchange/blocklist.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class TBlockHolder;
class TStationStatus;

class TBlockWindow : public QWidget {
    Q_OBJECT
public:
    TBlockWindow(TBlockHolder *holder, QWidget *parent = nullptr);
    // Shows the list as it stands.
    void ShowList();
    // The buttons' work: the entry typed, the entries chosen.
    void AddCallsign();
    void AddAddress();
    void RemoveChosen();

    QListWidget *CallsignList = nullptr;
    QListWidget *AddressList = nullptr;
    QLineEdit *CallsignEdit = nullptr;
    QLineEdit *AddressEdit = nullptr;
    QPushButton *AddCallsignButton = nullptr;
    QPushButton *AddAddressButton = nullptr;
    QPushButton *RemoveButton = nullptr;
    // What was wrong with an entry, of the file or typed.
    QLabel *ProblemLabel = nullptr;

private:
    TBlockHolder *Holder;
};

class TBlockHolder : public QObject {
    Q_OBJECT
public:
    // The window the block window stands over, the Setup menu its item is
    // appended to, and the station's notices for the count and the problems.
    TBlockHolder(QWidget *mainWindow, QMenu *setupMenu, TStationStatus *notices);
    ~TBlockHolder() override;

    // Reads the list from Telvoria.ini in the station folder (the current
    // directory); the entries that do not parse are reported.
    void Load();
    // The operator's changes, kept in the file at once. false with the
    // reason for an entry that does not parse; throws TError when the file
    // cannot be written.
    bool BlockCallsign(const QString &entry, QString *why = nullptr);
    bool BlockAddress(const QString &entry, QString *why = nullptr);
    void Unblock(const QStringList &callsigns, const QStringList &addresses);
    // "Block this station": its callsign, which the block then follows to
    // any address; the address when the sender was not listed ("Unknown")
    // or its callsign cannot be held. Throws TError when neither can.
    void BlockStation(const QString &callsign, const QString &address);
    // A menu with "Block this station" for a station, for the context
    // menus of the station list and the gallery.
    QMenu *StationMenu(const QString &callsign, const QString &address, QWidget *parent);
    // A connection reset unread: counted in the status bar.
    void Refused(const QString &peer, const QString &why);
    // "Block List" in the Setup menu.
    void ShowWindow();

    exchange::TBlockList List;
    QAction *BlockList1 = nullptr;
    QPointer<TBlockWindow> Window; // made when first shown
    int RefusedCount = 0;
    // The entries of the file that are not used, "<entry>: <reason>".
    QStringList FileProblems;

signals:
    // The list changed: the station list marks its rows again.
    void Changed();

private:
    void Keep();
    void ShowNotice();
    QString IniPath() const;

    QWidget *MainWindow;
    TStationStatus *Notices;
    QString LastRefused;
};
