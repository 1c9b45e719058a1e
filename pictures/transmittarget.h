#pragma once
// What the windows that hand the operator a picture (the thumbnail browser,
// the gallery) see of the main window: one call that puts a picture into
// the selected transmit page, told where the picture came from, and the
// callsign lookup. No widget: the main window implements it.
#include <QImage>
#include <QString>

#include <functional>

// Where a picture put into the transmit page came from. It decides what
// "Reload" does next and whether "Save" has a file to write back to.
struct TPictureOrigin {
    enum class TKind {
        File,     // a file of the operator's: Reload reads it again, Save writes it
        Capture,  // the scanner or camera: Reload captures again, Save writes nothing
        Gallery,  // a picture kept in the history: never written into, nothing to reload
        Template, // a reply drawn from a template: as the gallery
    };
    TKind Kind = TKind::File;
    QString Path; // the file; empty for every other kind

    static TPictureOrigin FromFile(const QString &path) { return {TKind::File, path}; }
    static TPictureOrigin FromCapture() { return {TKind::Capture, {}}; }
    static TPictureOrigin FromGallery() { return {TKind::Gallery, {}}; }
    static TPictureOrigin FromTemplate() { return {TKind::Template, {}}; }
};

class TTransmitPageTarget {
public:
    virtual ~TTransmitPageTarget() = default;

    // Puts the picture into the selected transmit page, stretched to the
    // page, and makes it the working picture; the origin sets up Reload and
    // Save.
    virtual void PutIntoTransmitPage(const QImage &picture, const TPictureOrigin &origin) = 0;
    // The operator has turned to picture files (a folder of the thumbnail
    // browser): the next load reads a file, not the scanner.
    virtual void ChooseFileSource() = 0;
    // The callsign listed for an address, or "Unknown".
    virtual QString CallsignOf(const QString &address) const = 0;

    // Reads a picture file on a worker and puts it in when read, as File >
    // Load does. A file that cannot be read changes nothing and shows
    // "Cannot open file %s".
    virtual void LoadPictureFile(const QString &path) = 0;
    // Runs read on the same worker, in the order asked, and puts its picture
    // in when done, from origin. A null picture, or a TError thrown by read,
    // changes nothing and shows failure (or the error's message).
    virtual void LoadPicture(std::function<QImage()> read, const TPictureOrigin &origin, const QString &failure) = 0;
};
