// The adjustments' front: each goes to the module that does it with OpenCV,
// loaded on the first adjustment rather than at every start.
#include "editor/adjust.h"

#include "base/module.h"
#include "editor/adjustmodule.h"

namespace {
// Every adjustment reaches its function through the table LoadModule returns for the "adjust"
// module; no pointer to it is kept in this file.
const TAdjustModule &Module()
{
    return LoadModule<TAdjustModule>("adjust");
}
} // namespace

void RequireAdjustments()
{
    // The table itself is dropped here: only the load and its TError matter, so a dialog can fail
    // before it opens rather than on its first adjustment.
    Module();
}

QImage AdjustContrast(const QImage &src, int contrast, int brightness)
{
    return Module().Contrast(src, contrast, brightness);
}

QImage AdjustHsv(const QImage &src, int hueDegrees, int saturationPercent, int valuePercent)
{
    return Module().Hsv(src, hueDegrees, saturationPercent, valuePercent);
}

QImage AdjustHsl(const QImage &src, int hueDegrees, int saturationPercent, int lightnessPercent)
{
    return Module().Hsl(src, hueDegrees, saturationPercent, lightnessPercent);
}

QImage AdjustRgb(const QImage &src, int red, int green, int blue)
{
    return Module().Rgb(src, red, green, blue);
}

// The kernel, divisor and bias go on as given; the module reads a zero divisor as 1 and the kernel
// row by row.
QImage UserFilter(const QImage &src, const std::array<int, 9> &kernel, int divisor, int bias)
{
    return Module().UserFilter(src, kernel, divisor, bias);
}

QImage Equalize(const QImage &src, bool luminanceOnly)
{
    return Module().Equalize(src, luminanceOnly);
}

QImage FftSpectrum(const QImage &src)
{
    return Module().FftSpectrum(src);
}

// The region is in the pixels of the picture FftSpectrum returns, so a rectangle drawn on that
// picture can be passed unchanged.
QImage FftFilter(const QImage &src, const QRect &region, bool keepRegion)
{
    return Module().FftFilter(src, region, keepRegion);
}

QImage BumpMap(const QImage &src, int azimuthDegrees, int elevationDegrees, int depth)
{
    return Module().BumpMap(src, azimuthDegrees, elevationDegrees, depth);
}

QImage Lens(const QImage &src, int cx, int cy, int radius, double refraction)
{
    return Module().Lens(src, cx, cy, radius, refraction);
}

QImage Wave(const QImage &src, int amplitude, int wavelength, int phaseDegrees, bool horizontal, bool vertical)
{
    return Module().Wave(src, amplitude, wavelength, phaseDegrees, horizontal, vertical);
}

QImage Morph(const QImage &src, TMorphOp op, int size, int iterations)
{
    return Module().Morph(src, op, size, iterations);
}

// Only the red, green and blue of the background are used by the module; its alpha is ignored.
QImage Rotate(const QImage &src, double degrees, QRgb background)
{
    return Module().Rotate(src, degrees, background);
}
