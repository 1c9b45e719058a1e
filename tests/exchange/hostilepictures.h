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

} // namespace hostile
