/*
 * Reads and writes picture files. The type comes from the first bytes, and from the name only for
 * TGA. JPEG and PNG are decoded and encoded here with libjpeg and libpng, and every other type
 * goes to the general library's module, loaded on first need. Each decoder returns a Format_RGB888
 * picture or a null one, so callers see failure only as a null picture or a TReadFailure. Files
 * are read whole through ReadWholeFile and written through WriteBytes, which replaces the name
 * only after a complete write where it can. JPEG reads asked for a smaller size use libjpeg's
 * reduced decode before any scaling.
 */
#include "pictures/pictureio.h"
#include "pictures/savenumbers.h"

#include "base/errors.h"
#include "base/module.h"
#include "pictures/magickmodule.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace {

// The one message every write failure throws, whether the encoder, the temporary file or the
// commit failed.
QString CannotCreate(const QString &fileName)
{
    return QStringLiteral("Cannot create file %1").arg(fileName);
}

// Little-endian 16-bit value at the offset: bytes 0x34 then 0x12 give 0x1234. The caller must make
// sure two bytes exist there, as each use checks the size first.
quint16 Le16(const QByteArray &b, int at)
{
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to it, and JpegErrorExit casts that
    // pointer to the whole JpegError to reach Jump.
    jpeg_error_mgr Mgr;
    // Filled by setjmp in the routine that started the codec. JpegErrorExit returns there instead
    // of letting libjpeg's default handler end the process.
    std::jmp_buf Jump;
};

// Installed as error_exit for decode, encode and the size probe. longjmp never comes back here, so
// each setjmp caller must destroy its struct on the nonzero path.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    std::longjmp(err->Jump, 1);
}

// A file that ends before its picture is complete is a failure, not a
// picture half filled with grey; other warnings (stray bytes between
// markers, common in camera files) are ignored.
void JpegMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings and the rest are trace messages. Only the premature-end warning
    // is raised; everything else is dropped.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        JpegErrorExit(cinfo);
}

// Everything the decoder touches after setjmp lives outside that frame, so
// nothing is indeterminate after a longjmp.
struct JpegDecodeState {
    jpeg_decompress_struct Info{};
    JpegError Err{};
    QImage Picture;
    // One scan line at the decoder's output width and component count, reused for every row.
    std::vector<JSAMPLE> Row;
};

