// Setup > Callsign: the settings dialog, whose controls are the live settings.
#include "app/setupdlg.h"
#include "app/sstvform.h"

void TSSTVForm::Callsign1Click()
{
    SetupDlg->exec();
}
