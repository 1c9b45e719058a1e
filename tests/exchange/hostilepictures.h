#pragma once
// Pictures that cost a careless decoder dearly: valid pictures declaring
// 8000 by 8000 pixels in a few KB, a progressive JPEG of 99 scans, one whose
// refinement scans come before their first scans, an unreducible code
// stream at the accepted limit. Made with the reference encoders; the large
// JPEGs are kept zlib-packed (".qz": qCompress format).
#include <QByteArray>
#include <QFile>
#include <QString>

namespace hostile {

inline QByteArray Picture(const char *name)
{
    QFile f(QStringLiteral(TELVORIA_HOSTILE_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return QString::fromLatin1(name).endsWith(QLatin1String(".qz")) ? qUncompress(bytes) : bytes;
}

// The code stream with its image size fields set to w by h.
inline QByteArray WithSize(QByteArray cs, quint32 w, quint32 h)
{
    for (int i = 0; i < 4; ++i) {
        cs[8 + i] = char(w >> (24 - 8 * i));
        cs[12 + i] = char(h >> (24 - 8 * i));
    }
    return cs;
}

// A valid code stream of w by h grey (or three-component) pixels in a
// single tile whose every packet is empty: a few bytes that decode to flat
// grey. Code blocks are 2^(blockExp+2) pixels wide and high. With
// tilePartStyle, the tile-part repeats the coding style segment with blocks
// of 2^(tileBlockExp+2); with tilePartComponent, it adds a component style
// for component 0 instead.
struct EmptyStream {
    quint32 W = 8000, H = 8000;
    int Components = 1;
    int Levels = 5;
    int BlockExp = 4;
    bool TilePartStyle = false, TilePartComponent = false;
    int TileBlockExp = 4;
};
inline QByteArray EmptyCodeStream(const EmptyStream &e)
{
    QByteArray out;
    const auto u8 = [&](int v) { out.append(char(v)); };
    const auto u16 = [&](quint32 v) { u8(int(v >> 8) & 0xFF), u8(int(v) & 0xFF); };
    const auto u32 = [&](quint32 v) { u16(v >> 16), u16(v & 0xFFFF); };
    const auto cod = [&](int blockExp) {
        u16(0xFF52), u16(12), u8(0), u8(0), u16(1), u8(0); // LRCP, one layer, no colour transform
        u8(e.Levels), u8(blockExp), u8(blockExp), u8(0), u8(1); // 5/3 wavelet
    };
    u16(0xFF4F);
    u16(0xFF51), u16(38 + 3 * e.Components), u16(0), u32(e.W), u32(e.H), u32(0), u32(0);
    u32(e.W), u32(e.H), u32(0), u32(0), u16(e.Components);
    for (int c = 0; c < e.Components; ++c)
        u8(7), u8(1), u8(1);
    cod(e.BlockExp);
    u16(0xFF5C), u16(3 + 3 * e.Levels + 1), u8(0x40); // no quantisation, 2 guard bits
    for (int b = 0; b <= 3 * e.Levels; ++b)
        u8((b == 0 ? 8 : 9) << 3);
    const qsizetype sot = out.size();
    u16(0xFF90), u16(10), u16(0), u32(0), u8(0), u8(1);
    if (e.TilePartStyle)
        cod(e.TileBlockExp);
    if (e.TilePartComponent)
        u16(0xFF53), u16(9), u8(0), u8(0), u8(e.Levels), u8(e.TileBlockExp), u8(e.TileBlockExp), u8(0), u8(1);
    u16(0xFF93);
    out.append(QByteArray((e.Levels + 1) * e.Components, '\0')); // one empty packet per resolution and component
    const quint32 psot = quint32(out.size() - sot);
    for (int i = 0; i < 4; ++i)
        out[sot + 6 + i] = char(psot >> (24 - 8 * i));
    u16(0xFFD9);
    return out;
}

// A JP2 file around a one-component code stream of w by h whose palette
// maps every index to `channels` 8-bit values: entry i of channel c is
// colour(i, c). The decoder expands the one component into `channels`.
template <class Colour>
QByteArray PaletteJp2(const QByteArray &codeStream, quint32 w, quint32 h, int channels, int entries, Colour colour)
{
    QByteArray out;
    const auto u8 = [&](int v) { out.append(char(v)); };
    const auto u16 = [&](quint32 v) { u8(int(v >> 8) & 0xFF), u8(int(v) & 0xFF); };
    const auto u32 = [&](quint32 v) { u16(v >> 16), u16(v & 0xFFFF); };
    const auto box = [&](const char *type, quint32 length) { u32(length), out.append(type, 4); };
    box("jP  ", 12), u32(0x0D0A870A);
    box("ftyp", 20), out.append("jp2 ", 4), u32(0), out.append("jp2 ", 4);
    const quint32 ihdr = 22, colr = 15, pclr = 8 + 3 + channels + entries * channels, cmap = 8 + 4 * channels;
    box("jp2h", 8 + ihdr + colr + pclr + cmap);
    box("ihdr", ihdr), u32(h), u32(w), u16(1), u8(7), u8(7), u8(0), u8(0);
    box("colr", colr), u8(1), u8(0), u8(0), u32(16); // sRGB
    box("pclr", pclr), u16(quint32(entries)), u8(channels);
    for (int c = 0; c < channels; ++c)
        u8(7); // 8-bit unsigned
    for (int i = 0; i < entries; ++i)
        for (int c = 0; c < channels; ++c)
            u8(colour(i, c));
    box("cmap", cmap);
    for (int c = 0; c < channels; ++c)
        u16(0), u8(1), u8(c); // component 0 through palette column c
    box("jp2c", quint32(8 + codeStream.size()));
    out.append(codeStream);
    return out;
}

} // namespace hostile