QImage DecodeJpegInto(JpegDecodeState &s, const QByteArray &bytes, int scaleDenom)
{
    // The error manager must be in place before jpeg_create_decompress, since creation itself can
    // fail through it.
    s.Info.err = jpeg_std_error(&s.Err.Mgr);
    s.Err.Mgr.error_exit = JpegErrorExit;
    s.Err.Mgr.emit_message = JpegMessage;
    // Every later libjpeg failure lands here with setjmp returning 1; the struct is destroyed and
    // a null picture returned.
    if (setjmp(s.Err.Jump)) {
        jpeg_destroy_decompress(&s.Info);
        return QImage();
    }
    jpeg_create_decompress(&s.Info);
    jpeg_mem_src(&s.Info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s.Info, TRUE);
    // Checked on the declared size before any pixel memory is taken, so an oversized header costs
    // only the header read.
    if (!PictureSizeAcceptable(s.Info.image_width, s.Info.image_height)) {
        jpeg_destroy_decompress(&s.Info);
        return QImage();
    }
    // CMYK and YCCK files are read as four-channel CMYK and folded to RGB below; everything else
    // asks libjpeg for RGB.
    const bool cmyk = s.Info.jpeg_color_space == JCS_CMYK || s.Info.jpeg_color_space == JCS_YCCK;
    s.Info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    s.Info.scale_num = 1;
    // A denominator of 2, 4 or 8 makes libjpeg decode at a half, quarter or eighth of the size, so
    // output_width, not image_width, sets the picture's size.
    s.Info.scale_denom = unsigned(scaleDenom);
    jpeg_start_decompress(&s.Info);
    const int w = int(s.Info.output_width), h = int(s.Info.output_height);
    const int comps = s.Info.output_components;
    // A zero size or an unexpected component count is refused rather than copied with the wrong
    // stride.
    if (w <= 0 || h <= 0 || (comps != 3 && comps != 4)) {
        jpeg_destroy_decompress(&s.Info);
        return QImage();
    }
    s.Picture = QImage(w, h, QImage::Format_RGB888);
    if (s.Picture.isNull()) {
        jpeg_destroy_decompress(&s.Info);
        return QImage();
    }
    s.Row.assign(size_t(w) * size_t(comps), 0);
    // Adobe writes CMYK inverted; that is what the marker tells.
    const bool inverted = s.Info.saw_Adobe_marker;
    while (s.Info.output_scanline < s.Info.output_height) {
        const int y = int(s.Info.output_scanline);
        JSAMPROW row = s.Row.data();
        // A read that returns no line stops the loop early.
        if (jpeg_read_scanlines(&s.Info, &row, 1) != 1)
            break;
        uchar *out = s.Picture.scanLine(y);
        if (comps == 3) {
            std::memcpy(out, row, size_t(w) * 3);
        } else {
            // Each ink is multiplied by key, both taken as brightness. Inverted data storing c 200
            // and k 255 gives 200 * 255 / 255 = 200. Plain data stores the complements 55 and 0,
            // which are flipped first to the same 200 and 255.
            for (int x = 0; x < w; ++x) {
                int c = row[4 * x], m = row[4 * x + 1], ye = row[4 * x + 2], k = row[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    ye = 255 - ye;
                    k = 255 - k;
                }
                out[3 * x] = uchar(c * k / 255);
                out[3 * x + 1] = uchar(m * k / 255);
                out[3 * x + 2] = uchar(ye * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&s.Info);
    jpeg_destroy_decompress(&s.Info);
    return s.Picture;
}

struct JpegEncodeState {
    jpeg_compress_struct Info{};
    JpegError Err{};
    // Allocated by libjpeg through jpeg_mem_dest and grown as it writes. EncodeJpeg frees it with
    // std::free on success and failure alike.
    unsigned char *Buffer = nullptr;
    unsigned long Size = 0;
    // Must already be Format_RGB888, as each scan line is handed to libjpeg as three bytes per
    // pixel.
    QImage Source;
};

bool EncodeJpegInto(JpegEncodeState &s, int quality)
{
    s.Info.err = jpeg_std_error(&s.Err.Mgr);
    s.Err.Mgr.error_exit = JpegErrorExit;
    if (setjmp(s.Err.Jump)) {
        jpeg_destroy_compress(&s.Info);
        return false;
    }
    jpeg_create_compress(&s.Info);
    jpeg_mem_dest(&s.Info, &s.Buffer, &s.Size);
    s.Info.image_width = JDIMENSION(s.Source.width());
    s.Info.image_height = JDIMENSION(s.Source.height());
    s.Info.input_components = 3;
    s.Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.Info);
    // TRUE forces baseline quantisation tables, keeping their values within 8 bits.
    jpeg_set_quality(&s.Info, quality, TRUE);
    jpeg_start_compress(&s.Info, TRUE);
    while (s.Info.next_scanline < s.Info.image_height) {
        // libjpeg takes a non-const row pointer but only reads from it when compressing, so the
        // const scan line is cast rather than copied.
        JSAMPROW row = const_cast<JSAMPROW>(s.Source.constScanLine(int(s.Info.next_scanline)));
        jpeg_write_scanlines(&s.Info, &row, 1);
    }
    jpeg_finish_compress(&s.Info);
    jpeg_destroy_compress(&s.Info);
    return true;
}

// ---------------------------------------------------------------- PNG

struct PngReader {
    // Cursor over the caller's bytes. Pos only grows and never passes Bytes->size(), as PngRead
    // checks before each copy.
    const QByteArray *Bytes = nullptr;
    qint64 Pos = 0;
};

void PngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
    // A read past the end goes through png_error to PngErrorFn and back to the decoder's setjmp,
    // so a truncated file gives a null picture.
    if (qint64(length) > r->Bytes->size() - r->Pos)
        png_error(png, "truncated");
    std::memcpy(out, r->Bytes->constData() + r->Pos, length);
    r->Pos += qint64(length);
}

void PngErrorFn(png_structp png, png_const_charp)
{
    // Errors leave libpng by longjmp to the setjmp in the decoder or encoder; warnings are dropped
    // by PngWarningFn below.
    png_longjmp(png, 1);
}

void PngWarningFn(png_structp, png_const_charp) {}

// Held by the caller, like the JPEG states, so nothing touched after the longjmp is a local of the
// frame that called setjmp.
struct PngDecodeState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    PngReader Reader;
    QImage Picture;
    std::vector<png_byte> Rgba;
    std::vector<png_bytep> Rows;
};

