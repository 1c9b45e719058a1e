#pragma once
// What the operator chose at the desk and expects to find again at the next
// start, kept in Telvoria.ini beside the station's other settings. A missing
// file, a missing key or a value that is not understood gives the start
// state of a new copy, so a station without the file starts as it always did.
#include <QString>

struct TDeskSettings {
    bool AutoSave = false;
    bool SmallPictureSent = false; // the picture send mode: small 320 by 256
    bool SmallView = false;        // the picture view size: small
    bool ConnectAtStart = false;
    bool ArrivalSound = false;
    bool ArrivalNotification = false;

    // Reads [Desk] from Telvoria.ini in the folder.
    static TDeskSettings Read(const QString &folder);
    // Writes [Desk], keeping the file's other sections. Throws TError
    // "Cannot create file <path>" when the file cannot be written.
    void Write(const QString &folder) const;

    bool operator==(const TDeskSettings &) const = default;
};
