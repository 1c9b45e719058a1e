#pragma once
// Between the adjustments' front (adjust.cpp) and the module that does them
// with OpenCV (adjustments.cpp, loaded on first use): one function per
// adjustment, with adjust.h's meaning.
#include "editor/adjust.h"

struct TAdjustModule {
    static constexpr int kVersion = 1;
    int Version = kVersion;
    QImage (*Contrast)(const QImage &, int, int);
    QImage (*Hsv)(const QImage &, int, int, int);
    QImage (*Hsl)(const QImage &, int, int, int);
    QImage (*Rgb)(const QImage &, int, int, int);
    QImage (*UserFilter)(const QImage &, const std::array<int, 9> &, int, int);
    QImage (*Equalize)(const QImage &, bool);
    QImage (*FftSpectrum)(const QImage &);
    QImage (*FftFilter)(const QImage &, const QRect &, bool);
    QImage (*BumpMap)(const QImage &, int, int, int);
    QImage (*Lens)(const QImage &, int, int, int, double);
    QImage (*Wave)(const QImage &, int, int, int, bool, bool);
    QImage (*Morph)(const QImage &, TMorphOp, int, int);
    QImage (*Rotate)(const QImage &, double, QRgb);
};