QImage DecodePngInto(PngDecodeState &s)
{
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarningFn);
    if (!s.Png)
        return QImage();
    s.Info = png_create_info_struct(s.Png);
    if (!s.Info) {
        png_destroy_read_struct(&s.Png, nullptr, nullptr);
        return QImage();
    }
    // From here on every libpng error returns through this branch, which frees both structs.
    if (setjmp(png_jmpbuf(s.Png))) {
        png_destroy_read_struct(&s.Png, &s.Info, nullptr);
        return QImage();
    }
    // libpng itself refuses wider or taller images while reading the header, and no single
    // ancillary chunk may take more than 16 MiB.
    png_set_user_limits(s.Png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(s.Png, 16 * 1024 * 1024);
    png_set_read_fn(s.Png, &s.Reader, PngRead);
    png_read_info(s.Png, s.Info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s.Png, s.Info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (!PictureSizeAcceptable(w, h)) {
        png_destroy_read_struct(&s.Png, &s.Info, nullptr);
        return QImage();
    }
    // Everything becomes 8-bit RGBA; transparency is laid over white.
    png_set_expand(s.Png);
    png_set_strip_16(s.Png);
    png_set_gray_to_rgb(s.Png);
    // Alpha is added only where the file has none, as opaque 0xFF after the colour bytes, so every
    // pixel ends with four bytes.
    png_set_add_alpha(s.Png, 0xFF, PNG_FILLER_AFTER);
    // Makes png_read_image run every interlace pass itself, so the rows come out complete.
    png_set_interlace_handling(s.Png);
    png_read_update_info(s.Png, s.Info);
    // After the transforms each row must hold exactly four bytes a pixel; any other layout would
    // overrun the buffers sized below.
    if (png_get_rowbytes(s.Png, s.Info) != size_t(w) * 4) {
        png_destroy_read_struct(&s.Png, &s.Info, nullptr);
        return QImage();
    }
    s.Rgba.assign(size_t(w) * size_t(h) * 4, 0);
    s.Rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        s.Rows[y] = s.Rgba.data() + size_t(y) * size_t(w) * 4;
    png_read_image(s.Png, s.Rows.data());
    // The structs are freed before the copy. The rows point into Rgba, which belongs to the state
    // and outlives them.
    png_destroy_read_struct(&s.Png, &s.Info, nullptr);
    s.Picture = QImage(int(w), int(h), QImage::Format_RGB888);
    if (s.Picture.isNull())
        return QImage();
    for (png_uint_32 y = 0; y < h; ++y) {
        const png_byte *in = s.Rows[y];
        uchar *out = s.Picture.scanLine(int(y));
        for (png_uint_32 x = 0; x < w; ++x, in += 4, out += 3) {
            // Blends over white with rounding. Black at a = 128 gives (0 + 255 * 127 + 127) / 255
            // = 127; a = 255 keeps the colour and a = 0 gives 255.
            const int a = in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = uchar((in[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return s.Picture;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
    // Appends every block libpng produces to Out; nothing reaches disk until WriteBytes.
    out->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Output is memory, so flushing has nothing to do.
void PngFlush(png_structp) {}

struct PngEncodeState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    QByteArray Out;
    // Format_RGB888, three bytes per pixel as the IHDR declares. It must stay alive until
    // png_write_png has read all rows, since Rows point into it.
    QImage Source;
    std::vector<png_bytep> Rows;
};

bool EncodePngInto(PngEncodeState &s)
{
    s.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarningFn);
    if (!s.Png)
        return false;
    s.Info = png_create_info_struct(s.Png);
    if (!s.Info) {
        png_destroy_write_struct(&s.Png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(s.Png))) {
        png_destroy_write_struct(&s.Png, &s.Info);
        return false;
    }
    png_set_write_fn(s.Png, &s.Out, PngWrite, PngFlush);
    // 8-bit RGB with no interlace, matching the source's scan lines byte for byte.
    png_set_IHDR(s.Png, s.Info, png_uint_32(s.Source.width()), png_uint_32(s.Source.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    s.Rows.resize(size_t(s.Source.height()));
    for (int y = 0; y < s.Source.height(); ++y)
        s.Rows[size_t(y)] = const_cast<png_bytep>(s.Source.constScanLine(y));
    png_set_rows(s.Png, s.Info, s.Rows.data());
    png_write_png(s.Png, s.Info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&s.Png, &s.Info);
    return true;
}

// ---------------------------------------------------------------- other types

// The general library that reads and writes the other types is a module
// loaded on the first such picture (telvoria-magick.so), not at every start.
const TMagickModule *MagickModule()
{
    try {
        return &LoadModule<TMagickModule>("magick");
    } catch (const TError &e) {
        static std::once_flag once;
        std::call_once(once, [&] { qWarning("%s", qPrintable(e.message())); });
        return nullptr;
    }
}

QImage DecodeWithMagick(const QByteArray &bytes, TPictureType type)
{
    const TMagickModule *module = MagickModule();
    return module ? module->Decode(bytes, type) : QImage();
}

QByteArray EncodeWithMagick(const QImage &picture, const char *coder)
{
    // Unlike decoding, a load failure is not caught here, so it reaches WritePictureFile's caller.
    return LoadModule<TMagickModule>("magick").Encode(picture, coder);
}

// TGA carries no fixed signature, so the header fields are checked for allowed values. The image
// type must be one of the listed codes and the bits one of the listed depths. Map type 1 is
// allowed only with image type 1 or 9, and width and height must be nonzero. Fewer than 18 bytes
// fail.
bool PlausibleTarga(const QByteArray &h)
{
    if (h.size() < 18)
        return false;
    const int mapType = uchar(h[1]), imageType = uchar(h[2]);
    const int w = Le16(h, 12), ht = Le16(h, 14), bits = uchar(h[16]);
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                        imageType == 10 || imageType == 11;
    const bool bitsOk = bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    const bool mapOk = mapType == 0 || (mapType == 1 && (imageType == 1 || imageType == 9));
    return mapOk && typeOk && bitsOk && w > 0 && ht > 0;
}

// At most the given number of leading bytes. The result is empty when the name is not a regular
// file or cannot be opened, and PictureTypeFromContent treats that as Unknown.
QByteArray ReadHead(const QString &fileName, qint64 bytes)
{
    QFile f(fileName);
    if (!QFileInfo(fileName).isFile() || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(bytes);
}

// Only regular files are opened (a pipe or device named like a picture would
// block or never end), and never more than the limit is read, whatever size
// the file claims.
TReadFailure ReadWholeFile(const QString &fileName, QByteArray *bytes)
{
    QFile f(fileName);
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile() || !f.open(QIODevice::ReadOnly))
        return TReadFailure::CannotOpen;
    *bytes = f.read(kMaxPictureFileBytes + 1);
    // One byte beyond the limit was asked for, so a file exactly at the limit is read and one a
    // byte longer is refused as NotAPicture.
    if (bytes->size() > kMaxPictureFileBytes) {
        bytes->clear();
        return TReadFailure::NotAPicture;
    }
    return TReadFailure::None;
}

void WriteBytes(const QByteArray &bytes, const QString &fileName)
{
    // Empty bytes are how every encoder reports failure, and also what a name with no extension
    // leaves.
    if (bytes.isEmpty())
        throw TError(CannotCreate(fileName));
    // Beside the name first, renamed into place only when every write and
    // the close went well: a full disk leaves the name as it was.
    QSaveFile f(fileName);
    // Open fails when no temporary file can be made beside the name, which leads to the direct
    // write below.
    if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // Any short write or device error cancels, so the temporary file is discarded and the
        // named file keeps its old content.
        if (!WriteFully(f, bytes) || f.error() != QFileDevice::NoError || !f.commit()) {
            f.cancelWriting();
            throw TError(CannotCreate(fileName));
        }
        return;
    }
    // A folder where no temporary file may be made, holding a file that may
    // be written: straight into it, as the operator asked to replace it. A
    // write that fails takes the cut-off file away, rather than leave half a
    // picture under the name.
    QFile direct(fileName);
    // Only an existing regular file is written directly; a new name in such a folder fails, as
    // does a name that is a folder or device.
    if (!QFileInfo(fileName).isFile() || !direct.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TError(CannotCreate(fileName));
    bool ok = WriteFully(direct, bytes) && direct.flush();
    direct.close();
    if (!ok || direct.error() != QFileDevice::NoError) {
        // After truncation the old content is already gone, so the partial file is removed rather
        // than kept.
        direct.remove();
        throw TError(CannotCreate(fileName));
    }
}

} // namespace

// Compares the leading bytes with fixed signatures in a set order and returns the first match.
// Callers pass at most 64 bytes, which covers the furthest check, ending at offset 44. TGA is
// never found here.
TPictureType PictureTypeFromContent(const QByteArray &h)
{
    const auto starts = [&h](const char *sig, int n) { return h.size() >= n && std::memcmp(h.constData(), sig, size_t(n)) == 0; };
    if (starts("\xFF\xD8\xFF", 3))
        return TPictureType::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return TPictureType::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return TPictureType::Gif;
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return TPictureType::Tiff;
    // BMP also needs 18 bytes, so a tiny file starting with those two letters is not taken.
    if (starts("BM", 2) && h.size() >= 18)
        return TPictureType::Bmp;
    // The icon and cursor signatures differ only in the third byte; each also needs a nonzero
    // 16-bit value at offset 4.
    if (starts("\0\0\1\0", 4) && h.size() >= 6 && Le16(h, 4) > 0)
        return TPictureType::Ico;
    if (starts("\0\0\2\0", 4) && h.size() >= 6 && Le16(h, 4) > 0)
        return TPictureType::Cur;
    if (h.size() >= 4 && uchar(h[0]) == 0x0A && uchar(h[1]) <= 5 && uchar(h[1]) != 1 && uchar(h[2]) == 1 &&
        (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8))
        return TPictureType::Pcx;
    // P, a digit 1 to 6, then a blank or comment mark; the module's PnmDeclaredSize reads on from
    // offset 2.
    if (h.size() >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' &&
        (h[2] == ' ' || h[2] == '\n' || h[2] == '\r' || h[2] == '\t' || h[2] == '#'))
        return TPictureType::Pnm;
    if (starts("\xD7\xCD\xC6\x9A", 4) || starts("\x01\0\x09\0\0\x03", 6) || starts("\x02\0\x09\0\0\x03", 6))
        return TPictureType::Wmf;
    if (starts("\x01\0\0\0", 4) && h.size() >= 44 && std::memcmp(h.constData() + 40, " EMF", 4) == 0)
        return TPictureType::Emf;
    if (starts("RIFF", 4) && h.size() >= 12 && std::memcmp(h.constData() + 8, "AVI ", 4) == 0)
        return TPictureType::Avi;
    return TPictureType::Unknown;
}

TPictureType PictureTypeFromExtension(const QString &fileName)
{
    // Only the last suffix counts, lowercased, so photo.JPG is JPEG and archive.tar.png is PNG.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == u"jpg" || ext == u"jpeg" || ext == u"jpe")
        return TPictureType::Jpeg;
    if (ext == u"png")
        return TPictureType::Png;
    if (ext == u"gif")
        return TPictureType::Gif;
    if (ext == u"tif" || ext == u"tiff")
        return TPictureType::Tiff;
    if (ext == u"bmp" || ext == u"dib" || ext == u"rle")
        return TPictureType::Bmp;
    if (ext == u"pcx")
        return TPictureType::Pcx;
    if (ext == u"ico")
        return TPictureType::Ico;
    if (ext == u"cur")
        return TPictureType::Cur;
    if (ext == u"tga" || ext == u"targa" || ext == u"vda" || ext == u"icb" || ext == u"vst" || ext == u"pix")
        return TPictureType::Tga;
    if (ext == u"pxm" || ext == u"ppm" || ext == u"pgm" || ext == u"pbm")
        return TPictureType::Pnm;
    if (ext == u"wmf")
        return TPictureType::Wmf;
    if (ext == u"emf")
        return TPictureType::Emf;
    if (ext == u"avi")
        return TPictureType::Avi;
    return TPictureType::Unknown;
}

// Content decides, so a file named .jpg holding PNG bytes is read as PNG. The name is consulted
// only for TGA, and only when the header passes PlausibleTarga.
TPictureType PictureTypeOf(const QByteArray &head, const QString &fileName)
{
    const TPictureType content = PictureTypeFromContent(head);
    if (content != TPictureType::Unknown)
        return content;
    if (PictureTypeFromExtension(fileName) == TPictureType::Tga && PlausibleTarga(head))
        return TPictureType::Tga;
    return TPictureType::Unknown;
}

bool IsNamedPictureFile(const QString &fileName)
{
    const TPictureType named = PictureTypeFromExtension(fileName);
    if (named == TPictureType::Unknown)
        return false;
    // Both must agree: a.png holding JPEG bytes, or a .tga whose header is not plausible, is not a
    // named picture file. Only 64 bytes are read.
    return PictureTypeOf(ReadHead(fileName, 64), fileName) == named;
}

QImage DecodeJpeg(const QByteArray &bytes, int scaleDenom)
{
    // Any other value, such as 3, falls back to a full-size decode.
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8)
        scaleDenom = 1;
    JpegDecodeState state;
    return DecodeJpegInto(state, bytes, scaleDenom);
}

QByteArray EncodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        return QByteArray();
    JpegEncodeState state;
    state.Source = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    // Buffer can stay null when libjpeg failed before allocating, hence both checks; std::free of
    // null does nothing.
    if (EncodeJpegInto(state, quality) && state.Buffer)
        out = QByteArray(reinterpret_cast<const char *>(state.Buffer), qsizetype(state.Size));
    std::free(state.Buffer);
    return out;
}

QImage DecodePng(const QByteArray &bytes)
{
    PngDecodeState state;
    // The reader points at the caller's bytes, which must outlive the decode.
    state.Reader.Bytes = &bytes;
    return DecodePngInto(state);
}

QByteArray EncodePng(const QImage &picture)
{
    if (picture.isNull())
        return QByteArray();
    PngEncodeState state;
    state.Source = picture.convertToFormat(QImage::Format_RGB888);
    return EncodePngInto(state) ? state.Out : QByteArray();
}

QImage ReadPicture(const QByteArray &bytes, const QString &fileName, TReadFailure *failure)
{
    QImage picture;
    // EMF and AVI reach the module, which has no reader for them, so they end as NotAPicture.
    // Unknown leaves the picture null too.
    switch (const TPictureType type = PictureTypeOf(bytes.left(64), fileName)) {
    case TPictureType::Jpeg: picture = DecodeJpeg(bytes); break;
    case TPictureType::Png: picture = DecodePng(bytes); break;
    case TPictureType::Unknown: break;
    default: picture = DecodeWithMagick(bytes, type); break;
    }
    // failure may be null when the caller only wants the picture.
    if (failure)
        *failure = picture.isNull() ? TReadFailure::NotAPicture : TReadFailure::None;
    return picture;
}

QImage ReadPictureFile(const QString &fileName, TReadFailure *failure)
{
    // No size asked for: the whole picture.
    return ReadPictureFileAtLeast(fileName, QSize(), failure);
}

namespace {
// The largest reduction of a JPEG's decode (8, 4 or 2; 1 for none) that
// still leaves at least the size asked for in both directions.
int JpegReduction(const QByteArray &bytes, QSize atLeast)
{
    // A probe: only the header is read, no pixels.
    JpegDecodeState probe;
    // volatile because it may change between setjmp and a longjmp. A header that fails to read
    // leaves it at 1, and the full decode then fails on its own.
    volatile int denom = 1;
    jpeg_decompress_struct &info = probe.Info;
    info.err = jpeg_std_error(&probe.Err.Mgr);
    probe.Err.Mgr.error_exit = JpegErrorExit;
    probe.Err.Mgr.emit_message = JpegMessage;
    if (!setjmp(probe.Err.Jump)) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        // Tried largest first. For 4000 by 3000 with at least 400 by 300 asked, 4000/8 = 500 and
        // 3000/8 = 375 already fit, so 8 is chosen.
        for (int d : {8, 4, 2}) {
            if (int(info.image_width) / d >= atLeast.width() && int(info.image_height) / d >= atLeast.height()) {
                denom = d;
                break;
            }
        }
    }
    // Reached on the normal path and after a longjmp alike.
    jpeg_destroy_decompress(&info);
    return denom;
}
} // namespace

QImage ReadPictureFileAtLeast(const QString &fileName, QSize atLeast, TReadFailure *failure)
{
    QByteArray bytes;
    const TReadFailure opened = ReadWholeFile(fileName, &bytes);
    if (opened != TReadFailure::None) {
        if (failure)
            *failure = opened;
        return QImage();
    }
    // Only a JPEG with a positive size asked for is reduced. A 1000 by 800 file asked for 300 by
    // 300 gets 2, giving 500 by 400. When no reduction fits, the full picture comes from
    // ReadPicture.
    if (atLeast.width() > 0 && atLeast.height() > 0 && PictureTypeOf(bytes.left(64), fileName) == TPictureType::Jpeg) {
        if (const int denom = JpegReduction(bytes, atLeast); denom > 1) {
            QImage picture = DecodeJpeg(bytes, denom);
            if (failure)
                *failure = picture.isNull() ? TReadFailure::NotAPicture : TReadFailure::None;
            return picture;
        }
    }
    return ReadPicture(bytes, fileName, failure);
}

QImage ReadThumbnail(const QString &fileName, QSize box)
{
    QByteArray bytes;
    if (ReadWholeFile(fileName, &bytes) != TReadFailure::None)
        return QImage();
    return ReadThumbnail(bytes, fileName, box);
}

QImage ReadThumbnail(const QByteArray &bytes, const QString &fileName, QSize box)
{
    // A box without area gives null; the byte check repeats ReadWholeFile's limit for bytes that
    // came from elsewhere.
    if (bytes.size() > kMaxPictureFileBytes || box.width() < 1 || box.height() < 1)
        return QImage();
    QImage picture;
    if (PictureTypeOf(bytes.left(64), fileName) == TPictureType::Jpeg) {
        // The reduction keeps at least the box size, then the scale below brings it down. 4000 by
        // 3000 in a 160 by 160 box decodes at 500 by 375 and ends at 160 by 120.
        picture = DecodeJpeg(bytes, JpegReduction(bytes, box));
    } else {
        picture = ReadPicture(bytes, fileName);
    }
    if (picture.isNull())
        return QImage();
    // Pictures already inside the box are never enlarged.
    if (picture.width() > box.width() || picture.height() > box.height())
        picture = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_RGB888);
}

// Only types with a writer below; icons, cursors, metafiles and videos give Unknown.
TPictureType WriterTypeOf(const QString &fileName)
{
    switch (const TPictureType type = PictureTypeFromExtension(fileName)) {
    case TPictureType::Jpeg:
    case TPictureType::Png:
    case TPictureType::Gif:
    case TPictureType::Tiff:
    case TPictureType::Bmp:
    case TPictureType::Pcx:
    case TPictureType::Tga:
    case TPictureType::Pnm:
        return type;
    default:
        return TPictureType::Unknown;
    }
}

void WritePictureFile(const QImage &picture, const QString &fileName, bool os2Bitmap, int jpegQuality)
{
    if (picture.isNull())
        throw TError(CannotCreate(fileName));
    QByteArray bytes;
    const QString ext = QFileInfo(fileName).suffix().toLower();
    // The type comes from the name alone; the content of any file already there plays no part.
    switch (WriterTypeOf(fileName)) {
    case TPictureType::Jpeg: bytes = EncodeJpeg(picture, jpegQuality); break;
    case TPictureType::Png: bytes = EncodePng(picture); break;
    case TPictureType::Tiff: bytes = EncodeWithMagick(picture, "TIFF"); break;
    // The OS/2 form is the one with the short core header.
    case TPictureType::Bmp: bytes = EncodeWithMagick(picture, os2Bitmap ? "BMP2" : "BMP3"); break;
    case TPictureType::Pcx: bytes = EncodeWithMagick(picture, "PCX"); break;
    case TPictureType::Tga: bytes = EncodeWithMagick(picture, "TGA"); break;
    // ppm and pxm give colour, pgm grey and pbm two-level output.
    case TPictureType::Pnm:
        bytes = EncodeWithMagick(picture, ext == u"pgm" ? "PGM" : ext == u"pbm" ? "PBM" : "PPM");
        break;
    case TPictureType::Gif: bytes = EncodeWithMagick(picture, "GIF"); break;
    default:
        // Read-only types (icons hold at most 256 by 256, metafiles and
        // videos have no writer): say so rather than blame the file system.
        if (!ext.isEmpty())
            throw TError(QStringLiteral("Pictures cannot be saved as %1 files: %2").arg(ext.toUpper(), fileName));
        // No extension at all leaves bytes empty, so WriteBytes throws the general CannotCreate
        // message.
        break;
    }
    WriteBytes(bytes, fileName);
}

void SaveJpegPicture(const QImage &picture, const QString &fileName)
{
    // Always JPEG at quality 50, whatever the name's extension.
    WriteBytes(EncodeJpeg(picture, 50), fileName);
}
