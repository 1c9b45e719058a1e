// Port mapping as the window sees it: the Setup menu's "Port Mapping" item,
// the start once both listeners are open, the end, and the station's own
// address from the directory's list.
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "network/networksettings.h"
#include "network/portmapping.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>

void TSSTVForm::BindNetwork()
{
    PortMapping = new network::TPortMapping(
        [this](const network::TReachability &r) {
            StationStatus->Notices().Set(TStationStatus::Topic::Reachability, r.Text,
                                         r.Warning ? TStationStatus::Level::Warning : TStationStatus::Level::Normal);
        },
        this);
    PortMapping1 = Setup1->addAction(QStringLiteral("Port Mapping"));
    PortMapping1->setObjectName(QStringLiteral("PortMapping1"));
    PortMapping1->setCheckable(true);
    // The mark says what the settings say, also when no listener opens and
    // mapping never starts.
    PortMapping1->setChecked(network::ReadPortMapping(QDir::currentPath()));
    connect(PortMapping1, &QAction::triggered, this, Handler(this, &TSSTVForm::PortMapping1Click));
}

void TSSTVForm::StartPortMapping()
{
    const bool on = network::ReadPortMapping(QDir::currentPath());
    PortMapping1->setChecked(on);
    PortMapping->SetEnabled(on);
    PortMapping->Start();
}

void TSSTVForm::PortMapping1Click()
{
    const bool on = PortMapping1->isChecked();
    try {
        network::WritePortMapping(QDir::currentPath(), on);
    } catch (...) {
        // Not kept, so not taken: the mark shows what the next start does.
        PortMapping1->setChecked(!on);
        throw;
    }
    // Nothing to forward to while the station does not listen.
    if (SSTVServer->isListening() && HDSSTVServer->isListening())
        PortMapping->SetEnabled(on);
}

void TSSTVForm::StopPortMapping()
{
    PortMapping->Stop(PortMapping->EndWaitMs);
}

void TSSTVForm::NoteOwnListing()
{
    const QString saw = network::OwnListedAddress(StationTexts, StationCount, SetupDlg->EditCall->text());
    if (!saw.isEmpty())
        PortMapping->SetDirectorySaw(saw);
}
