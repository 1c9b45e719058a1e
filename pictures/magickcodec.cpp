// The other picture types, read and written with the general image library:
// the module behind magickmodule.h, loaded on the first such picture.
#include "pictures/magickmodule.h"

#include <Magick++.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

void InitMagickOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Second line of defence behind the size check below.
        Magick::ResourceLimits::width(kMaxPictureSide);
        Magick::ResourceLimits::height(kMaxPictureSide);
        Magick::ResourceLimits::area(MagickCore::MagickSizeType(kMaxPictureSide) * kMaxPictureSide);
        Magick::ResourceLimits::listLength(4096);
        // Pixels stay in memory: a picture too large for it fails instead
        // of spilling to a disk cache.
        Magick::ResourceLimits::memory(MagickCore::MagickSizeType(1) << 30);
        Magick::ResourceLimits::map(MagickCore::MagickSizeType(1) << 30);
        Magick::ResourceLimits::disk(0);
        // Pictures are decoded on several threads of our own already.
        Magick::ResourceLimits::thread(1);
    });
}

// The coder used for each type the general library reads; always named
// explicitly, so the library never guesses a type of its own from the bytes.
const char *MagickCoder(TPictureType type)
{
    switch (type) {
    case TPictureType::Gif: return "GIF";
    case TPictureType::Tiff: return "TIFF";
    case TPictureType::Bmp: return "BMP";
    case TPictureType::Pcx: return "PCX";
    case TPictureType::Ico: return "ICO";
    case TPictureType::Cur: return "CUR";
    case TPictureType::Tga: return "TGA";
    case TPictureType::Pnm: return "PNM";
    case TPictureType::Wmf: return "WMF";
    default: return nullptr; // EMF and AVI: no reader here
    }
}

// The size a portable pixmap header declares, read here because the general
// library's header-only read of this type does not free what it takes.
QSize PnmDeclaredSize(const QByteArray &b)
{
    qsizetype at = 2;
    qint64 values[2] = {0, 0};
    for (qint64 &v : values) {
        for (;;) { // blanks and comments
            while (at < b.size() && (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n'))
                ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= b.size() || b[at] < '0' || b[at] > '9')
            return QSize();
        while (at < b.size() && b[at] >= '0' && b[at] <= '9' && v <= kMaxPictureSide)
            v = v * 10 + (b[at++] - '0');
    }
    return PictureSizeAcceptable(values[0], values[1]) ? QSize(int(values[0]), int(values[1])) : QSize();
}

QImage DecodeWithMagick(const QByteArray &bytes, TPictureType type)
{
    const char *coder = MagickCoder(type);
    if (!coder)
        return QImage();
    InitMagickOnce();
    try {
        const Magick::Blob blob(bytes.constData(), size_t(bytes.size()));
        if (type == TPictureType::Pnm) {
            if (!PnmDeclaredSize(bytes).isValid())
                return QImage();
        } else {
            Magick::Image header;
            header.quiet(true);
            header.magick(coder);
            header.subImage(0);
            header.subRange(1);
            header.ping(blob);
            if (!PictureSizeAcceptable(qint64(header.columns()), qint64(header.rows())))
                return QImage();
        }
        Magick::Image image;
        image.quiet(true);
        image.magick(coder);
        image.subImage(0);
        image.subRange(1);
        image.read(blob);
        const qint64 w = qint64(image.columns()), h = qint64(image.rows());
        if (!PictureSizeAcceptable(w, h))
            return QImage();
        if (image.matte()) {
            Magick::Image white(Magick::Geometry(size_t(w), size_t(h)), Magick::Color("white"));
            white.composite(image, 0, 0, Magick::OverCompositeOp);
            image = white;
        }
        QImage picture(int(w), int(h), QImage::Format_RGB888);
        if (picture.isNull())
            return QImage();
        std::vector<uchar> rgb(size_t(w) * size_t(h) * 3);
        image.write(0, 0, size_t(w), size_t(h), "RGB", Magick::CharPixel, rgb.data());
        for (int y = 0; y < int(h); ++y)
            std::memcpy(picture.scanLine(y), rgb.data() + size_t(y) * size_t(w) * 3, size_t(w) * 3);
        return picture;
    } catch (const std::exception &) {
        return QImage();
    }
}

QByteArray EncodeWithMagick(const QImage &picture, const char *coder)
{
    InitMagickOnce();
    try {
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        std::vector<uchar> packed(size_t(rgb.width()) * size_t(rgb.height()) * 3);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(packed.data() + size_t(y) * size_t(rgb.width()) * 3, rgb.constScanLine(y),
                        size_t(rgb.width()) * 3);
        Magick::Image image(size_t(rgb.width()), size_t(rgb.height()), "RGB", Magick::CharPixel, packed.data());
        image.quiet(true);
        if (!std::strcmp(coder, "PGM"))
            image.type(Magick::GrayscaleType);
        else if (!std::strcmp(coder, "PBM"))
            image.type(Magick::BilevelType);
        else
            image.type(Magick::TrueColorType);
        Magick::Blob blob;
        image.write(&blob, coder);
        return QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    } catch (const std::exception &) {
        return QByteArray();
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void *TelvoriaModuleEntry()
{
    static const TMagickModule table{TMagickModule::kVersion, DecodeWithMagick, EncodeWithMagick};
    return &table;
}
