// The preview adjustments done with OpenCV: the module behind adjust.h.
#include "editor/adjustmodule.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Converts to packed RGB, wraps those rows with their own stride, then clones: the wrapped bytes
// belong to the local rgb, which ends with this function.
cv::Mat ToMat(const QImage &img)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                   size_t(rgb.bytesPerLine()))
        .clone();
}

// Takes three-channel or one-channel 8-bit results; a one-channel spectrum becomes three equal
// grey channels. Rows are copied one by one because QImage lines are padded to a multiple of 4
// bytes.
QImage FromMat(const cv::Mat &m)
{
    cv::Mat rgb = m;
    if (m.type() == CV_8UC1)
        cv::cvtColor(m, rgb, cv::COLOR_GRAY2RGB);
    QImage out(rgb.cols, rgb.rows, QImage::Format_RGB888);
    for (int y = 0; y < rgb.rows; ++y)
        std::copy_n(rgb.ptr<uchar>(y), size_t(rgb.cols) * 3, out.scanLine(y));
    return out;
}

// Every adjustment returns a null picture for a null or empty source.
bool Usable(const QImage &src)
{
    return !src.isNull() && src.width() > 0 && src.height() > 0;
}

// Floating RGB in 0 .. 1.
cv::Mat ToFloat(const QImage &src)
{
    // In this 0 .. 1 range OpenCV's float HSV and HLS conversions give hue in degrees 0 .. 360.
    cv::Mat f;
    ToMat(src).convertTo(f, CV_32FC3, 1.0 / 255.0);
    return f;
}

QImage FromFloat(const cv::Mat &f)
{
    cv::Mat m;
    f.convertTo(m, CV_8UC3, 255.0);
    return FromMat(m);
}

float WrapHue(float h)
{
    // fmod keeps the sign of h, so -30 ends as 330 and 400 as 40.
    h = std::fmod(h, 360.0f);
    return h < 0 ? h + 360.0f : h;
}

// Moves a quadrant-ordered frequency array so that zero frequency lands at
// (cols / 2, rows / 2), or back.
cv::Mat Centred(const cv::Mat &m, bool forward)
{
    cv::Mat out(m.size(), m.type());
    const int w = m.cols, h = m.rows;
    // Forward shifts by the lower half, back by the upper half, so for odd sizes the two undo each
    // other: with width 5, forward moves column 0 to 2, and back moves column 2 by 3 to (2 + 3) %
    // 5 = 0.
    const int sx = forward ? w / 2 : w - w / 2, sy = forward ? h / 2 : h - h / 2;
    // Elements are copied as raw bytes of elemSize, so one routine serves the float spectrum and
    // the mask alike.
    const size_t px = m.elemSize();
    for (int y = 0; y < h; ++y) {
        const uchar *from = m.ptr<uchar>(y);
        uchar *to = out.ptr<uchar>((y + sy) % h);
        for (int x = 0; x < w; ++x)
            std::copy_n(from + x * px, px, to + ((x + sx) % w) * px);
    }
    return out;
}

