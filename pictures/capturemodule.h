#pragma once
// Between capture.h's front and the module that talks to SANE (scanner.cpp,
// loaded on first use). Both functions throw TError as capture.h says.
#include "pictures/capture.h"

struct TCaptureModule {
    static constexpr int kVersion = 1;
    int Version = kVersion;
    QList<TCaptureDevice> (*List)();
    QImage (*Acquire)(const QString &deviceName);
};
