// Capture's front: SANE and its backends are loaded with the module on the
// first use of a scanner or camera, not at every start.
#include "pictures/capture.h"

#include "base/module.h"
#include "pictures/capturemodule.h"

QList<TCaptureDevice> ListCaptureDevices()
{
    return LoadModule<TCaptureModule>("capture").List();
}

QImage AcquirePicture(const QString &deviceName)
{
    return LoadModule<TCaptureModule>("capture").Acquire(deviceName);
}