cv::Mat Remapped(const cv::Mat &src, const cv::Mat &mapX, const cv::Mat &mapY)
{
    cv::Mat out;
    // Positions outside the picture take the nearest edge pixel rather than black.
    cv::remap(src, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

} // namespace

namespace adjustments {

QImage AdjustContrast(const QImage &src, int contrast, int brightness)
{
    if (!Usable(src))
        return {};
    // Contrast -100 gives alpha 0 (flat 128), 100 gives alpha 2; the offset 128 (1 - alpha) keeps
    // 128 fixed. With alpha 2, pixel 200 gives 400 - 128 = 272, saturated to 255.
    const double alpha = 1.0 + std::clamp(contrast, -100, 100) / 100.0;
    cv::Mat out;
    ToMat(src).convertTo(out, CV_8UC3, alpha, 128.0 * (1.0 - alpha) + std::clamp(brightness, -255, 255));
    return FromMat(out);
}

QImage AdjustHsv(const QImage &src, int hueDegrees, int saturationPercent, int valuePercent)
{
    if (!Usable(src))
        return {};
    cv::Mat hsv;
    cv::cvtColor(ToFloat(src), hsv, cv::COLOR_RGB2HSV);
    // Scales below zero stop at 0: -50 gives 0.5, +50 gives 1.5; the results are then held to 0 ..
    // 1.
    const float s = std::max(0, 100 + saturationPercent) / 100.0f;
    const float v = std::max(0, 100 + valuePercent) / 100.0f;
    hsv.forEach<cv::Vec3f>([&](cv::Vec3f &p, const int *) {
        p[0] = WrapHue(p[0] + float(hueDegrees));
        p[1] = std::clamp(p[1] * s, 0.0f, 1.0f);
        p[2] = std::clamp(p[2] * v, 0.0f, 1.0f);
    });
    cv::Mat rgb;
    cv::cvtColor(hsv, rgb, cv::COLOR_HSV2RGB);
    return FromFloat(rgb);
}

QImage AdjustHsl(const QImage &src, int hueDegrees, int saturationPercent, int lightnessPercent)
{
    if (!Usable(src))
        return {};
    cv::Mat hls;
    cv::cvtColor(ToFloat(src), hls, cv::COLOR_RGB2HLS);
    const float s = std::max(0, 100 + saturationPercent) / 100.0f;
    const float l = std::clamp(lightnessPercent, -100, 100) / 100.0f;
    hls.forEach<cv::Vec3f>([&](cv::Vec3f &p, const int *) {
        p[0] = WrapHue(p[0] + float(hueDegrees));
        // In HLS order p[1] is lightness and p[2] saturation. Positive l moves toward 1: L 0.4
        // with l 0.5 gives 0.4 + 0.6 × 0.5 = 0.7; l -0.5 gives 0.2.
        p[1] = l >= 0 ? p[1] + (1.0f - p[1]) * l : p[1] * (1.0f + l);
        p[2] = std::clamp(p[2] * s, 0.0f, 1.0f);
    });
    cv::Mat rgb;
    cv::cvtColor(hls, rgb, cv::COLOR_HLS2RGB);
    return FromFloat(rgb);
}

QImage AdjustRgb(const QImage &src, int red, int green, int blue)
{
    if (!Usable(src))
        return {};
    cv::Mat out;
    // Widened to signed 16 bits so the sum cannot wrap before the saturating conversion back: 200
    // + 100 ends 255, 50 - 100 ends 0. The Scalar follows the Mat's RGB order.
    ToMat(src).convertTo(out, CV_16SC3);
    out += cv::Scalar(red, green, blue);
    out.convertTo(out, CV_8UC3);
    return FromMat(out);
}

QImage UserFilter(const QImage &src, const std::array<int, 9> &kernel, int divisor, int bias)
{
    if (!Usable(src))
        return {};
    cv::Mat k(3, 3, CV_32F);
    // Row-major: index 5 goes to row 1, column 2.
    for (int i = 0; i < 9; ++i)
        k.at<float>(i / 3, i % 3) = float(kernel[size_t(i)]);
    cv::Mat sum, out;
    // filter2D correlates (the kernel is not flipped); the sum stays float so nothing is clipped
    // before the division. The conversion divides, adds the bias and saturates; all ones with
    // divisor 9 gives a 3 by 3 mean.
    cv::filter2D(ToMat(src), sum, CV_32F, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    sum.convertTo(out, CV_8UC3, 1.0 / (divisor == 0 ? 1 : divisor), bias);
    return FromMat(out);
}

QImage Equalize(const QImage &src, bool luminanceOnly)
{
    if (!Usable(src))
        return {};
    cv::Mat m = ToMat(src);
    std::vector<cv::Mat> planes;
    if (luminanceOnly) {
        cv::Mat ycc;
        cv::cvtColor(m, ycc, cv::COLOR_RGB2YCrCb);
        cv::split(ycc, planes);
        // Only Y is equalised; Cr and Cb keep the hues.
        cv::equalizeHist(planes[0], planes[0]);
        cv::merge(planes, ycc);
        cv::cvtColor(ycc, m, cv::COLOR_YCrCb2RGB);
    } else {
        cv::split(m, planes);
        // Each channel is equalised on its own, so the colour balance can shift.
        for (cv::Mat &p : planes)
            cv::equalizeHist(p, p);
        cv::merge(planes, m);
    }
    return FromMat(m);
}

QImage FftSpectrum(const QImage &src)
{
    if (!Usable(src))
        return {};
    cv::Mat grey, f, spectrum;
    cv::cvtColor(ToMat(src), grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(f, CV_32F);
    cv::dft(f, spectrum, cv::DFT_COMPLEX_OUTPUT);
    std::vector<cv::Mat> parts;
    cv::split(spectrum, parts);
    cv::Mat mag;
    cv::magnitude(parts[0], parts[1], mag);
    // Adding 1 makes a zero magnitude log to 0 instead of minus infinity.
    mag += 1.0f;
    cv::log(mag, mag);
    mag = Centred(mag, true);
    cv::Mat out;
    // Min-max stretch over the whole spectrum: the weakest frequency shows black, the strongest
    // white.
    cv::normalize(mag, mag, 0, 255, cv::NORM_MINMAX);
    mag.convertTo(out, CV_8U);
    return FromMat(out);
}

QImage FftFilter(const QImage &src, const QRect &region, bool keepRegion)
{
    if (!Usable(src))
        return {};
    const cv::Mat m = ToMat(src);
    // The mask is drawn in spectrum picture pixels, then moved to the
    // transform's own order.
    cv::Mat mask(m.rows, m.cols, CV_32F, cv::Scalar(keepRegion ? 0.0f : 1.0f));
    // The rectangle is clipped to the picture; one wholly outside leaves the mask uniform.
    const QRect r = region.normalized().intersected(QRect(0, 0, m.cols, m.rows));
    if (!r.isEmpty())
        mask(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(keepRegion ? 1.0f : 0.0f);
    // Backward move, undoing the shift FftSpectrum made, into the order dft returns.
    mask = Centred(mask, false);
    cv::Mat mask2;
    // Two equal channels so the same weight multiplies the real and imaginary parts.
    cv::merge(std::vector<cv::Mat>{mask, mask}, mask2);

    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    for (cv::Mat &p : planes) {
        cv::Mat f, spectrum, back;
        p.convertTo(f, CV_32F);
        cv::dft(f, spectrum, cv::DFT_COMPLEX_OUTPUT);
        spectrum = spectrum.mul(mask2);
        // DFT_SCALE divides by the pixel count, so an all-ones mask returns the channel unchanged;
        // the conversion after saturates to 0 .. 255.
        cv::idft(spectrum, back, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        back.convertTo(p, CV_8U);
    }
    cv::Mat out;
    cv::merge(planes, out);
    return FromMat(out);
}

QImage BumpMap(const QImage &src, int azimuthDegrees, int elevationDegrees, int depth)
{
    if (!Usable(src))
        return {};
    const cv::Mat m = ToMat(src);
    cv::Mat grey, height, gx, gy;
    cv::cvtColor(m, grey, cv::COLOR_RGB2GRAY);
    // Heights are grey × depth / 16: depth 16 keeps grey as it is, 1 flattens it to a sixteenth.
    grey.convertTo(height, CV_32F, std::clamp(depth, 1, 20) / 16.0);
    // A unit ramp gives a 3 by 3 Sobel sum of 8, so the 1/8 scale leaves the height change per
    // pixel.
    cv::Sobel(height, gx, CV_32F, 1, 0, 3, 1.0 / 8, 0, cv::BORDER_REPLICATE);
    cv::Sobel(height, gy, CV_32F, 0, 1, 3, 1.0 / 8, 0, cv::BORDER_REPLICATE);
    const double az = azimuthDegrees * std::numbers::pi / 180.0;
    const double el = std::clamp(elevationDegrees, 1, 90) * std::numbers::pi / 180.0;
    // The light's direction; y grows downward in the picture.
    const float lx = float(std::cos(el) * std::cos(az)), ly = float(-std::cos(el) * std::sin(az));
    const float lz = float(std::sin(el));
    // A flat area keeps its brightness.
    const float flat = std::max(lz, 0.1f);
    cv::Mat out(m.size(), CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        const float *dx = gx.ptr<float>(y), *dy = gy.ptr<float>(y);
        const uchar *from = m.ptr<uchar>(y);
        uchar *to = out.ptr<uchar>(y);
        for (int x = 0; x < m.cols; ++x) {
            // The normal (-gx, -gy, 1) is divided by its length len below.
            const float nx = -dx[x], ny = -dy[x];
            const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
            // A flat pixel gets lz / flat, 1 when lz is at least 0.1; below about 5.7 degrees flat
            // areas darken to lz / 0.1. Slopes facing the light exceed 1 and saturate_cast clips
            // them.
            const float shade = std::max(0.0f, (nx * lx + ny * ly + lz) / len) / flat;
            for (int c = 0; c < 3; ++c)
                to[x * 3 + c] = cv::saturate_cast<uchar>(from[x * 3 + c] * shade);
        }
    }
    return FromMat(out);
}

QImage Lens(const QImage &src, int cx, int cy, int radius, double refraction)
{
    if (!Usable(src))
        return {};
    const cv::Mat m = ToMat(src);
    cv::Mat mapX(m.size(), CV_32F), mapY(m.size(), CV_32F);
    const double r = std::max(1, radius);
    // refraction is held to 0.2 .. 10; power 0 (refraction 1) leaves every pixel in place.
    const double power = std::clamp(refraction, 0.2, 10.0) - 1.0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double t = std::sqrt(dx * dx + dy * dy) / r;
            // Inside the lens each pixel comes from nearer the centre.
            const double k = (t < 1.0 && t > 0.0) ? std::pow(t, power) : 1.0;
            mapX.at<float>(y, x) = float(cx + dx * k);
            mapY.at<float>(y, x) = float(cy + dy * k);
        }
    return FromMat(Remapped(m, mapX, mapY));
}

QImage Wave(const QImage &src, int amplitude, int wavelength, int phaseDegrees, bool horizontal, bool vertical)
{
    if (!Usable(src))
        return {};
    const cv::Mat m = ToMat(src);
    cv::Mat mapX(m.size(), CV_32F), mapY(m.size(), CV_32F);
    // Wavelength is at least 2 pixels; 20 gives one full sine every 20 pixels.
    const double omega = 2.0 * std::numbers::pi / std::max(2, wavelength);
    const double phase = phaseDegrees * std::numbers::pi / 180.0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            // The vertical flag moves x by a sine of y, the horizontal flag moves y by a sine of
            // x.
            mapX.at<float>(y, x) = float(x + (vertical ? amplitude * std::sin(omega * y + phase) : 0.0));
            mapY.at<float>(y, x) = float(y + (horizontal ? amplitude * std::sin(omega * x + phase) : 0.0));
        }
    return FromMat(Remapped(m, mapX, mapY));
}

QImage Morph(const QImage &src, TMorphOp op, int size, int iterations)
{
    if (!Usable(src))
        return {};
    // size | 1 forces an odd size (4 becomes 5), kept to 1 .. 31; iterations are held to 1 .. 20
    // below.
    size = std::clamp(size | 1, 1, 31);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
    const int cvOp = op == TMorphOp::Erode  ? cv::MORPH_ERODE
                     : op == TMorphOp::Dilate ? cv::MORPH_DILATE
                     : op == TMorphOp::Open   ? cv::MORPH_OPEN
                                              : cv::MORPH_CLOSE;
    cv::Mat out;
    cv::morphologyEx(ToMat(src), out, cvOp, element, cv::Point(-1, -1), std::clamp(iterations, 1, 20),
                     cv::BORDER_REPLICATE);
    return FromMat(out);
}

QImage Rotate(const QImage &src, double degrees, QRgb background)
{
    if (!Usable(src))
        return {};
    const cv::Mat m = ToMat(src);
    // The centre lies between pixels for even sizes: 100 wide gives 49.5.
    const cv::Point2f centre((m.cols - 1) / 2.0f, (m.rows - 1) / 2.0f);
    const cv::Mat turn = cv::getRotationMatrix2D(centre, degrees, 1.0);
    cv::Mat out;
    cv::warpAffine(m, out, turn, m.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(qRed(background), qGreen(background), qBlue(background)));
    return FromMat(out);
}

} // namespace adjustments

// Exported with C linkage and default visibility so the entry can be found by name. It returns a
// function-local static whose life lasts the program's; aggregate initialisation fills the fields
// in declaration order, so this list must follow TAdjustModule's members after kVersion.
extern "C" __attribute__((visibility("default"))) const void *TelvoriaModuleEntry()
{
    static const TAdjustModule table{TAdjustModule::kVersion,
                                     adjustments::AdjustContrast,
                                     adjustments::AdjustHsv,
                                     adjustments::AdjustHsl,
                                     adjustments::AdjustRgb,
                                     adjustments::UserFilter,
                                     adjustments::Equalize,
                                     adjustments::FftSpectrum,
                                     adjustments::FftFilter,
                                     adjustments::BumpMap,
                                     adjustments::Lens,
                                     adjustments::Wave,
                                     adjustments::Morph,
                                     adjustments::Rotate};
    return &table;
}
