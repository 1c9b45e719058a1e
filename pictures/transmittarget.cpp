#include "pictures/transmittarget.h"

#include "base/errors.h"
#include "pictures/pictureio.h"

void TTransmitPageTarget::PutPictureFile(const QString &path)
{
    // Read aside first, so a failure leaves the page as it was.
    const QImage picture = ReadPictureFile(path);
    if (picture.isNull())
        throw TError(QStringLiteral("Cannot open file %1").arg(path));
    PutIntoTransmitPage(picture, TPictureOrigin::FromFile(path));
}
