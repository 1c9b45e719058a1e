// The echo station's rules: whom to answer, and the answer itself.
#include "echorules.h"

#include "exchange/transfercodec.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace echo {

TAnswerRate::TAnswerRate(int perMinute, qint64 windowMs) : PerMinute(perMinute), WindowMs(windowMs) {}

// Counts only the peer group's send times younger than WindowMs, without pruning, since the method
// is const. For example, with PerMinute 3 and times 1000, 30000 and 50000, at now 65000 the first
// is 64000 old, so two count and the answer is allowed.
bool TAnswerRate::Allowed(const QHostAddress &peer, qint64 nowMs) const
{
    // A PerMinute of zero or less refuses every answer.
    if (PerMinute <= 0)
        return false;
    // Addresses that PeerGroup maps to one key share a single count.
    const auto it = Sent.find(exchange::PeerGroup(peer));
    if (it == Sent.end())
        return true;
    int recent = 0;
    for (const qint64 t : it->second)
        if (nowMs - t < WindowMs)
            ++recent;
    return recent < PerMinute;
}

void TAnswerRate::Record(const QHostAddress &peer, qint64 nowMs)
{
    // Pruning every group here keeps Sent to groups with answers still inside the window, so
    // Tracked measures the memory actually held.
    Forget(nowMs);
    std::deque<qint64> &times = Sent[exchange::PeerGroup(peer)];
    // The cap uses max(PerMinute, 1), so the newest time is kept even when PerMinute is zero or
    // less.
    times.push_back(nowMs);
    // Only the last PerMinute answers can matter.
    while (int(times.size()) > std::max(PerMinute, 1))
        times.pop_front();
}

void TAnswerRate::Forget(qint64 nowMs)
{
    for (auto it = Sent.begin(); it != Sent.end();) {
        std::deque<qint64> &times = it->second;
        while (!times.empty() && nowMs - times.front() >= WindowMs)
            times.pop_front();
        // Erasing emptied groups stops the map from growing with addresses that have stopped
        // sending.
        it = times.empty() ? Sent.erase(it) : std::next(it);
    }
}

QString RegisteredCallsign(const TStationList &list, int count, const QHostAddress &sender)
{
    const QString wanted = exchange::PeerText(sender);
    // Rows start at 1 and stop at count or at the last row below MaxRows, whichever comes first.
    // Column 0 holds the callsign and column 1 the address.
    for (int row = 1; row <= count && row < TStationList::MaxRows; ++row) {
        const QString call = list.Cell(0, row);
        if (call.isEmpty() || call == kCallsign)
            continue;
        QHostAddress listed;
        // A row whose address does not parse is skipped instead of ending the search.
        if (!listed.setAddress(list.Cell(1, row)))
            continue;
        if (exchange::PeerText(listed) == wanted)
            return call;
    }
    return {};
}

QString CaptionText(const TCaptionFacts &facts)
{
    // Three lines: the sender's call "de ECHOTEST", the completion time in UTC, then the received
    // width, height and byte count.
    return QStringLiteral("%1 de %2\n%3 UTC\nReceived %4 x %5, %6 bytes")
        .arg(facts.Call, kCallsign, facts.Utc.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
        .arg(facts.Received.width())
        .arg(facts.Received.height())
        .arg(facts.Bytes);
}

namespace {
constexpr int kCaptionLines = 3;

int LineHeight(const QSize &picture)
{
    // One eighteenth of the picture height, but never below 8. A height of 240 gives 13, and a
    // height of 96 gives 8 rather than 5.
    return std::max(8, picture.height() / 18);
}
} // namespace

QRect CaptionBand(const QSize &picture)
{
    // Three lines of text with a margin, across the bottom.
    const int line = LineHeight(picture);
    // Three lines, half a line and 4 pixels, capped at the picture height. With a height of 240
    // this is 13*3+6+4 = 49, so the band starts at y = 191.
    const int height = std::min(picture.height(), line * kCaptionLines + line / 2 + 4);
    return QRect(0, picture.height() - height, picture.width(), height);
}

QImage Captioned(const QImage &picture, const TCaptionFacts &facts)
{
    // Drawing happens on this converted copy, so the caller's picture is not changed; a null input
    // returns null here.
    QImage out = picture.convertToFormat(QImage::Format_RGB888);
    if (out.isNull())
        return out;
    const QRect band = CaptionBand(out.size());
    const QRect textArea = band.adjusted(6, 2, -6, -2);
    const QString text = CaptionText(facts);
    QPainter p(&out);
    // A dark band: the text reads on any picture, and the band shows even
    // where no font could be loaded.
    p.fillRect(band, QColor(16, 16, 48));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The longest line must fit: a long callsign takes a smaller font.
    for (int size = LineHeight(out.size()) - 2; size >= 6; --size) {
        font.setPixelSize(size);
        const QFontMetrics m(font);
        if (m.boundingRect(textArea, Qt::AlignLeft | Qt::AlignVCenter, text).width() <= textArea.width())
            break;
    }
    p.setFont(font);
    p.setPen(QColor(255, 230, 0));
    p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text);
    return out;
}

TAnswer MakeAnswer(exchange::PictureKind kind, const QByteArray &received, TCaptionFacts facts)
{
    const bool large = kind == exchange::PictureKind::Large;
    TAnswer answer;
    const exchange::Decoded decoded =
        exchange::DecodeForPort(large ? exchange::kLargePort : exchange::kSmallPort, received);
    // A failed decode leaves Bytes empty, and the station treats that as no answer; Error then
    // holds the decoder's reason or a generic one.
    if (!decoded) {
        answer.Error = decoded.Error.isEmpty() ? QStringLiteral("the picture does not decode") : decoded.Error;
        return answer;
    }
    const QImage &picture = *decoded.Picture;
    answer.Received = picture.size();
    // The size and byte count come from what was decoded and received, replacing whatever the
    // caller put in facts.
    facts.Received = picture.size();
    facts.Bytes = received.size();
    // These are the dimensions that the picture's own port carries.
    const int w = large ? exchange::kLargeWidth : exchange::kSmallWidth;
    const int h = large ? exchange::kLargeHeight : exchange::kSmallHeight;
    // A picture of another size is answered at the size its port carries.
    const QImage sized = picture.size() == QSize(w, h) ? picture : exchange::StretchNearest(picture, w, h);
    const QImage captioned = Captioned(sized, facts);
    try {
        // Large pictures go out as J2K and small ones as JPEG.
        answer.Bytes = large ? exchange::EncodeJ2K(captioned) : exchange::EncodeJpeg(captioned);
    } catch (const std::exception &e) {
        answer.Error = QStringLiteral("the answer does not encode: %1").arg(QString::fromLocal8Bit(e.what()));
        // A failed encode leaves no partial bytes, so the answer counts as refused.
        answer.Bytes.clear();
    }
    return answer;
}

} // namespace echo
