#pragma once
// The picture transfer format: one encoded picture per TCP connection, the
// port alone telling which encoding it is. Encoders and decoders work from
// and to memory; decoders treat their input as hostile.
#include <QByteArray>
#include <QImage>
#include <QString>

#include "base/ports.h"

#include <cstdint>
#include <optional>

namespace exchange {

// Listening ports of a receiver, one per encoding.
inline constexpr uint16_t kSmallPort = ports::kSmallPicture;
inline constexpr uint16_t kLargePort = ports::kLargePicture;

inline constexpr int kLargeWidth = 512, kLargeHeight = 384;
inline constexpr int kSmallWidth = 320, kSmallHeight = 256;

// Fraction of the uncompressed size a large picture may take on the wire.
inline constexpr double kLargeRate = 0.05;
// Upper bound in bytes of a code stream of w by h RGB pixels at that rate.
int64_t RateBudget(int width, int height, double rate = kLargeRate);

// Quality of the small picture on the wire.
inline constexpr int kSmallQuality = 90;
// Resolution written into JFIF headers when the writer is given none.
inline constexpr int kDefaultDpi = 96;

// Decoders refuse pictures whose declared width or height exceeds this,
// before any pixel memory is taken.
inline constexpr int kMaxDecodeSide = 8192;
// A received picture becomes at most 512 by 384, so what decoding it may
// cost is bounded by that, not by what the peer declares: larger pictures
// are decoded at a reduced resolution that still covers the page, and a
// picture whose decoding would still hold more pixel memory than this is
// refused.
inline constexpr int64_t kMaxDecodePixelBytes = int64_t(64) << 20;
// Most components a decoded picture may have (grey, grey and alpha, colour,
// colour and alpha); this counts what the decode produces, so a JP2 palette
// that turns one component into many counts with its channels.
inline constexpr int kMaxDecodeComponents = 4;

// Resolution levels to leave out of a JPEG 2000 picture of w by h with that
// many resolutions, so that it still covers 512 by 384 (or its own size,
// when smaller).
int J2KReduction(int width, int height, int resolutions);
// libjpeg's scaled output in eighths (1 to 8) for a JPEG of w by h, by the
// same rule.
int JpegScaleEighths(int width, int height);

// The wavelet of the JPEG 2000 encoder.
enum class Wavelet { Irreversible97, Reversible53 };

struct J2KOptions {
    double Rate = kLargeRate;
    // 9/7 gives the better picture at the wire's rate (see the benchmark).
    Wavelet Filter = Wavelet::Irreversible97;
};

// A bare JPEG 2000 code stream (SOC, SIZ ... EOC) of the picture taken as
// three 8-bit components R, G, B, progression LRCP, one quality layer, no
// larger than RateBudget. Throws TError when the encoder fails.
QByteArray EncodeJ2K(const QImage &picture, const J2KOptions &options = {});

// A baseline JFIF JPEG of the picture: 4:2:0, standard Huffman tables,
// integer DCT, density in dots per inch. Exactly SOI ... EOI. Throws TError
// when the encoder fails.
QByteArray EncodeJpeg(const QImage &picture, int quality = kSmallQuality, int dpi = kDefaultDpi);

// The result of a decode: a picture, or the reason there is none.
struct Decoded {
    std::optional<QImage> Picture; // Format_RGB888 when present
    QString Error;
    // What the JPEG 2000 decoder's sample planes came to once its decode was
    // done (32 bits a sample), and how many components they had: both stay
    // within kMaxDecodePixelBytes and kMaxDecodeComponents, or the decode
    // never ran. Zero when it did not run.
    int64_t HeldSampleBytes = 0;
    int HeldComponents = 0;
    explicit operator bool() const { return Picture.has_value(); }
};

// A JPEG found at any of the first 100 byte positions (after an optional
// 12-byte "JFIF" stream header); bytes after its end are ignored. A cut-off
// picture fails.
Decoded DecodeJpeg(const QByteArray &bytes);

// A bare code stream (FF 4F FF 51 ...) or a JP2 file, grey or colour; bytes
// after the end of the code stream are ignored. A cut-off stream fails.
// A JP2 palette counts with the channels it expands into: the pixel bound
// holds for the planes the decode really makes, before any is taken.
// A picture larger than the page is decoded reduced anyway (J2KReduction);
// reduce > 0 leaves out at least that many resolution levels, as far as
// the stream has them, for a picture 2^reduce times smaller each way
// (thumbnails).
Decoded DecodeJ2K(const QByteArray &bytes, int reduce = 0);

// The decoder that belongs to a listening port.
Decoded DecodeForPort(uint16_t port, const QByteArray &bytes);

// Plain stretch onto w by h: nearest pixel, no smoothing, every row and
// column of the result taken from one source row and column.
QImage StretchNearest(const QImage &picture, int width, int height);

// The dotted-address test of the send commands: digits and exactly three
// dots, every run of digits 1 to 3 long. Values are not checked against 255.
bool IsIPAddress(const QString &text);

// The IPv4 address a passing text names, each run read as a decimal number
// (leading zeros are only zeros, never an octal sign); none when the text
// fails the test or a run exceeds 255.
std::optional<uint32_t> DottedAddressValue(const QString &text);

} // namespace exchange
