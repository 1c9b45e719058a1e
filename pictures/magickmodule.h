#pragma once
// Between the picture reader and writer (pictureio.cpp) and the module that
// reads and writes the other types with the general image library
// (magickcodec.cpp, loaded on first use).
#include "pictures/pictureio.h"

struct TMagickModule {
    static constexpr int kVersion = 1;
    int Version = kVersion;
    // The picture in bytes of the given type, as Format_RGB888 (transparency
    // over white); null when it cannot be read or is larger than
    // kMaxPictureSide either way, or the type has no reader.
    QImage (*Decode)(const QByteArray &bytes, TPictureType type);
    // The picture written by the named coder ("TIFF", "BMP3", "PGM", ...);
    // empty on failure.
    QByteArray (*Encode)(const QImage &picture, const char *coder);
};
